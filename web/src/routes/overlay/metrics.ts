// Boxes of bubbles and ask panels, computed from character units and one measured advance of
// the monospace font, and from the widths the page measured of glyphs its font lacks: text is
// never measured in the document.
import { glyphUnits, isEmoji, layoutGlyphs, PLAIN_ASCII, splitTextLines, textUnits } from '$lib/glyph-text';
import { createMemo, identityOf, type Memo } from '$lib/memo';
import type { Appearance } from '$lib/types';

export interface BubbleMetrics {
	maxWidth: number;
	padX: number;
	padY: number;
	fontSize: number;
	advanceRatio: number;
	lineBreaks: boolean;
	// The most text lines; 2 when absent.
	maxLines?: number;
}

export const GLIMMET_BUBBLE: BubbleMetrics = { maxWidth: 380, padX: 10, padY: 6, fontSize: 12, advanceRatio: 0.6, lineBreaks: false };
export const DREAM_BUBBLE: BubbleMetrics = { maxWidth: 380, padX: 16, padY: 10, fontSize: 12, advanceRatio: 0.6, lineBreaks: false };
export const SUBAGENT_BUBBLE: BubbleMetrics = { maxWidth: 180, padX: 9, padY: 5, fontSize: 11, advanceRatio: 0.6, lineBreaks: false };
export const ASK_PANEL: BubbleMetrics = { maxWidth: 460, padX: 14, padY: 10, fontSize: 13, advanceRatio: 0.6, lineBreaks: true };

export const TEXT_ZOOM: Record<Appearance['bubbleTextSize'], number> = { small: 1, medium: 1.15, big: 1.3, huge: 1.5 };

// Side rows are drawn at these sizes whatever the box's own font size.
const HEADER_FONT = 9;
const TALLY_FONT = 10;
export const COMMAND_FONT = 9;
export const HEADER_ROW = Math.round(HEADER_FONT * 1.3);
export const TALLY_ROW = Math.round(TALLY_FONT * 1.3);
export const COMMAND_LINE = Math.round(COMMAND_FONT * 1.3);
const DEFAULT_MAX_LINES = 2;
// Danger bubbles grow up to this many lines where the room allows.
const FIT_MOST_LINES = 20;
// Advances like 12 × 0.6 are not exact in binary; a hair of slack keeps 360 / 7.2 at 50.
export const SLACK = 1e-9;
const ADVANCE_SAMPLE = 'abcdefghijklmnopqrstuvwxyz0123456789 /.-_';
// The layout engine sizes each glyph's box in 1/64 px, rounding up.
const LAYOUT_UNITS_PER_PX = 64;
// The weight of bubble and ask text, and of the header and tally rows.
const TEXT_WEIGHT = 500;
const ROW_WEIGHT = 700;
// Widths are measured large, where the canvas's rounding is lost in the share.
const WIDTH_SIZE = 100;
// The most widths the page remembers; it forgets them all at once past that.
const WIDTH_MEMO = 4096;
// The room, in characters of their keys, of the drawings of one measuring the page keeps the
// widths of (some eighty: a few sizes at each zoom), and of the line counts and line widths it
// keeps of the texts it measured (some hundreds of bubbles).
const UNITS_MEMO = 8 * 1024;
const LINES_MEMO = 64 * 1024;

// How wide the page draws a text in its monospace font stack at a weight, in advances of that
// font: glyphs the font lacks come from fallback fonts of other advances, and letters that join
// are shaped together. Measured by the page (`measureTextWidth`).
export type TextWidth = (text: string, weight: number) => number;

// Widths of glyph text as drawn at one font size, weight and text zoom, in units of the drawn advance.
export interface TextUnits {
	// A glyph in a box of its own.
	box(glyph: string): number;
	// Glyphs drawn as running text.
	run(text: string): number;
}

// Without a measurement, each glyph counts its units.
const COUNTED_UNITS: TextUnits = { box: glyphUnits, run: textUnits };

// How the page draws a box's text: zoomed by the text zoom, and with the widths it measured of
// glyphs its font lacks (counted without them).
export interface TextDrawing {
	zoom: number;
	textWidth?: TextWidth;
}

// Glyph text of a box at one font size as the page draws it: the advance each glyph takes on
// the line, the widths of its glyphs in those advances, and the units a line holds.
export interface DrawnText {
	advance: number;
	units: TextUnits;
	lineChars: number;
}

