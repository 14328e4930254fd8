// Text analyses behind the per-glyph renderer: markup of speech and dream lines, the danger
// highlighting of shell commands, character units, and the cutting of text into unbreakable
// word chunks. Positions everywhere count code points, not UTF-16 units.

export type MovingEffect = 'wave' | 'shake' | 'bounce' | 'tremble';
export type MarkEffect = 'bold' | 'alarm';
export type Effect = MovingEffect | MarkEffect;
export type GlyphMood = MovingEffect | 'still';

export interface MarkupRun {
	start: number;
	end: number;
	effect: Effect;
}

export interface Glyph {
	char: string;
	index: number;
	effect: GlyphMood;
	marks: MarkEffect[];
}

export type WordChunk = { kind: 'word'; glyphs: Glyph[]; blank: boolean } | { kind: 'break' };

export interface DangerToken {
	start: number;
	core: string;
}

// Texts of up to 37 characters type at the full pace; longer ones squeeze into 1.5 s.
const TYPEWRITER_STEP_MS = 40;
const TYPEWRITER_SPAN_MS = 1500;

const TAG_EFFECTS = ['wave', 'shake', 'bounce', 'bold'] as const;
type TagEffect = (typeof TAG_EFFECTS)[number];

const MOVING: ReadonlySet<Effect> = new Set<Effect>(['wave', 'shake', 'bounce', 'tremble']);

const LINE_BREAK = /\r\n|[\n\r\v\f\u0085\u2028\u2029]/;
const LINE_BREAK_CHAR = /^[\n\r\v\f\u0085\u2028\u2029]$/;
const WHITE_SPACE = /^\p{White_Space}$/u;
const PICTOGRAPHIC = /^\p{Extended_Pictographic}$/u;

// [first, last] code points of the ranges that take two units.
const WIDE_RANGES: readonly (readonly [number, number])[] = [
	[0x1100, 0x115f],
	[0x231a, 0x231b],
	[0x2329, 0x232a],
	[0x2e80, 0x303e],
	[0x3041, 0x33ff],
	[0x3400, 0x4dbf],
	[0x4e00, 0x9fff],
	[0xa000, 0xa4cf],
	[0xa960, 0xa97f],
	[0xac00, 0xd7a3],
	[0xf900, 0xfaff],
	[0xfe10, 0xfe19],
	[0xfe30, 0xfe6f],
	[0xff00, 0xff60],
	[0xffe0, 0xffe6],
	[0x1b000, 0x1b2ff],
	[0x1f200, 0x1f2ff],
	[0x20000, 0x2fffd],
	[0x30000, 0x3fffd],
];

export function charUnits(char: string): number {
	const code = char.codePointAt(0) ?? 0;
	for (const [first, last] of WIDE_RANGES) if (code >= first && code <= last) return 2;
	return PICTOGRAPHIC.test(char) ? 2 : 1;
}

export function textUnits(text: string): number {
	let units = 0;
	for (const char of text) units += charUnits(char);
	return units;
}

// Consecutive chunks of at most limit units; an item wider than the limit stands alone.
export function chunkByUnits<T>(items: readonly T[], limit: number, unitsOf: (item: T) => number): T[][] {
	const chunks: T[][] = [];
	let chunk: T[] = [];
	let used = 0;
	for (const item of items) {
		const units = unitsOf(item);
		if (chunk.length > 0 && used + units > limit) {
			chunks.push(chunk);
			chunk = [];
			used = 0;
		}
		chunk.push(item);
		used += units;
	}
	if (chunk.length > 0) chunks.push(chunk);
	return chunks;
}

export function splitTextLines(text: string): string[] {
	return text.split(LINE_BREAK);
}

export function parseMarkup(text: string, tags: boolean): { plain: string; runs: MarkupRun[] } {
	if (!tags) return { plain: text, runs: [] };
	let plain = '';
	let position = 0;
	const open: { effect: TagEffect; start: number }[] = [];
	const runs: MarkupRun[] = [];
	let i = 0;
	outer: while (i < text.length) {
		if (text[i] === '<') {
			for (const effect of TAG_EFFECTS) {
				if (text.startsWith(`<${effect}>`, i)) {
					open.push({ effect, start: position });
					i += effect.length + 2;
					continue outer;
				}
				if (text.startsWith(`</${effect}>`, i)) {
					let at = open.length - 1;
					while (at >= 0 && open[at].effect !== effect) at -= 1;
					// A closing tag with nothing to close is ordinary text.
					if (at < 0) break;
					const [run] = open.splice(at, 1);
					runs.push({ start: run.start, end: position, effect });
					i += effect.length + 3;
					continue outer;
				}
			}
		}
		const char = String.fromCodePoint(text.codePointAt(i) ?? 0);
		plain += char;
		position += 1;
		i += char.length;
	}
	for (const run of open) runs.push({ start: run.start, end: position, effect: run.effect });
	return { plain, runs: runs.filter((run) => run.end > run.start) };
}

const LEADING_TRIM = new Set(['"', "'", '(']);
const TRAILING_TRIM = new Set(['"', "'", ';', ',', ')']);

