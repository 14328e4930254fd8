import { describe, expect, it } from 'vitest';
import { layoutGlyphs } from '$lib/glyph-text';
import {
	ASK_PANEL,
	DREAM_BUBBLE,
	GLIMMET_BUBBLE,
	SUBAGENT_BUBBLE,
	TEXT_ZOOM,
	charsPerLine,
	commandCharsPerLine,
	countLines,
	drawnUnits,
	fallbackAdvance,
	fitBubble,
	lineHeight,
	lineUnits,
	measureBubble,
	zoomBox,
	type BubbleMetrics,
	type TextWidth,
} from './metrics';

const A12 = fallbackAdvance(GLIMMET_BUBBLE);
const A11 = fallbackAdvance(SUBAGENT_BUBBLE);

describe('units per line at the fallback advances', () => {
	it.each([
		['glimmet bubble', 50, 16, GLIMMET_BUBBLE, A12],
		['dream bubble', 48, 16, DREAM_BUBBLE, A12],
		['subagent bubble', 24, 14, SUBAGENT_BUBBLE, A11],
		['ask panel', 55, 17, ASK_PANEL, (A12 * 13) / 12],
	] as const)('a %s holds %i units per line in lines %i px high', (_, units, height, metrics, advance) => {
		expect(charsPerLine(metrics, advance)).toBe(units);
		expect(lineHeight(metrics)).toBe(height);
	});

	it('a subagent command line holds 30 units', () => {
		expect(commandCharsPerLine(SUBAGENT_BUBBLE, A11)).toBe(30);
	});
});

describe('countLines', () => {
	it.each([
		['', 10, false, 1],
		['   ', 10, false, 1],
		['aaaa bbbb', 9, false, 1],
		['aaaa bbbbb', 9, false, 2],
		['a bbbbbbbbbbbbbbbbbbbbbbb c', 10, false, 4],
		['bbbbbbbbbbbb c', 10, false, 2],
		['漢字漢字漢字', 5, false, 3],
		['one\ntwo three\r\n\nfour', 5, true, 5],
		['one\ntwo', 5, false, 2],
	])('%j at %i units (breaks %s) takes %i lines', (text, units, breaks, lines) => {
		expect(countLines(text, units, breaks)).toBe(lines);
	});
});

describe('countLines with glyphs measured as drawn', () => {
	// A fallback font draws ✓ and ✗ one and a half advances wide; an advance of 8 px keeps
	// every width a whole number of layout units.
	const textWidth: TextWidth = (text) => [...text].reduce((sum, char) => sum + ('✓✗'.includes(char) ? 1.5 : 1), 0);
	const units = drawnUnits(8, 1, textWidth);

	it.each([
		// 1.5 + 1 + 3 + 1 + 1.5 + 1 + 2 units: one more than the line holds.
		['✓ and ✗ ok', 10, 1, 2],
		// 12 units of one word: cut after six marks, as the glyph text cuts it.
		['✓'.repeat(8), 10, 1, 2],
		['✓'.repeat(20), 10, 2, 4],
		// Shares of a unit count against a line's room, not against its whole units.
		['✓ abc', 5.5, 1, 1],
		// An emoji stands in a box of two units, whatever its font's advance.
		['ok 🙂', 4.5, 2, 2],
	])('%j at %d units: %i lines counted, %i as drawn', (text, perLine, counted, drawn) => {
		expect(countLines(text, perLine)).toBe(counted);
		expect(countLines(text, perLine, false, units)).toBe(drawn);
	});

	it('cuts a long word where the glyph text cuts it', () => {
		const chunks = layoutGlyphs('✓'.repeat(20), [], 'still', 10, false, units.box);
		expect(chunks.map((chunk) => (chunk.kind === 'word' ? chunk.glyphs.length : 0))).toEqual([6, 6, 6, 2]);
	});

	it('measures a one-line text as wide as it is drawn', () => {
		expect(measureBubble('Keep the ✓ and ✗ markers', ASK_PANEL, 8, { drawing: { zoom: 1, textWidth } }).width).toBe(Math.ceil(8 * 25) + 28);
	});

	// The header and the command are drawn at 9 px, here an advance of 9 px: 40 units to a line.
	it.each([
		['a header', { header: '✓✓✓✓' }, { width: 56, height: 40 }, { width: 74, height: 40 }],
		['a command', { command: '✓'.repeat(30), commandLines: 3 }, { width: 290, height: 40 }, { width: 380, height: 52 }],
	])('measures %s of marks as drawn', (_, options, counted, drawn) => {
		expect(measureBubble('ok', GLIMMET_BUBBLE, 12, options)).toMatchObject(counted);
		expect(measureBubble('ok', GLIMMET_BUBBLE, 12, { ...options, drawing: { zoom: 1, textWidth } })).toMatchObject(drawn);
	});
});