export interface MeasureOptions {
	header?: string;
	tokens?: string;
	stats?: string;
	command?: string;
	commandLines?: number;
	// How the page draws the box; at the plain advance, each glyph counting its units, when absent.
	drawing?: TextDrawing;
}

export interface Box {
	width: number;
	lines: number;
	height: number;
}

export function lineHeight(metrics: BubbleMetrics): number {
	return Math.round(metrics.fontSize * 1.3);
}

export function fallbackAdvance(metrics: BubbleMetrics): number {
	return metrics.fontSize * metrics.advanceRatio;
}

// The units a line holds, not rounded down: glyphs drawn by fallback fonts take shares of a unit.
export function unitsPerLine(metrics: BubbleMetrics, advance: number): number {
	return (metrics.maxWidth - 2 * metrics.padX) / advance + SLACK;
}

export function charsPerLine(metrics: BubbleMetrics, advance: number): number {
	return Math.max(1, Math.floor(unitsPerLine(metrics, advance)));
}

export function commandCharsPerLine(metrics: BubbleMetrics, advance: number): number {
	return charsPerLine(metrics, (advance * COMMAND_FONT) / metrics.fontSize);
}

const unitsByWidth = new WeakMap<TextWidth, Memo<TextUnits>>();

// The widths of glyph text drawn at an advance: each glyph box, and each run of running text,
// rounded up to whole layout units at the zoomed size; an emoji stands in a box of two units.
// The same drawing answers the same widths, so what is worked out from them (line counts,
// glyph layouts) is found again by them; another measuring makes new ones.
export function drawnUnits(advance: number, zoom: number, width: TextWidth | undefined, weight = TEXT_WEIGHT): TextUnits {
	if (!width) return COUNTED_UNITS;
	let drawings = unitsByWidth.get(width);
	if (!drawings) {
		drawings = createMemo(UNITS_MEMO);
		unitsByWidth.set(width, drawings);
	}
	return drawings.get(`${advance} ${zoom} ${weight}`, () => {
		const unit = drawnAdvance(advance, zoom);
		const drawn = (share: number) => drawnAdvance(share * advance, zoom) / unit;
		return {
			box: (glyph) => (isEmoji(glyph) ? 2 : drawn(width(glyph, weight))),
			run: (text) => drawn(width(text, weight)),
		};
	});
}

// The box's glyph text drawn at `fontSize` (the box's own by default), from its advance at the
// box's font size; without a drawing, at the plain advance, each glyph counting its units.
export function drawnText(metrics: BubbleMetrics, advance: number, drawing: TextDrawing | undefined, fontSize = metrics.fontSize): DrawnText {
	const scaled = (advance * fontSize) / metrics.fontSize;
	const drawn = drawing ? drawnAdvance(scaled, drawing.zoom) : scaled;
	const units = drawing ? drawnUnits(scaled, drawing.zoom, drawing.textWidth) : COUNTED_UNITS;
	return { advance: drawn, units, lineChars: charsPerLine(metrics, drawn) };
}

// How wide the page draws a header or tally row, upper case and bold at an advance: as running
// text, rounded up to whole layout units once.
function rowWidth(row: string, advance: number, drawing: TextDrawing | undefined): number {
	if (!drawing) return textUnits(row) * advance;
	const shown = row.toUpperCase();
	return drawnAdvance((drawing.textWidth?.(shown, ROW_WEIGHT) ?? textUnits(shown)) * advance, drawing.zoom);
}

// The words of one line of glyph text, each as the widths of its pieces: a word wider than
// `limit` units is cut into pieces of at most that many, as the glyph text cuts it.
function lineWords(line: string, limit: number, units: TextUnits): number[][] {
	if (PLAIN_ASCII.test(line)) {
		return line
			.split(' ')
			.filter((word) => word !== '')
			.map((word) => (word.length <= limit ? [word.length] : Array.from({ length: Math.ceil(word.length / limit) }, (_, i) => Math.min(limit, word.length - i * limit))));
	}
	const words: number[][] = [];
	let word: number[] = [];
	for (const chunk of layoutGlyphs(line, [], 'still', limit, false, units.box)) {
		if (chunk.kind === 'break') continue;
		const glyphs = chunk.glyphs.map((glyph) => glyph.text);
		// Running text is laid out a glyph at a time too, each in whole layout units, and shaping
		// may draw it wider still.
		const boxes = glyphs.reduce((sum, glyph) => sum + units.box(glyph), 0);
		word.push(chunk.flows ? Math.max(boxes, units.run(glyphs.join(''))) : boxes);
		if (chunk.blank) {
			words.push(word);
			word = [];
		}
	}
	if (word.length > 0) words.push(word);
	return words;
}

