import { describe, expect, it } from 'vitest';
import {
	FALLBACK_COLOR,
	INK,
	PALETTE,
	PALETTE_COLORS,
	PAPER,
	contrastText,
	diffColors,
	formatHex,
	gaugeColor,
	hexToHsv,
	hsvToHex,
	normalizeHex,
	parseHex,
	shade,
	tint,
} from './colors';

describe('the palette', () => {
	it('names the six colours in slot order', () => {
		expect(PALETTE.map((entry) => `${entry.name} ${entry.color}`)).toEqual([
			'Clay #D97757',
			'Teal #5E9E96',
			'Lavender #9A86C6',
			'Mustard #C9A74A',
			'Rose #D46A8C',
			'Sky #7C9BC9',
		]);
		expect(PALETTE_COLORS).toEqual(PALETTE.map((entry) => entry.color));
	});
});

describe('parseHex', () => {
	it.each([
		['#D97757', [217, 119, 87]],
		['d97757', [217, 119, 87]],
		['  #d97757', [217, 119, 87]],
		// Three digits are a number, not CSS shorthand.
		['#fff', [0, 15, 255]],
		// Trailing junk is ignored; eight digits keep their low 24 bits.
		['#12zz', [0, 0, 18]],
		['#D9775766', [119, 87, 102]],
		['', undefined],
		['#', undefined],
		['red', undefined],
	])('%j reads as %j', (text, rgb) => {
		expect(parseHex(text)).toEqual(rgb);
	});
});

describe('shade, tint and formatHex', () => {
	it.each([
		['shade', '#D97757', 0.5, '#6d3c2c'],
		['shade', '#D97757', 0.83, '#b46348'],
		['shade', '#D97757', 1, '#d97757'],
		['tint', '#D97757', 0.3, '#e4a089'],
		['tint', '#000000', 1, '#ffffff'],
		['shade', 'no colour', 0.5, FALLBACK_COLOR],
		['tint', '', 0.3, FALLBACK_COLOR],
	] as const)('%s of %j by %d gives %s', (operation, color, amount, result) => {
		expect((operation === 'shade' ? shade : tint)(color, amount)).toBe(result);
	});

	it('rounds halves up and writes two lower-case digits per channel', () => {
		expect(formatHex(108.5, 10.49, 254.5)).toBe('#6d0aff');
		expect(formatHex(0, 0, 0)).toBe('#000000');
	});
});

describe('contrastText', () => {
	it.each([
		...PALETTE_COLORS.map((color) => [color, INK]),
		[FALLBACK_COLOR, PAPER],
		['not a colour', PAPER],
		[INK, PAPER],
		[PAPER, INK],
		// Around the luminance of 0.1791 where both texts contrast equally.
		['#767676', INK],
		['#757575', PAPER],
	])('on %s is %s', (background, text) => {
		expect(contrastText(background)).toBe(text);
	});
});

describe('normalizeHex', () => {
	it.each([
		[' #abc ', '#AABBCC'],
		['abcdef', '#ABCDEF'],
		['#D97757', '#D97757'],
		['#d97757', '#D97757'],
		['##abcdef', undefined],
		['#abcd', undefined],
		['#D9775766', undefined],
		['#ggg', undefined],
		['', undefined],
	])('%j gives %j', (text, result) => {
		expect(normalizeHex(text)).toBe(result);
	});
});

describe('hexToHsv and hsvToHex', () => {
	it.each([
		['#D97757', 14.77, 0.599, 0.851],
		['#FF0000', 0, 1, 1],
		['#00FF00', 120, 1, 1],
		['#0000FF', 240, 1, 1],
		// Red tested first: a negative red-sector hue wraps into 300..360.
		['#FF0080', 329.88, 1, 1],
		['#808080', 0, 0, 0.502],
		['unreadable', 0, 0, 0],
	])('%s is hue %d, saturation %d, value %d', (color, h, s, v) => {
		const hsv = hexToHsv(color);
		expect(hsv.h).toBeCloseTo(h, 2);
		expect(hsv.s).toBeCloseTo(s, 3);
		expect(hsv.v).toBeCloseTo(v, 3);
	});

	it.each([
		[14.77, 1, 1, '#FF3F00'],
		[-30, 1, 1, '#FF0080'],
		[390, 1, 1, '#FF8000'],
		[0, 0, 1, '#FFFFFF'],
		[200, 0.5, 0.4, '#335566'],
		[300, 1, 1, '#FF00FF'],
	])('hue %d, saturation %d, value %d is %s', (h, s, v, color) => {
		expect(hsvToHex(h, s, v)).toBe(color);
	});

	it('brings every palette colour back from its hue, saturation and value', () => {
		for (const color of PALETTE_COLORS) {
			const { h, s, v } = hexToHsv(color);
			expect(hsvToHex(h, s, v)).toBe(color);
		}
	});
});

describe('diffColors and gaugeColor', () => {
	it.each([
		['#FAF9F5', { added: '#2F7D5B', removed: '#B0493C' }],
		['#D97757', { added: '#2F7D5B', removed: '#B0493C' }],
		['#141413', { added: '#7FCBA4', removed: '#EE9A8E' }],
		['nonsense', { added: '#7FCBA4', removed: '#EE9A8E' }],
	])('the figures on %s', (background, colors) => {
		expect(diffColors(background)).toEqual(colors);
	});

	it.each([
		[0, PAPER, '#2f7d5b'],
		[0.4, PAPER, '#9a7400'],
		[0.6, PAPER, '#a55f1e'],
		[0.9, PAPER, '#954476'],
		[1, PAPER, '#7a3fb0'],
		[7, PAPER, '#7a3fb0'],
		[-2, PAPER, '#2f7d5b'],
		[0.2, PAPER, '#65792e'],
		[0, INK, '#7fcba4'],
		[0.8, INK, '#ee9a8e'],
		[1.5, INK, '#c3a0f0'],
	])('a share of %d on %s is %s', (share, background, color) => {
		expect(gaugeColor(share, background)).toBe(color);
	});
});
