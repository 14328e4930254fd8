// The colour picker's rules, apart from the page: what a pointer position, a key or a typed
// code does to the colour, and the commit that waits for a pause.
import { hexToHsv, hsvToHex, normalizeHex, type Hsv } from '$lib/colors';

export const FALLBACK_COLOUR = '#D97757';
// The strip never reaches 360, which would read as red again at the other end.
export const HUE_MAX = 359.9;
// Arrow-key steps: fine by default, coarse with Shift.
export const SQUARE_STEP = 0.02;
export const SQUARE_SHIFT_STEP = 0.1;
export const HUE_STEP = 2;
export const HUE_SHIFT_STEP = 15;
// Keys and typing commit once the user pauses this long, so a burst saves once.
export const COMMIT_DELAY_MS = 400;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export interface PickerState {
	hsv: Hsv;
	colour: string;
	hexText: string;
	dragging: boolean;
	// The last colour the owner passed in.
	lastSeen: string;
}

export function startPicker(value: string): PickerState {
	const colour = normalizeHex(value) ?? FALLBACK_COLOUR;
	return { hsv: hexToHsv(colour), colour, hexText: colour, dragging: false, lastSeen: colour };
}

// A new value from the owner. The picker's own commit coming back changes nothing, and an
// outside change during a drag does not move the thumbs under the pointer.
export function receiveValue(state: PickerState, value: string): PickerState {
	const colour = normalizeHex(value);
	if (!colour || colour === state.lastSeen) return state;
	if (state.dragging || colour === state.colour) return { ...state, lastSeen: colour };
	return { ...state, lastSeen: colour, hsv: hexToHsv(colour), colour, hexText: colour };
}

export function applyHsv(state: PickerState, hsv: Hsv): PickerState {
	const colour = hsvToHex(hsv.h, hsv.s, hsv.v);
	return { ...state, hsv, colour, hexText: colour };
}

export interface Box {
	left: number;
	top: number;
	width: number;
	height: number;
}

export function squarePoint(hsv: Hsv, box: Box, x: number, y: number): Hsv {
	return { h: hsv.h, s: clamp((x - box.left) / box.width, 0, 1), v: 1 - clamp((y - box.top) / box.height, 0, 1) };
}

export function huePoint(hsv: Hsv, box: Box, x: number): Hsv {
	return { ...hsv, h: Math.min(HUE_MAX, 360 * clamp((x - box.left) / box.width, 0, 1)) };
}

// The new triple for a key on the square, or undefined for a key the square does not take.
export function squareKey(hsv: Hsv, key: string, shift: boolean): Hsv | undefined {
	const step = shift ? SQUARE_SHIFT_STEP : SQUARE_STEP;
	const moves: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] };
	const move = moves[key];
	if (!move) return undefined;
	return { h: hsv.h, s: clamp(hsv.s + move[0], 0, 1), v: clamp(hsv.v + move[1], 0, 1) };
}

export function hueKey(hsv: Hsv, key: string, shift: boolean): Hsv | undefined {
	const step = shift ? HUE_SHIFT_STEP : HUE_STEP;
	const moves: Record<string, number> = { ArrowLeft: -step, ArrowDown: -step, ArrowRight: step, ArrowUp: step };
	const move = moves[key];
	if (move === undefined) return undefined;
	return { ...hsv, h: clamp(hsv.h + move, 0, HUE_MAX) };
}

// While typing, only a whole six-digit code counts; three digits wait for the end of the entry.
const TYPED_HEX = /^#?[0-9a-fA-F]{6}$/;

export function typedColour(text: string): string | undefined {
	const trimmed = text.trim();
	return TYPED_HEX.test(trimmed) ? normalizeHex(trimmed) : undefined;
}

export interface Timers {
	set(run: () => void, ms: number): unknown;
	clear(handle: unknown): void;
}

// One pending call at a time: each schedule restarts the wait and replaces what will run, so
// only the last of a burst runs, once, on time or at a flush.
export class DelayedCall {
	#timers: Timers;
	#delay: number;
	#handle: unknown;
	#pending: (() => void) | undefined;

	constructor(timers: Timers, delay: number) {
		this.#timers = timers;
		this.#delay = delay;
	}

	schedule(run: () => void): void {
		if (this.#pending) this.#timers.clear(this.#handle);
		this.#pending = run;
		this.#handle = this.#timers.set(() => this.flush(), this.#delay);
	}

	flush(): void {
		const pending = this.#pending;
		if (!pending) return;
		this.#pending = undefined;
		this.#timers.clear(this.#handle);
		pending();
	}
}

export const BROWSER_TIMERS: Timers = { set: (run, ms) => setTimeout(run, ms), clear: (handle) => clearTimeout(handle as number) };
