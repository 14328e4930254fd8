// Text analyses behind the per-glyph renderer: markup of speech and dream lines, the danger
// highlighting of shell commands, glyph units, and the cutting of text into unbreakable word
// chunks. A glyph is a grapheme cluster (a letter with its accents, a whole emoji sequence);
// positions everywhere count code points, not UTF-16 units.
import { DIRECTION_CONTROL, LEFT_TO_RIGHT_ISOLATE, POP_DIRECTIONAL_ISOLATE, RIGHT_TO_LEFT, RIGHT_TO_LEFT_ISOLATE, showControls } from './bidi';
import { AL, AN, BN, EN, NSM, R, bidiClass, bidiLevels } from './bidi-levels';
import { createMemo, identityOf } from './memo';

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
	// One grapheme cluster.
	text: string;
	// The position of its first code point.
	index: number;
	effect: GlyphMood;
	marks: MarkEffect[];
	// Its bidirectional level in the text as drawn (see `bidiLevels`), and the isolate
	// controls drawn before it that make the browser order it at that level.
	level: number;
	lead: string;
}

// A word that flows is drawn as running text (see `wordFlows`); `trail` holds the isolate
// controls drawn after its last glyph.
export interface Word {
	kind: 'word';
	glyphs: Glyph[];
	blank: boolean;
	flows: boolean;
	trail: string;
}

export type WordChunk = Word | { kind: 'break' };

export interface DangerToken {
	start: number;
	core: string;
}

// How GlyphText draws a text: all that its layout depends on besides the text.
export interface GlyphTextOptions {
	mood?: GlyphMood;
	tags?: boolean;
	danger?: boolean;
	breaks?: boolean;
	lineChars?: number;
	// How many units each glyph takes as drawn, where the page measured it.
	units?: (glyph: string) => number;
	// The text is a shell command, drawn in the order its words run.
	command?: boolean;
}

export interface GlyphTextLayout {
	// The text as heard: its direction controls shown, its markup left out.
	plain: string;
	// Code points of the plain text.
	length: number;
	chunks: WordChunk[];
}

// Texts of up to 37 characters type at the full pace; longer ones squeeze into 1.5 s.
const TYPEWRITER_STEP_MS = 40;
const TYPEWRITER_SPAN_MS = 1500;

const TAG_EFFECTS = ['wave', 'shake', 'bounce', 'bold'] as const;
type TagEffect = (typeof TAG_EFFECTS)[number];
const TAGS = TAG_EFFECTS.map((effect) => ({ effect, opening: `<${effect}>`, closing: `</${effect}>` }));
// The start parseMarkup keeps for a run it has closed.
const CLOSED = -1;

// The room of the glyph layouts the page keeps, in characters of their texts: some hundreds of
// bubbles, as a crowded shelf draws at once, and a few megabytes of glyphs at the most.
const LAYOUT_MEMO = 64 * 1024;

const MOVING: ReadonlySet<Effect> = new Set<Effect>(['wave', 'shake', 'bounce', 'tremble']);

const LINE_BREAK = /\r\n|[\n\r\v\f\u0085\u2028\u2029]/;
const LINE_BREAK_CHAR = /^[\n\r\v\f\u0085\u2028\u2029]$/;
const WHITE_SPACE = /^\p{White_Space}$/u;
const PICTOGRAPHIC = /^\p{Extended_Pictographic}$/u;
// What the colour emoji font draws: emoji shown as emoji by default, flags (pairs of regional
// indicators) and characters asked to show as emoji (U+FE0F).
const EMOJI = /[\p{Emoji_Presentation}\p{Regional_Indicator}\ufe0f]/u;
// Direction marks and controls draw nothing.
const DIRECTION_FORMAT = new RegExp(`^${DIRECTION_CONTROL.source}$`);
// Printable ASCII: every character a glyph of one unit.
export const PLAIN_ASCII = /^[\x20-\x7e]*$/;
// Scripts whose letters take their shapes from their neighbours across grapheme clusters:
// Devanagari to Sinhala (conjuncts), Myanmar, Khmer, Mongolian and Phags-pa.
const JOINING = /[\u0900-\u0dff\u1000-\u109f\u1780-\u17ff\u1800-\u18af\ua840-\ua87f]/u;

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

let segmenter: Intl.Segmenter | undefined;

export function graphemes(text: string): string[] {
	if (PLAIN_ASCII.test(text)) return text.split('');
	segmenter ??= new Intl.Segmenter(undefined, { granularity: 'grapheme' });
	return Array.from(segmenter.segment(text), (piece) => piece.segment);
}

// An emoji is drawn a little wider than two units, so it is drawn in a box of two (see
// GlyphText) and measured as two.
export function isEmoji(glyph: string): boolean {
	return EMOJI.test(glyph);
}

// A glyph is as wide as its widest character; marks and joiners add nothing.
export function glyphUnits(glyph: string): number {
	if (isEmoji(glyph)) return 2;
	let units = 0;
	for (const char of glyph) units = Math.max(units, DIRECTION_FORMAT.test(char) ? 0 : charUnits(char));
	return units;
}

