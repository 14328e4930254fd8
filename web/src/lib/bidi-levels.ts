// The Unicode bidirectional algorithm's embedding levels for text laid out in left-to-right
// paragraphs, as the browser resolves them for the same text drawn as plain text. The texts
// hold no embedding, override or isolate controls: the pages show those as U+FFFD first.
import { BRACKET_PAIRS, CLASS_RANGES } from './bidi-classes';

// Class letters of the generated table; L is the default. X stands for the controls.
const L = 'L';
export const R = 'R';
export const AL = 'A';
export const EN = 'E';
const ES = 'S';
const ET = 'T';
export const AN = 'N';
const CS = 'C';
export const NSM = 'M';
export const BN = 'Z';
const B = 'B';
const ON = 'O';
const CONTROL = 'X';
// Neutrals and separators, resolved from the strong text around them.
const NEUTRAL = new Set(['B', 'G', 'W', ON]);
// A BMP stack of 63 brackets at most, as the algorithm bounds it.
const BRACKET_DEPTH = 63;
// U+2329 and U+232A are canonically the same brackets as U+3008 and U+3009.
const CANONICAL_BRACKETS = new Map([
	[0x2329, 0x3008],
	[0x232a, 0x3009],
]);

interface Table {
	starts: Uint32Array;
	ends: Uint32Array;
	classes: string[];
	openings: Map<number, number>;
	closings: Set<number>;
}

let table: Table | undefined;

// Decoded on first use, so pages that never draw glyph text never pay for it.
function loadTable(): Table {
	if (table) return table;
	const starts: number[] = [];
	const ends: number[] = [];
	const classes: string[] = [];
	let next = 0;
	for (const [, gap, span, letter] of CLASS_RANGES.matchAll(/([0-9a-z]+)\.([0-9a-z]+)([A-Z])/g)) {
		const start = next + parseInt(gap, 36);
		const end = start + parseInt(span, 36);
		starts.push(start);
		ends.push(end);
		classes.push(letter);
		next = end + 1;
	}
	const openings = new Map<number, number>();
	const closings = new Set<number>();
	for (let i = 0; i < BRACKET_PAIRS.length; i += 2) {
		openings.set(BRACKET_PAIRS[i], BRACKET_PAIRS[i + 1]);
		closings.add(BRACKET_PAIRS[i + 1]);
	}
	table = { starts: Uint32Array.from(starts), ends: Uint32Array.from(ends), classes, openings, closings };
	return table;
}

export function bidiClass(code: number): string {
	const { starts, ends, classes } = loadTable();
	let low = 0;
	let high = starts.length - 1;
	while (low <= high) {
		const middle = (low + high) >> 1;
		if (code < starts[middle]) high = middle - 1;
		else if (code > ends[middle]) low = middle + 1;
		else return classes[middle];
	}
	return L;
}

// How the neutral rules see a type: numbers count as right-to-left.
const strongOf = (type: string): string | undefined => (type === L ? L : type === R || type === EN || type === AN ? R : undefined);