// Widths and line counts depend only on the text and its drawing (the units, by identity), so
// each is worked out once per text and drawing, not at every measuring of a bubble.
const lineWidths = createMemo<number>(LINES_MEMO);
const lineCounts = createMemo<number>(LINES_MEMO);

// Units of one line of glyph text, its words one blank apart.
export function lineUnits(line: string, units: TextUnits): number {
	if (PLAIN_ASCII.test(line)) return line.length;
	return lineWidths.get(`${identityOf(units)} ${line}`, () => {
		const words = lineWords(line, Infinity, units);
		return words.reduce((sum, word) => sum + word[0], Math.max(0, words.length - 1));
	});
}

// A greedy wrap, as the page wraps glyph text: a word follows a blank, its pieces follow each
// other, and whatever does not fit on the line starts the next.
export function countLines(text: string, unitsPerLine: number, breaks = false, units: TextUnits = COUNTED_UNITS): number {
	return lineCounts.get(`${unitsPerLine} ${breaks} ${identityOf(units)} ${text}`, () => wrappedLines(text, unitsPerLine, breaks, units));
}

function wrappedLines(text: string, unitsPerLine: number, breaks: boolean, units: TextUnits): number {
	const limit = Math.max(1, Math.floor(unitsPerLine));
	let lines = 0;
	for (const line of breaks ? splitTextLines(text) : [text]) {
		lines += 1;
		let used = 0;
		let started = false;
		for (const word of lineWords(line, limit, units)) {
			word.forEach((piece, i) => {
				const gap = i === 0 ? 1 : 0;
				if (started && used + gap + piece <= unitsPerLine) {
					used += gap + piece;
					return;
				}
				if (started) lines += 1;
				started = true;
				used = piece;
			});
		}
	}
	return lines;
}

export function headerText(header: string | undefined, tokens: string | undefined): string | undefined {
	const parts = [header, tokens].filter((part): part is string => !!part);
	return parts.length > 0 ? parts.join('  ') : undefined;
}

function measureWithCommand(text: string, metrics: BubbleMetrics, advance: number, options: MeasureOptions): Box & { commandLines: number } {
	const { drawing } = options;
	const drawn = drawnText(metrics, advance, drawing);
	const pieces = metrics.lineBreaks ? splitTextLines(text) : [text];
	// A loop, not a spread: an ask's text may hold more lines than a call takes arguments.
	const widest = pieces.reduce((most, piece) => Math.max(most, lineUnits(piece, drawn.units)), 0);
	const pad = 2 * metrics.padX;
	const natural = Math.ceil(drawn.advance * widest - SLACK) + pad;
	const lines =
		natural <= metrics.maxWidth && pieces.length === 1
			? 1
			: Math.min(metrics.maxLines ?? DEFAULT_MAX_LINES, Math.max(2, countLines(text, unitsPerLine(metrics, drawn.advance), metrics.lineBreaks, drawn.units)));
	const rowSide = (row: string | undefined, size: number) =>
		row ? Math.ceil(rowWidth(row, (advance * size) / metrics.fontSize, drawing) - SLACK) + pad : 0;
	const header = headerText(options.header, options.tokens);
	const { command, stats } = options;
	const drawnCommand = drawnText(metrics, advance, drawing, COMMAND_FONT);
	const commandLines = command
		? Math.min(options.commandLines ?? 1, countLines(command, unitsPerLine(metrics, drawnCommand.advance), false, drawnCommand.units))
		: 0;
	const commandWidth = command ? Math.ceil(drawnCommand.advance * lineUnits(command, drawnCommand.units) - SLACK) + pad : 0;
	const width = Math.min(Math.max(natural, rowSide(header, HEADER_FONT), rowSide(stats, TALLY_FONT), commandWidth), metrics.maxWidth);
	const height =
		2 * metrics.padY + lines * lineHeight(metrics) + (header ? HEADER_ROW : 0) + (stats ? TALLY_ROW : 0) + COMMAND_LINE * commandLines;
	return { width, lines, height, commandLines };
}

