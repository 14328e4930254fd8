// The pages' colour vocabulary: the glimmet palette, the two text colours and the small colour
// maths shared by sprites, bubble headers and the colour picker. Pure and cheap: called on
// every render.

export interface PaletteEntry {
	color: string;
	name: string;
}

export const PALETTE: readonly PaletteEntry[] = [
	{ color: '#D97757', name: 'Clay' },
	{ color: '#5E9E96', name: 'Teal' },
	{ color: '#9A86C6', name: 'Lavender' },
	{ color: '#C9A74A', name: 'Mustard' },
	{ color: '#D46A8C', name: 'Rose' },
	{ color: '#7C9BC9', name: 'Sky' },
];

export const PALETTE_COLORS: readonly string[] = PALETTE.map((entry) => entry.color);

export const INK = '#141413';
export const PAPER = '#FAF9F5';
// Stands in for a colour that cannot be read, so a bad setting never leaves a sprite invisible.
export const FALLBACK_COLOR = '#5a3a2c';
// What a danger bubble or a danger ask panel is filled with, whatever its own background.
export const DANGER_FILL = '#B5392F';

// The readings figures, picked to stay readable on light and on dark bubbles.
const DIFF_ON_LIGHT = { added: '#2F7D5B', removed: '#B0493C' };
const DIFF_ON_DARK = { added: '#7FCBA4', removed: '#EE9A8E' };

// The context gauge runs green, amber, red, then purple once the context is full.
export const GAUGE_STOPS: readonly number[] = [0, 0.4, 0.8, 1];
const GAUGE_ON_LIGHT = ['#2F7D5B', '#9A7400', '#B0493C', '#7A3FB0'];
const GAUGE_ON_DARK = ['#7FCBA4', '#F2C94C', '#EE9A8E', '#C3A0F0'];

export type Rgb = [red: number, green: number, blue: number];

export interface Hsv {
	h: number;
	s: number;
	v: number;
}

const LEADING_HEX = /^\s*([0-9a-fA-F]+)/;

// Reads like a lenient number parser: leading white space skipped, the leading hex digits
// taken, the rest ignored. Only the low 24 bits matter, so only the last six digits are read.
export function parseHex(color: string): Rgb | undefined {
	const digits = LEADING_HEX.exec(color.replace('#', ''))?.[1];
	if (digits === undefined) return undefined;
	const value = parseInt(digits.slice(-6), 16);
	return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
}

function channelHex(value: number): string {
	return Math.round(value).toString(16).padStart(2, '0');
}

export function formatHex(red: number, green: number, blue: number): string {
	return `#${channelHex(red)}${channelHex(green)}${channelHex(blue)}`;
}

export function shade(color: string, factor: number): string {
	const rgb = parseHex(color);
	if (!rgb) return FALLBACK_COLOR;
	return formatHex(rgb[0] * factor, rgb[1] * factor, rgb[2] * factor);
}

export function tint(color: string, fraction: number): string {
	const rgb = parseHex(color);
	if (!rgb) return FALLBACK_COLOR;
	const toWhite = (c: number) => c + (255 - c) * fraction;
	return formatHex(toWhite(rgb[0]), toWhite(rgb[1]), toWhite(rgb[2]));
}

// The sRGB transfer function.
export function linearChannel(channel: number): number {
	const t = channel / 255;
	return t <= 0.04045 ? t / 12.92 : ((t + 0.055) / 1.055) ** 2.4;
}

// Dark text wherever it contrasts at least as well as light text would.
export function contrastText(background: string): string {
	const [r, g, b] = parseHex(background) ?? (parseHex(FALLBACK_COLOR) as Rgb);
	const luminance = 0.2126 * linearChannel(r) + 0.7152 * linearChannel(g) + 0.0722 * linearChannel(b);
	return (luminance + 0.05) / 0.05 >= 1.05 / (luminance + 0.05) ? INK : PAPER;
}

const SHORT_HEX = /^[0-9a-fA-F]{3}$/;
const LONG_HEX = /^[0-9a-fA-F]{6}$/;

export function normalizeHex(text: string): string | undefined {
	let digits = text.trim().replace(/^#/, '');
	if (SHORT_HEX.test(digits)) digits = [...digits].map((digit) => digit + digit).join('');
	return LONG_HEX.test(digits) ? `#${digits.toUpperCase()}` : undefined;
}

export function hexToHsv(color: string): Hsv {
	const [r, g, b] = (parseHex(color) ?? [0, 0, 0]).map((channel) => channel / 255);
	const max = Math.max(r, g, b);
	const delta = max - Math.min(r, g, b);
	let hue = 0;
	if (delta !== 0) {
		if (max === r) hue = ((g - b) / delta) % 6;
		else if (max === g) hue = (b - r) / delta + 2;
		else hue = (r - g) / delta + 4;
	}
	return { h: (hue * 60 + 360) % 360, s: max === 0 ? 0 : delta / max, v: max };
}

export function hsvToHex(h: number, s: number, v: number): string {
	const hue = ((h % 360) + 360) % 360;
	const c = v * s;
	const x = c * (1 - Math.abs(((hue / 60) % 2) - 1));
	const [r, g, b] =
		hue < 60 ? [c, x, 0] : hue < 120 ? [x, c, 0] : hue < 180 ? [0, c, x] : hue < 240 ? [0, x, c] : hue < 300 ? [x, 0, c] : [c, 0, x];
	const m = v - c;
	return formatHex((r + m) * 255, (g + m) * 255, (b + m) * 255).toUpperCase();
}

export function diffColors(background: string): { added: string; removed: string } {
	return contrastText(background) === INK ? DIFF_ON_LIGHT : DIFF_ON_DARK;
}

export function gaugeColor(share: number, background: string): string {
	const stops = contrastText(background) === INK ? GAUGE_ON_LIGHT : GAUGE_ON_DARK;
	const clamped = Math.min(1, Math.max(0, share));
	const i = Math.max(1, GAUGE_STOPS.findIndex((position) => position >= clamped));
	const t = (clamped - GAUGE_STOPS[i - 1]) / (GAUGE_STOPS[i] - GAUGE_STOPS[i - 1]);
	const from = parseHex(stops[i - 1]) as Rgb;
	const to = parseHex(stops[i]) as Rgb;
	const mix = (k: number) => from[k] + (to[k] - from[k]) * t;
	return formatHex(mix(0), mix(1), mix(2));
}
