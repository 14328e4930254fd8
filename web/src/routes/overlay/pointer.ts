// The page's side of the click-through contract: which rectangles take the pointer, how often
// the core hears about them, how tall the window asks to be, and the guard that keeps a press
// on a panel that just arrived or moved from answering by accident.
import { isolate, showControls } from '$lib/bidi';
import type { NativeMenuItem } from '$lib/core';
import { spriteHeight } from '$lib/sizes';
import type { GlimmetView, Rect } from '$lib/types';
import { glimmetTop } from './layout';

// The core hears at most one changed list per this many ms, outside drags.
export const HIT_BOX_GAP_MS = 250;
// A bubble that comes and goes does not make the window jump: shrinking waits this long.
export const SHRINK_DELAY_MS = 1500;
// The core lets the pointer in this far around each rectangle, so the bench tolerates as much.
export const HIT_BOX_SLACK = 6;
// The shelf never asks for less than its row and a little air above the tallest glimmet.
const LEAST_CONTENT = 116;
const HEADROOM = 24;
// A panel must have stood this long as drawn, unchanged and within PRESS_STILL_PX of where it stood.
export const PRESS_SETTLE_MS = 400;
const PRESS_STILL_PX = 4;

interface BubbleBox {
	left: number;
	bottom: number;
	width: number;
	height: number;
}

export interface HitBoxInput {
	viewportWidth: number;
	viewportHeight: number;
	holding: boolean;
	// Each placed ask panel, at its drawn bottom.
	asks: BubbleBox[];
	// Shelf x and width of each drawn glimmet that takes the pointer (with a look, not leaving).
	glimmets: { left: number; width: number }[];
	// Each clickable glimmet bubble, at its drawn bottom.
	bubbles: BubbleBox[];
	// Shelf x of each hoverable subagent (its glimmet has "bubblesOnHover").
	subagents: { left: number; width: number; height: number }[];
}

// The core keeps a bounded number of boxes, so the list runs from what must take clicks most
// (the panels that answer asks) to what is only hovered.
export function hitBoxRects(input: HitBoxInput): Rect[] {
	const { viewportWidth: vw, viewportHeight: vh } = input;
	const bubble = ({ left, bottom, width, height }: BubbleBox) => ({ x: left, y: vh - bottom - height, width, height });
	const rects: Rect[] = input.holding
		? [{ x: 0, y: 0, width: vw, height: vh }]
		: [
				...input.asks.map(bubble),
				...input.glimmets.map(({ left, width }) => {
					const height = spriteHeight(width);
					return { x: left, y: vh - height, width, height };
				}),
				...input.bubbles.map(bubble),
				...input.subagents.map(({ left, width, height }) => ({ x: left, y: vh - height, width, height })),
			];
	return rects.map(({ x, y, width, height }) => ({ x: Math.round(x), y: Math.round(y), width: Math.round(width), height: Math.round(height) }));
}

export interface ExtentInput {
	room: number;
	glimmets: { width: number; hiddenSubagents: number }[];
	subagentHeights: number[];
	bubbles: { drawnBottom: number; placedBottom: number; height: number }[];
}

export function shelfExtent({ room, glimmets, subagentHeights, bubbles }: ExtentInput): number {
	const tallest = Math.max(
		LEAST_CONTENT,
		...glimmets.map(({ width, hiddenSubagents }) => glimmetTop(spriteHeight(width), hiddenSubagents)),
		...subagentHeights,
		...bubbles.map(({ drawnBottom, placedBottom, height }) => Math.max(drawnBottom, placedBottom) + height),
	);
	return Math.min(room, Math.ceil(tallest + HEADROOM));
}

// Flushed lists the page's own elements disagree with: another count, or a rectangle with no
// element within the slack in each of x, y, width and height.
export function hitBoxesDiffer(flushed: readonly Rect[], measured: readonly Rect[]): boolean {
	if (flushed.length !== measured.length) return true;
	const near = (a: Rect, b: Rect) =>
		Math.abs(a.x - b.x) <= HIT_BOX_SLACK &&
		Math.abs(a.y - b.y) <= HIT_BOX_SLACK &&
		Math.abs(a.width - b.width) <= HIT_BOX_SLACK &&
		Math.abs(a.height - b.height) <= HIT_BOX_SLACK;
	return flushed.some((rect) => !measured.some((other) => near(rect, other)));
}

export interface Timers {
	now(): number;
	set(callback: () => void, ms: number): number;
	clear(handle: number): void;
}

export interface HitBoxSenderOptions {
	timers: Timers;
	send(rects: Rect[]): Promise<unknown>;
	// Bench counting: every flush, and every list actually sent.
	flushed?(rects: Rect[], forced: boolean): void;
	changed?(): void;
}