export function measureBubble(text: string, metrics: BubbleMetrics, advance: number, options: MeasureOptions = {}): Box {
	const { width, lines, height } = measureWithCommand(text, metrics, advance, options);
	return { width, lines, height };
}

// Grows the text (or, with a command, the command lines) from 20 lines down until the box fits
// under the limit; 2 lines when nothing fits.
export function fitBubble(
	text: string,
	metrics: BubbleMetrics,
	advance: number,
	options: MeasureOptions,
	limit: number,
): Box & { commandLines: number } {
	let box = measureWithCommand(text, metrics, advance, options);
	for (let n = FIT_MOST_LINES; n >= 2; n -= 1) {
		box = options.command
			? measureWithCommand(text, metrics, advance, { ...options, commandLines: n })
			: measureWithCommand(text, { ...metrics, maxLines: n }, advance, options);
		if (box.height <= limit) break;
	}
	return box;
}

// How far a glyph of glyph text takes on the line, unzoomed: its box is drawn at the zoomed
// font size and rounded up to whole layout units, so a run of glyphs is wider than its advances.
export function drawnAdvance(advance: number, zoom = 1): number {
	return Math.ceil(advance * zoom * LAYOUT_UNITS_PER_PX - SLACK) / LAYOUT_UNITS_PER_PX / zoom;
}

export function zoomBox<T extends { width: number; height: number }>(box: T, zoom: number): T {
	return { ...box, width: Math.ceil(box.width * zoom - SLACK), height: Math.ceil(box.height * zoom - SLACK) };
}

// A canvas to measure with and the pages' monospace font stack, or undefined without a canvas.
function measuring(): { context: CanvasRenderingContext2D; family: string } | undefined {
	if (typeof document === 'undefined') return undefined;
	const context = document.createElement('canvas').getContext('2d');
	if (!context) return undefined;
	return { context, family: getComputedStyle(document.documentElement).getPropertyValue('--glimmets-mono').trim() || 'monospace' };
}

function sampleAdvance(context: CanvasRenderingContext2D): number {
	return context.measureText(ADVANCE_SAMPLE).width / ADVANCE_SAMPLE.length;
}

// The average advance of the pages' monospace font at a size, or undefined without a canvas.
export function measureAdvance(fontSize: number): number | undefined {
	const canvas = measuring();
	if (!canvas) return undefined;
	canvas.context.font = `${TEXT_WEIGHT} ${fontSize}px ${canvas.family}`;
	return sampleAdvance(canvas.context);
}

// Widths of texts in the pages' monospace font stack as the page draws them, measured as they
// are asked for; undefined without a canvas.
export function measureTextWidth(): TextWidth | undefined {
	const canvas = measuring();
	if (!canvas) return undefined;
	const { context, family } = canvas;
	const advances = new Map<number, number>();
	const shares = new Map<string, number>();
	return (text, weight) => {
		if (PLAIN_ASCII.test(text)) return text.length;
		const key = `${weight} ${text}`;
		let share = shares.get(key);
		if (share === undefined) {
			context.font = `${weight} ${WIDTH_SIZE}px ${family}`;
			let advance = advances.get(weight);
			if (advance === undefined) {
				advance = sampleAdvance(context);
				advances.set(weight, advance);
			}
			share = context.measureText(text).width / advance;
			if (shares.size >= WIDTH_MEMO) shares.clear();
			shares.set(key, share);
		}
		return share;
	};
}

// How wide the page draws a border of `width` CSS pixels at a text zoom, in CSS pixels at factor
// 1: in whole device pixels, at least one. Laid out unzoomed at the zoomed width, as the zoom
// would lay it out, and read from the layout. Undefined without a document.
export function measureBorder(width: number, zoom: number): number | undefined {
	if (typeof document === 'undefined' || !document.body) return undefined;
	const probe = document.createElement('div');
	probe.style.cssText = `position: absolute; visibility: hidden; border-top: ${width * zoom}px solid`;
	document.body.append(probe);
	const drawn = probe.getBoundingClientRect().height / zoom;
	probe.remove();
	return drawn > 0 ? drawn : undefined;
}
