import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { bidiClass, bidiLevels } from './bidi-levels';

// Debian's unicode-data (scripts/install-deps installs it).
const CONFORMANCE = '/usr/share/unicode/BidiCharacterTest.txt';

const levels = (text: string) => Array.from(bidiLevels(text)).join('');

describe('bidiLevels', () => {
	it.each([
		['plain', 'ls -la', '000000'],
		// Neutrals between two right-to-left words join them; between the two directions they
		// take the paragraph's.
		['neutrals', 'a אב, גד b', '0011111100'],
		['paths', './אב/ ./c/', '0011000000'],
		// A number after a right-to-left letter stands inside its text; after a left-to-right
		// one it is left to right.
		['numbers', 'א 12 b 3', '11220000'],
		// After an Arabic letter, a European number is an Arabic one, and a separator between two
		// numbers of a kind joins them.
		['Arabic numbers', 'ع 1,2 ١٫٢', '112221222'],
		// Terminators next to a European number go with it.
		['terminators', 'א $12% x', '11222200'],
		// Brackets around right-to-left text after right-to-left text turn with it; around
		// left-to-right text they stay.
		['brackets', 'א (ב) (c)', '111110000'],
		['marks', 'א\u05b0b\u0301', '1100'],
		// The emoji and the joiner inside it stand between the words they part.
		['emoji', 'א 👍\u200d ב', '111111'],
		['beyond the first plane', 'x \u{10900}\u{10901}', '0011'],
		['paragraphs', 'א 1\nב', '11201'],
	])('%s: %j', (_, text, expected) => {
		expect(levels(text)).toBe(expected);
	});

	it('resolves the conformance cases of left-to-right paragraphs as the Unicode data does', () => {
		let cases = 0;
		const wrong: string[] = [];
		for (const line of readFileSync(CONFORMANCE, 'utf8').split('\n')) {
			if (line === '' || line.startsWith('#')) continue;
			const [codes, direction, , expected] = line.split(';');
			if (direction !== '0') continue;
			const points = codes.split(' ').map((code) => parseInt(code, 16));
			const classes = points.map(bidiClass);
			// The pages show every direction control before the algorithm sees the text.
			if (classes.includes('X')) continue;
			const got = Array.from(bidiLevels(String.fromCodePoint(...points)));
			// The cases reset separators and the white space before them or at the end to the
			// paragraph's level; the browser does that itself for every drawn line.
			for (let i = points.length - 1, trailing = true; i >= 0; i -= 1) {
				if (classes[i] === 'G' || classes[i] === 'B') [got[i], trailing] = [0, true];
				else if (trailing && (classes[i] === 'W' || classes[i] === 'Z')) got[i] = 0;
				else trailing = false;
			}
			cases += 1;
			if (!expected.trim().split(' ').every((level, i) => level === 'x' || Number(level) === got[i])) wrong.push(line);
		}
		expect(cases).toBeGreaterThan(40_000);
		expect(wrong.slice(0, 10)).toEqual([]);
	});
});