// Resolves one paragraph's code points (without its separator) into `levels`.
function resolveParagraph(codes: readonly number[], classes: readonly string[], levels: Uint8Array, from: number, to: number): void {
	// Boundary neutrals and the controls take no part; they take the level before them.
	const at: number[] = [];
	for (let i = from; i < to; i += 1) if (classes[i] !== BN && classes[i] !== CONTROL) at.push(i);
	const types = at.map((i) => classes[i]);
	const count = types.length;

	// Marks take the type of what they mark; numbers after Arabic letters are Arabic numbers.
	let strong = L;
	for (let k = 0; k < count; k += 1) {
		if (types[k] === NSM) types[k] = k === 0 ? L : types[k - 1];
		if (types[k] === L || types[k] === R || types[k] === AL) strong = types[k];
		else if (types[k] === EN && strong === AL) types[k] = AN;
	}
	for (let k = 0; k < count; k += 1) if (types[k] === AL) types[k] = R;
	// A single separator between two numbers of a kind joins them.
	for (let k = 1; k < count - 1; k += 1) {
		const [before, after] = [types[k - 1], types[k + 1]];
		if (types[k] === ES && before === EN && after === EN) types[k] = EN;
		else if (types[k] === CS && before === after && (before === EN || before === AN)) types[k] = before;
	}
	// Terminators next to European numbers are part of them.
	for (let k = 0; k < count; k += 1) {
		if (types[k] !== ET) continue;
		let end = k;
		while (end < count && types[end] === ET) end += 1;
		if ((k > 0 && types[k - 1] === EN) || (end < count && types[end] === EN)) types.fill(EN, k, end);
		k = end - 1;
	}
	for (let k = 0; k < count; k += 1) if (types[k] === ES || types[k] === ET || types[k] === CS) types[k] = ON;
	strong = L;
	for (let k = 0; k < count; k += 1) {
		if (types[k] === L || types[k] === R) strong = types[k];
		else if (types[k] === EN && strong === L) types[k] = L;
	}

	resolveBrackets(codes, classes, at, types);

	// Runs of neutrals between text of one direction take it; the others take the paragraph's.
	for (let k = 0; k < count; k += 1) {
		if (!NEUTRAL.has(types[k])) continue;
		let end = k;
		while (end < count && NEUTRAL.has(types[end])) end += 1;
		const before = k === 0 ? L : strongOf(types[k - 1]);
		const after = end === count ? L : strongOf(types[end]);
		types.fill(before === R && after === R ? R : L, k, end);
		k = end - 1;
	}

	let last = 0;
	let k = 0;
	for (let i = from; i < to; i += 1) {
		if (k < count && at[k] === i) {
			const type = types[k];
			last = type === R ? 1 : type === EN || type === AN ? 2 : 0;
			k += 1;
		}
		levels[i] = last;
	}
}

// Paired brackets take the direction of the text they enclose, so both stand on one side.
function resolveBrackets(codes: readonly number[], classes: readonly string[], at: readonly number[], types: string[]): void {
	const { openings, closings } = loadTable();
	const canonical = (code: number) => CANONICAL_BRACKETS.get(code) ?? code;
	const pairs: [number, number][] = [];
	const open: { closing: number; k: number }[] = [];
	for (let k = 0; k < types.length; k += 1) {
		if (types[k] !== ON) continue;
		const code = codes[at[k]];
		const closing = openings.get(code);
		if (closing !== undefined) {
			if (open.length === BRACKET_DEPTH) break;
			open.push({ closing: canonical(closing), k });
		} else if (closings.has(code)) {
			let found = open.length - 1;
			while (found >= 0 && open[found].closing !== canonical(code)) found -= 1;
			if (found >= 0) {
				pairs.push([open[found].k, k]);
				open.length = found;
			}
		}
	}
	pairs.sort((a, b) => a[0] - b[0]);
	for (const [first, last] of pairs) {
		let inside: string | undefined;
		for (let k = first + 1; k < last && inside !== L; k += 1) inside = strongOf(types[k]) ?? inside;
		if (inside === undefined) continue;
		let direction = L;
		if (inside === R) {
			let before: string | undefined;
			for (let k = first - 1; k >= 0 && before === undefined; k -= 1) before = strongOf(types[k]);
			direction = before === R ? R : L;
		}
		for (const bracket of [first, last]) {
			types[bracket] = direction;
			// Marks on a bracket follow it.
			for (let k = bracket + 1; k < types.length && classes[at[k]] === NSM; k += 1) types[k] = direction;
		}
	}
}

// Per code point of the text, its level: 0 left to right, 1 right to left, 2 a number inside
// right-to-left text.
export function bidiLevels(text: string): Uint8Array {
	const codes = Array.from(text, (char) => char.codePointAt(0) ?? 0);
	const classes = codes.map(bidiClass);
	const levels = new Uint8Array(codes.length);
	let from = 0;
	for (let i = 0; i <= codes.length; i += 1) {
		if (i < codes.length && classes[i] !== B) continue;
		resolveParagraph(codes, classes, levels, from, i);
		from = i + 1;
	}
	return levels;
}
