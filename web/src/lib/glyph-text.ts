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
const TAGS = TAG_EFFECTS.map((effect) => ({ effect, opening: `<${effect}>`, closing: `</${effect}>` }));
// The start parseMarkup keeps for a run it has closed.
const CLOSED = -1;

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

// Whether the UTF-16 unit at `at` is the second half of a surrogate pair.
function isTrailingHalf(text: string, at: number): boolean {
	const unit = text.charCodeAt(at);
	if (unit < 0xdc00 || unit > 0xdfff || at === 0) return false;
	const before = text.charCodeAt(at - 1);
	return before >= 0xd800 && before <= 0xdbff;
}

export function parseMarkup(text: string, tags: boolean): { plain: string; runs: MarkupRun[] } {
	if (!tags) return { plain: text, runs: [] };
	let plain = '';
	let position = 0;
	// Every opened run in order (its start, or CLOSED once closed, and its effect), and per effect
	// a stack of those still open, so a closing tag finds the run it closes at once. Runs of no
	// length are left out as they close.
	const starts: number[] = [];
	const effects: TagEffect[] = [];
	const open = new Map<TagEffect, number[]>(TAG_EFFECTS.map((effect) => [effect, []]));
	const runs: MarkupRun[] = [];
	let i = 0;
	outer: while (i < text.length) {
		if (text[i] === '<') {
			for (const { effect, opening, closing } of TAGS) {
				if (text.startsWith(opening, i)) {
					open.get(effect)!.push(starts.length);
					starts.push(position);
					effects.push(effect);
					i += opening.length;
					continue outer;
				}
				if (text.startsWith(closing, i)) {
					const at = open.get(effect)!.pop();
					// A closing tag with nothing to close is ordinary text.
					if (at === undefined) break;
					if (position > starts[at]) runs.push({ start: starts[at], end: position, effect });
					starts[at] = CLOSED;
					i += closing.length;
					continue outer;
				}
			}
		}
		// Up to the next "<" at once, counting its code points.
		const next = text.indexOf('<', i + 1);
		const end = next < 0 ? text.length : next;
		for (let at = i; at < end; at += 1) if (!isTrailingHalf(text, at)) position += 1;
		plain += text.slice(i, end);
		i = end;
	}
	starts.forEach((start, at) => {
		if (start !== CLOSED && position > start) runs.push({ start, end: position, effect: effects[at] });
	});
	return { plain, runs };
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
	// Per token, the first token from it on that is no elevator: what a bar pipes into.
	const piped: (DangerToken | undefined)[] = new Array(tokens.length + 1).fill(undefined);
	for (let i = tokens.length - 1; i >= 0; i -= 1) piped[i] = ELEVATORS.has(tokens[i].core) ? piped[i + 1] : tokens[i];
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
			const target = piped[i + 1];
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

// Per position, the moving run that moves it (the shortest that covers it, the earlier of two
// as long) and how many bold and alarm runs cover it. Runs are painted shortest first and a
// painted position is skipped for good, so the work grows with the text and the runs, not
// with their product.
function glyphStyles(length: number, runs: readonly MarkupRun[]): { moving: Int32Array; bold: Int32Array; alarm: Int32Array } {
	const moving = new Int32Array(length).fill(-1);
	const bold = new Int32Array(length + 1);
	const alarm = new Int32Array(length + 1);
	const clamp = (position: number) => Math.min(Math.max(position, 0), length);
	const order: number[] = [];
	runs.forEach((run, i) => {
		if (run.end <= run.start) return;
		if (MOVING.has(run.effect)) order.push(i);
		else {
			const count = run.effect === 'bold' ? bold : alarm;
			count[clamp(Math.ceil(run.start))] += 1;
			count[clamp(Math.ceil(run.end))] -= 1;
		}
	});
	for (const count of [bold, alarm]) for (let p = 1; p <= length; p += 1) count[p] += count[p - 1];
	// Array sort is stable: of two runs as long, the earlier stays first.
	order.sort((a, b) => runs[a].end - runs[a].start - (runs[b].end - runs[b].start));
	// next[p]: the first position from p on that no run has painted yet.
	const next = Int32Array.from({ length: length + 1 }, (_, p) => p);
	const unpainted = (from: number) => {
		let root = from;
		while (next[root] !== root) root = next[root];
		while (from !== root) {
			const up = next[from];
			next[from] = root;
			from = up;
		}
		return root;
	};
	for (const i of order) {
		const end = clamp(Math.ceil(runs[i].end));
		for (let p = unpainted(clamp(Math.ceil(runs[i].start))); p < end; p = unpainted(p + 1)) {
			moving[p] = i;
			next[p] = p + 1;
		}
	}
	return { moving, bold, alarm };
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
	const styles = glyphStyles([...plain].length, runs);
	const glyphStyle = (index: number): { effect: GlyphMood; marks: MarkEffect[] } => {
		const run = styles.moving[index];
		const marks: MarkEffect[] = [];
		if (styles.bold[index] > 0) marks.push('bold');
		if (styles.alarm[index] > 0) marks.push('alarm');
		return { effect: run < 0 ? mood : (runs[run].effect as MovingEffect), marks };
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
			word.push({ char, index, ...glyphStyle(index) });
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
