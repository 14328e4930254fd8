// Boxes of bubbles and ask panels, computed from character units and one measured advance of
// the monospace font: text is never measured in the document.
import { chunkByUnits, glyphUnits, graphemes, splitTextLines, textUnits } from '$lib/glyph-text';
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
const COMMAND_FONT = 9;
export const HEADER_ROW = Math.round(HEADER_FONT * 1.3);
export const TALLY_ROW = Math.round(TALLY_FONT * 1.3);
export const COMMAND_LINE = Math.round(COMMAND_FONT * 1.3);
const DEFAULT_MAX_LINES = 2;
// Danger bubbles grow up to this many lines where the room allows.
const FIT_MOST_LINES = 20;
// Advances like 12 × 0.6 are not exact in binary; a hair of slack keeps 360 / 7.2 at 50.
const SLACK = 1e-9;
const ADVANCE_SAMPLE = 'abcdefghijklmnopqrstuvwxyz0123456789 /.-_';
// The layout engine sizes each glyph's box in 1/64 px, rounding up.
const LAYOUT_UNITS_PER_PX = 64;

export interface MeasureOptions {
	header?: string;
	tokens?: string;
	stats?: string;
	command?: string;
	commandLines?: number;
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

export function charsPerLine(metrics: BubbleMetrics, advance: number): number {
	return Math.max(1, Math.floor((metrics.maxWidth - 2 * metrics.padX) / advance + SLACK));
}

export function commandCharsPerLine(metrics: BubbleMetrics, advance: number): number {
	return charsPerLine(metrics, (advance * COMMAND_FONT) / metrics.fontSize);
}

export function countLines(text: string, unitsPerLine: number, breaks = false): number {
	if (breaks) return splitTextLines(text).reduce((sum, piece) => sum + countLines(piece, unitsPerLine), 0);
	let lines = 1;
	let used = 0;
	let started = false;
	for (const word of text.split(/\s+/u)) {
		if (word === '') continue;
		const units = textUnits(word);
		if (started && used + 1 + units <= unitsPerLine) {
			used += 1 + units;
			continue;
		}
		if (started) lines += 1;
		started = true;
		if (units > unitsPerLine) {
			const pieces = chunkByUnits(graphemes(word), unitsPerLine, glyphUnits);
			lines += pieces.length - 1;
			used = textUnits(pieces[pieces.length - 1].join(''));
		} else used = units;
	}
	return lines;
}

export function headerText(header: string | undefined, tokens: string | undefined): string | undefined {
	const parts = [header, tokens].filter((part): part is string => !!part);
	return parts.length > 0 ? parts.join('  ') : undefined;
}

function measureWithCommand(text: string, metrics: BubbleMetrics, advance: number, options: MeasureOptions): Box & { commandLines: number } {
	const pieces = metrics.lineBreaks ? splitTextLines(text) : [text];
	// A loop, not a spread: an ask's text may hold more lines than a call takes arguments.
	const widest = pieces.reduce((most, piece) => Math.max(most, textUnits(piece)), 0);
	const natural = Math.ceil(advance * widest - SLACK) + 2 * metrics.padX;
	const perLine = charsPerLine(metrics, advance);
	const lines =
		natural <= metrics.maxWidth && pieces.length === 1
			? 1
			: Math.min(metrics.maxLines ?? DEFAULT_MAX_LINES, Math.max(2, countLines(text, perLine, metrics.lineBreaks)));
	const sideWidth = (side: string | undefined, size: number) =>
		side ? Math.ceil((textUnits(side) * advance * size) / metrics.fontSize - SLACK) + 2 * metrics.padX : 0;
	const header = headerText(options.header, options.tokens);
	const { command, stats } = options;
	const commandLines = command ? Math.min(options.commandLines ?? 1, countLines(command, commandCharsPerLine(metrics, advance))) : 0;
	const width = Math.min(
		Math.max(natural, sideWidth(header, HEADER_FONT), sideWidth(stats, TALLY_FONT), sideWidth(command, COMMAND_FONT)),
		metrics.maxWidth,
	);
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

// The average advance of the pages' monospace font at a size, or undefined without a canvas.
export function measureAdvance(fontSize: number): number | undefined {
	if (typeof document === 'undefined') return undefined;
	const context = document.createElement('canvas').getContext('2d');
	if (!context) return undefined;
	const family = getComputedStyle(document.documentElement).getPropertyValue('--glimmets-mono').trim() || 'monospace';
	context.font = `500 ${fontSize}px ${family}`;
	return context.measureText(ADVANCE_SAMPLE).width / ADVANCE_SAMPLE.length;
}