export function textUnits(text: string): number {
	if (PLAIN_ASCII.test(text)) return text.length;
	let units = 0;
	for (const glyph of graphemes(text)) units += glyphUnits(glyph);
	return units;
}

// Words in right-to-left scripts, most of which join, and in the other joining scripts take
// their shapes only as running text: a glyph drawn as a box of its own stands apart from its
// neighbours.
function wordFlows(glyphs: readonly Glyph[]): boolean {
	const text = glyphs.map((glyph) => glyph.text).join('');
	return RIGHT_TO_LEFT.test(text) || JOINING.test(text);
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
	// How many units a glyph takes as drawn, where the page measured it.
	unitsOf: (glyph: string) => number = glyphUnits,
	// A shell command: its words are drawn in the order they run (see placeLevels).
	command = false,
): WordChunk[] {
	const limit = lineChars === undefined ? Infinity : Math.max(1, Math.floor(lineChars));
	const chunks: WordChunk[] = [];
	let word: Glyph[] = [];
	const endWord = () => {
		if (word.length === 0) return;
		const flowing = wordFlows(word);
		const pieces = chunkByUnits(word, limit, (glyph) => unitsOf(glyph.text));
		pieces.forEach((glyphs, i) => chunks.push({ kind: 'word', glyphs, blank: i === pieces.length - 1, flows: flowing, trail: '' }));
		word = [];
	};
	const styles = glyphStyles([...plain].length, runs);
	const runLength = (run: number) => runs[run].end - runs[run].start;
	// The shorter run wins, the earlier of two as long.
	const wins = (run: number, over: number) => over < 0 || runLength(run) < runLength(over) || (runLength(run) === runLength(over) && run < over);
	// A glyph of several code points moves with the shortest run over any of them and carries
	// the marks of all of them.
	const glyphStyle = (index: number, size: number): { effect: GlyphMood; marks: MarkEffect[] } => {
		let moving = -1;
		let bold = false;
		let alarm = false;
		for (let at = index; at < index + size; at += 1) {
			const run = styles.moving[at];
			if (run >= 0 && wins(run, moving)) moving = run;
			bold ||= styles.bold[at] > 0;
			alarm ||= styles.alarm[at] > 0;
		}
		const marks: MarkEffect[] = [];
		if (bold) marks.push('bold');
		if (alarm) marks.push('alarm');
		return { effect: moving < 0 ? mood : (runs[moving].effect as MovingEffect), marks };
	};
	let index = 0;
	for (const text of graphemes(plain)) {
		// A cluster is a break or a blank by its first character (CR LF is one cluster); marks
		// that a blank carries go with it.
		const first = String.fromCodePoint(text.codePointAt(0) ?? 0);
		const size = [...text].length;
		if (breaks && LINE_BREAK_CHAR.test(first)) {
			endWord();
			const last = chunks[chunks.length - 1];
			if (last?.kind === 'word') last.blank = false;
			chunks.push({ kind: 'break' });
		} else if (WHITE_SPACE.test(first)) {
			endWord();
		} else {
			word.push({ text, index, ...glyphStyle(index, size), level: 0, lead: '' });
		}
		index += size;
	}
	endWord();
	const last = chunks[chunks.length - 1];
	if (last?.kind === 'word') last.blank = false;
	placeLevels(chunks, command ? plain : undefined);
	return chunks;
}

// The isolates open around a glyph at a level: level 1 inside a right-to-left isolate, level 2
// inside a left-to-right one within it. An Arabic number at level 0 (a command's, outside a run
// of right-to-left letters) gets a left-to-right isolate of its own: the browser raises it to a
// higher level, where the text between two of them would turn them around.
function isolatesAt(level: number, glyph?: Glyph): string {
	if (level === 0 && glyph !== undefined && bidiClass(glyph.text.codePointAt(0) ?? 0) === AN) return LEFT_TO_RIGHT_ISOLATE;
	return ['', RIGHT_TO_LEFT_ISOLATE, RIGHT_TO_LEFT_ISOLATE + LEFT_TO_RIGHT_ISOLATE][level];
}

// The controls that close the open isolates the wanted ones do not share and open the others.
function isolateControls(open: string, wanted: string): string {
	let kept = 0;
	while (kept < open.length && open[kept] === wanted[kept]) kept += 1;
	return POP_DIRECTIONAL_ISOLATE.repeat(open.length - kept) + wanted.slice(kept);
}

// Levels for placeLevels, and per glyph and per word chunk the position of the glyph and of
// the blank after the chunk in them.
interface Levels {
	levels: Uint8Array;
	glyphAt: number[];
	blankAt: number[];
}