export interface HitBoxSender {
	offer(rects: Rect[], holding: boolean): void;
	cancel(): void;
}

export function createHitBoxSender({ timers, send, flushed, changed }: HitBoxSenderOptions): HitBoxSender {
	let pending: Rect[] | undefined;
	let timer: number | undefined;
	let lastFlush = 0;
	let lastSent = '';

	const cancel = () => {
		if (timer !== undefined) timers.clear(timer);
		timer = undefined;
	};

	const flush = (forced: boolean) => {
		cancel();
		if (!pending) return;
		const rects = pending;
		pending = undefined;
		lastFlush = timers.now();
		flushed?.(rects, forced);
		const text = JSON.stringify(rects.map(({ x, y, width, height }) => ({ x, y, width, height })));
		if (text === lastSent) return;
		lastSent = text;
		changed?.();
		send(rects).catch(() => {
			// The next flush sends again, even the same list.
			lastSent = '';
		});
	};

	return {
		offer(rects, holding) {
			pending = rects;
			if (holding) return flush(true);
			if (timer !== undefined) return;
			const since = timers.now() - lastFlush;
			const wait = since >= 0 && since < HIT_BOX_GAP_MS ? HIT_BOX_GAP_MS - since : 0;
			if (wait === 0) flush(false);
			else timer = timers.set(() => flush(false), wait);
		},
		cancel,
	};
}

export interface ExtentSender {
	hold(wanted: number): void;
	cancel(): void;
}

// Grows at once; a lower height waits until SHRINK_DELAY_MS have passed since the height was
// last set, then the latest wanted one applies.
export function createExtentSender(timers: Timers, send: (height: number) => void): ExtentSender {
	let record: { height: number; atMs: number } | undefined;
	let wanted = 0;
	let timer: number | undefined;

	const cancel = () => {
		if (timer !== undefined) timers.clear(timer);
		timer = undefined;
	};

	const run = () => {
		cancel();
		const now = timers.now();
		if (!record || wanted >= record.height || now - record.atMs >= SHRINK_DELAY_MS) {
			const old = record?.height;
			record = { height: wanted, atMs: now };
			if (wanted !== old) send(wanted);
			return;
		}
		timer = timers.set(run, SHRINK_DELAY_MS - (now - record.atMs));
	};

	return {
		hold(height) {
			wanted = height;
			run();
		},
		cancel,
	};
}

export interface PressGuard {
	show(key: string, signature: string, place: { left: number; bottom: number }, now: number): void;
	// The panel drew another face than the one measured (a review face standing in), or back.
	restart(key: string, now: number): void;
	accepts(key: string, signature: string, now: number): boolean;
	keep(keys: ReadonlySet<string>): void;
}

// Each entry holds where the panel stood when its wait began: measured against the last
// placement instead, a panel sliding a few pixels a frame would never count as moving.
export function createPressGuard(): PressGuard {
	const entries = new Map<string, { signature: string; left: number; bottom: number; since: number }>();
	return {
		show(key, signature, { left, bottom }, now) {
			const entry = entries.get(key);
			const still =
				entry !== undefined &&
				entry.signature === signature &&
				Math.abs(entry.left - left) <= PRESS_STILL_PX &&
				Math.abs(entry.bottom - bottom) <= PRESS_STILL_PX;
			if (!still) entries.set(key, { signature, left, bottom, since: now });
		},
		restart(key, now) {
			const entry = entries.get(key);
			if (entry) entry.since = now;
		},
		accepts(key, signature, now) {
			const entry = entries.get(key);
			return entry !== undefined && entry.signature === signature && now - entry.since >= PRESS_SETTLE_MS;
		},
		keep(keys) {
			for (const key of entries.keys()) if (!keys.has(key)) entries.delete(key);
		},
	};
}

// A pointer click hops away from the half clicked; a keyboard click to a random side.
export function hopHeading(pointerX: number | undefined, drawnLeft: number, drawnWidth: number, random: number): 1 | -1 {
	if (pointerX === undefined) return random < 0.5 ? -1 : 1;
	return pointerX - drawnLeft >= drawnWidth / 2 ? -1 : 1;
}

export const DISMISS_ITEM = 'dismiss';

export function glimmetMenuItems(view: GlimmetView): NativeMenuItem[] {
	const info = (id: string, text: string): NativeMenuItem => ({ id, text, enabled: false });
	return [
		info('project', view.project === '' ? `Session ${isolate(view.sessionId)}` : showControls(view.project)),
		info('cwd', isolate(view.cwd, 'ltr')),
		info('setup', `Setup ${isolate(view.configDir, 'ltr')}`),
		info('pid', view.claudePid === null ? 'PID unknown' : `PID ${view.claudePid}`),
		{ separator: true },
		{ id: DISMISS_ITEM, text: 'Dismiss', enabled: true },
	];
}