export function dangerTokens(text: string): DangerToken[] {
	const tokens: DangerToken[] = [];
	const chars = [...text];
	let i = 0;
	while (i < chars.length) {
		if (WHITE_SPACE.test(chars[i])) {
			i += 1;
			continue;
		}
		let end = i;
		while (end < chars.length && !WHITE_SPACE.test(chars[end])) end += 1;
		let first = i;
		let last = end;
		while (first < last && LEADING_TRIM.has(chars[first])) first += 1;
		while (last > first && TRAILING_TRIM.has(chars[last - 1])) last -= 1;
		if (last > first) tokens.push({ start: first, core: chars.slice(first, last).join('') });
		i = end;
	}
	return tokens;
}

const DANGER_PAIRS = new Set(['kubectl delete', 'drop table', 'drop database']);
const DANGER_COMMANDS = new Set(['rm', 'sudo', 'doas', 'dd', 'mkfs', 'chmod', 'shred', 'del', ':(){']);
const FORCEFUL_FLAGS = new Set(['--force', '--hard', '--no-preserve-root', '--recursive', '777', '0777']);
const ELEVATORS = new Set(['sudo', 'doas']);
const SHELLS = new Set(['sh', 'bash', 'zsh']);
const DANGER_TARGETS = new Set(['/', '/*', '~', '~/', '~/*', '.git', 'main', 'master', 'production', 'prod']);

function isForceful(core: string): boolean {
	if (FORCEFUL_FLAGS.has(core) || core.startsWith('--force-with-lease')) return true;
	return /^-[A-Za-z]+$/.test(core) && /[rRf]/.test(core);
}

export function dangerMarks(plain: string): MarkupRun[] {
	const tokens = dangerTokens(plain);
	const runs: MarkupRun[] = [];
	const mark = (start: number, length: number, effects: Effect[]) => {
		for (const effect of effects) runs.push({ start, end: start + length, effect });
	};
	const span = (token: DangerToken) => [...token.core].length;
	tokens.forEach((token, i) => {
		const { core } = token;
		const next = tokens[i + 1];
		if (next && DANGER_PAIRS.has(`${core.toLowerCase()} ${next.core.toLowerCase()}`)) {
			mark(token.start, span(token), ['tremble', 'bold']);
			mark(next.start, span(next), ['tremble', 'bold']);
		} else if (DANGER_COMMANDS.has(core) || core.startsWith('mkfs.')) {
			mark(token.start, span(token), ['tremble', 'bold']);
		} else if (isForceful(core)) {
			mark(token.start, span(token), ['shake', 'bold']);
		} else if (core === '|') {
			const target = tokens.slice(i + 1).find((later) => !ELEVATORS.has(later.core));
			if (target && SHELLS.has(target.core)) {
				mark(token.start, span(token), ['shake', 'bold', 'alarm']);
				mark(target.start, span(target), ['shake', 'bold', 'alarm']);
			}
		} else if (DANGER_TARGETS.has(core) || core.toLowerCase().includes('system32')) {
			mark(token.start, span(token), ['shake', 'bold', 'alarm']);
		} else {
			const at = core.indexOf('/dev/');
			if (at >= 0) {
				const from = [...core.slice(0, at)].length;
				mark(token.start + from, span(token) - from, ['shake', 'bold', 'alarm']);
			}
		}
	});
	return runs;
}

function glyphStyle(index: number, runs: readonly MarkupRun[], mood: GlyphMood): { effect: GlyphMood; marks: MarkEffect[] } {
	let effect: GlyphMood = mood;
	let shortest = Infinity;
	let bold = false;
	let alarm = false;
	for (const run of runs) {
		if (index < run.start || index >= run.end) continue;
		if (MOVING.has(run.effect)) {
			const length = run.end - run.start;
			if (length < shortest) {
				shortest = length;
				effect = run.effect as MovingEffect;
			}
		} else if (run.effect === 'bold') bold = true;
		else alarm = true;
	}
	const marks: MarkEffect[] = [];
	if (bold) marks.push('bold');
	if (alarm) marks.push('alarm');
	return { effect, marks };
}

export function layoutGlyphs(
	plain: string,
	runs: readonly MarkupRun[],
	mood: GlyphMood,
	lineChars: number | undefined,
	breaks: boolean,
): WordChunk[] {
	const limit = lineChars === undefined ? Infinity : Math.max(1, Math.floor(lineChars));
	const chunks: WordChunk[] = [];
	let word: Glyph[] = [];
	const endWord = () => {
		if (word.length === 0) return;
		const pieces = chunkByUnits(word, limit, (glyph) => charUnits(glyph.char));
		pieces.forEach((glyphs, i) => chunks.push({ kind: 'word', glyphs, blank: i === pieces.length - 1 }));
		word = [];
	};
	let index = 0;
	let previous = '';
	for (const char of plain) {
		if (breaks && LINE_BREAK_CHAR.test(char)) {
			if (!(char === '\n' && previous === '\r')) {
				endWord();
				const last = chunks[chunks.length - 1];
				if (last?.kind === 'word') last.blank = false;
				chunks.push({ kind: 'break' });
			}
		} else if (WHITE_SPACE.test(char)) {
			endWord();
		} else {
			word.push({ char, index, ...glyphStyle(index, runs, mood) });
		}
		previous = char;
		index += 1;
	}
	endWord();
	const last = chunks[chunks.length - 1];
	if (last?.kind === 'word') last.blank = false;
	return chunks;
}

export function typewriterDelay(index: number, length: number): number {
	return index * Math.min(TYPEWRITER_STEP_MS, TYPEWRITER_SPAN_MS / Math.max(length, 1));
}