// The levels of the text as drawn: its words, one blank between them, a line break between lines.
function drawnLevels(chunks: readonly WordChunk[]): Levels {
	let drawn = '';
	let length = 0;
	const append = (text: string) => {
		drawn += text;
		length += [...text].length;
	};
	const glyphAt: number[] = [];
	const blankAt: number[] = [];
	for (const chunk of chunks) {
		if (chunk.kind === 'break') append('\n');
		else {
			for (const glyph of chunk.glyphs) {
				glyphAt.push(length);
				append(glyph.text);
			}
			blankAt.push(length);
			if (chunk.blank) append(' ');
		}
	}
	return { levels: bidiLevels(drawn), glyphAt, blankAt };
}

// The classes of right-to-left letters, and of all that a run of them holds: between its
// letters also marks, joiners and numbers.
const RUN_LETTERS = new Set([R, AL]);
const INSIDE_RUN = new Set([R, AL, NSM, BN, EN, AN]);

// The levels of a command: only a run of right-to-left letters turns, resolved on its own (its
// letters at 1, numbers between them at 2); all else keeps its place at level 0. A run holds no
// blank, quote, bracket or other punctuation, so whatever shell syntax surrounds them, no two
// words of a command ever trade places.
function commandLevels(chunks: readonly WordChunk[], command: string): Levels {
	const chars = [...command];
	const levels = new Uint8Array(chars.length);
	let first = -1;
	let last = -1;
	for (let at = 0; at <= chars.length; at += 1) {
		const type = at < chars.length ? bidiClass(chars[at].codePointAt(0) ?? 0) : '';
		if (RUN_LETTERS.has(type)) {
			if (first < 0) first = at;
			last = at;
		} else if (first >= 0 && !INSIDE_RUN.has(type)) {
			levels.set(bidiLevels(chars.slice(first, last + 1).join('')), first);
			first = -1;
		}
	}
	const glyphAt: number[] = [];
	const blankAt: number[] = [];
	for (const chunk of chunks) {
		if (chunk.kind === 'break') continue;
		for (const glyph of chunk.glyphs) glyphAt.push(glyph.index);
		const last = chunk.glyphs[chunk.glyphs.length - 1];
		blankAt.push(last.index + [...last.text].length);
	}
	return { levels, glyphAt, blankAt };
}

// The browser takes a glyph drawn as a box for a neutral character, so it cannot order the
// boxes by what they show. Each glyph gets the level the bidirectional algorithm gives it in
// the text as drawn (in a command, in its run of right-to-left letters), and isolates hold the
// glyphs of each level: inside an isolate of its own direction a neutral takes that direction,
// and the letters and numbers of running text resolve as they do in the whole text. The
// browser orders the isolates, line by line, as it would order the plain text (each run of a
// command).
function placeLevels(chunks: readonly WordChunk[], command: string | undefined): void {
	const { levels, glyphAt, blankAt } = command === undefined ? drawnLevels(chunks) : commandLevels(chunks, command);
	let open = '';
	let glyphs = 0;
	let words = 0;
	chunks.forEach((chunk, i) => {
		if (chunk.kind === 'break') return;
		for (const glyph of chunk.glyphs) {
			glyph.level = levels[glyphAt[glyphs]];
			glyphs += 1;
			const wanted = isolatesAt(glyph.level, glyph);
			glyph.lead = isolateControls(open, wanted);
			open = wanted;
		}
		// A word cut in chunks goes on in the next one; a line or the text ends outside them all.
		const goesOn = chunks[i + 1]?.kind === 'word';
		const next = chunk.blank ? isolatesAt(levels[blankAt[words]]) : goesOn ? open : '';
		words += 1;
		chunk.trail = isolateControls(open, next);
		open = next;
	});
}

export function typewriterDelay(index: number, length: number): number {
	return index * Math.min(TYPEWRITER_STEP_MS, TYPEWRITER_SPAN_MS / Math.max(length, 1));
}

const layouts = createMemo<GlyphTextLayout>(LAYOUT_MEMO);

// Every option given is part of the key, a measuring function by its identity: a page that
// measures anew (another font or size) hands a new function, and so gets a new layout.
function layoutKey(text: string, options: GlyphTextOptions): string {
	const given = Object.entries(options)
		.filter(([, value]) => value !== undefined)
		.sort(([a], [b]) => (a < b ? -1 : 1))
		.map(([name, value]) => `${name}=${typeof value === 'function' ? identityOf(value) : String(value)}`);
	return JSON.stringify([given, text]);
}

// A text laid out as GlyphText draws it: worked out once per text and options, and the same
// layout answered again while they stay, so a bubble drawn anew with the same text lays out
// nothing and changes nothing on the page.
export function glyphTextLayout(text: string, options: GlyphTextOptions = {}): GlyphTextLayout {
	return layouts.get(layoutKey(text, options), () => {
		const { mood = 'still', tags = false, danger = false, breaks = false, lineChars, units, command = false } = options;
		const { plain, runs } = parseMarkup(showControls(text), tags);
		const marked = danger ? [...runs, ...dangerMarks(plain)] : runs;
		return { plain, length: [...plain].length, chunks: layoutGlyphs(plain, marked, mood, lineChars, breaks, units, command) };
	});
}