describe('widths and line counts, once per text and drawing', () => {
	const evenWidth: TextWidth = (text) => [...text].length;
	// Another font, which draws ✓ two advances wide.
	const wideTicks: TextWidth = (text) => [...text].reduce((sum, char) => sum + (char === '✓' ? 2 : 1), 0);

	it('answers the same units for the same drawing and new ones for another', () => {
		const units = drawnUnits(8, 1, evenWidth);
		expect(drawnUnits(8, 1, evenWidth)).toBe(units);
		for (const other of [drawnUnits(8, 1.15, evenWidth), drawnUnits(9, 1, evenWidth), drawnUnits(8, 1, evenWidth, 700), drawnUnits(8, 1, wideTicks)]) {
			expect(other).not.toBe(units);
		}
	});

	it('measures a text anew in another font, at another size or with its line breaks', () => {
		const even = drawnUnits(8, 1, evenWidth);
		const wide = drawnUnits(8, 1, wideTicks);
		expect([lineUnits('✓✓✓✓ ok ✓✓', even), lineUnits('✓✓✓✓ ok ✓✓', wide)]).toEqual([10, 16]);
		const text = '✓✓✓✓ ok\n✓✓';
		expect([
			countLines(text, 10, false, even),
			countLines(text, 10, true, even),
			countLines(text, 10, false, wide),
			countLines(text, 4.5, false, even),
		]).toEqual([1, 2, 2, 3]);
	});
});

describe('measureBubble', () => {
	it.each([
		['a short line', { width: 107, lines: 1, height: 28 }, GLIMMET_BUBBLE, A12, {}],
		['', { width: 20, lines: 1, height: 28 }, GLIMMET_BUBBLE, A12, {}],
		['x'.repeat(51), { width: 380, lines: 2, height: 44 }, GLIMMET_BUBBLE, A12, {}],
		['word '.repeat(40), { width: 380, lines: 2, height: 44 }, GLIMMET_BUBBLE, A12, {}],
		['漢'.repeat(25), { width: 380, lines: 1, height: 28 }, GLIMMET_BUBBLE, A12, {}],
		['漢'.repeat(26), { width: 380, lines: 2, height: 44 }, GLIMMET_BUBBLE, A12, {}],
		['hi', { width: 101, lines: 1, height: 40 }, GLIMMET_BUBBLE, A12, { header: 'Opus', tokens: '45k (23%)' }],
		['hi', { width: 380, lines: 1, height: 40 }, GLIMMET_BUBBLE, A12, { header: 'x'.repeat(100) }],
		['hi', { width: 56, lines: 1, height: 41 }, GLIMMET_BUBBLE, A12, { stats: '+12 -3' }],
		['task', { width: 62, lines: 1, height: 36 }, SUBAGENT_BUBBLE, A11, { command: 'npm test' }],
		['task', { width: 180, lines: 1, height: 60 }, SUBAGENT_BUBBLE, A11, { command: 'x '.repeat(40), commandLines: 5 }],
		['one\ntwo', { width: 52, lines: 2, height: 54 }, ASK_PANEL, 7.8, {}],
	] as const)('%j measures %j', (text, box, metrics, advance, options) => {
		expect(measureBubble(text, metrics, advance, options)).toEqual(box);
	});

	it('measures a text of more lines than a call takes arguments', () => {
		// Empty lines keep the count cheap; the one glyph comes last, so every line is looked at.
		expect(measureBubble(`${'\n'.repeat(300_000)}a`, ASK_PANEL, 7.8)).toMatchObject({ width: 36, lines: 2 });
	});

	it('counts at most maxLines', () => {
		const metrics: BubbleMetrics = { ...GLIMMET_BUBBLE, maxLines: 5 };
		expect(measureBubble('word '.repeat(100), metrics, A12).lines).toBe(5);
	});
});

describe('fitBubble', () => {
	const long = 'word '.repeat(300);

	it.each([
		[1000, 20],
		[12 + 10 * 16, 10],
		[12 + 2 * 16, 2],
		[10, 2],
	])('a 30-line danger text under a limit of %i px shows %i lines', (limit, lines) => {
		expect(fitBubble(long, GLIMMET_BUBBLE, A12, {}, limit).lines).toBe(lines);
	});

	it('grows the command lines instead when there is a command', () => {
		const fitted = fitBubble('task', SUBAGENT_BUBBLE, A11, { command: 'x '.repeat(150) }, 10 + 14 + 12 * 6);
		expect(fitted).toEqual({ width: 180, lines: 1, height: 96, commandLines: 6 });
	});
});

describe('zoomBox', () => {
	it.each([
		['small', { width: 107, height: 28 }, { width: 107, height: 28 }],
		['medium', { width: 20, height: 100 }, { width: 23, height: 115 }],
		['big', { width: 10, height: 11 }, { width: 13, height: 15 }],
		['huge', { width: 107, height: 29 }, { width: 161, height: 44 }],
	] as const)('at %s, %j is handed over as %j', (size, box, zoomed) => {
		expect(zoomBox(box, TEXT_ZOOM[size])).toEqual(zoomed);
	});
});
