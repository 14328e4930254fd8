// Which frame of a character's art a sprite shows. Pure: every operation takes a state and
// answers a new one; the pages keep the states (playbackFor).
import { DEFAULT_CHARACTER, hasNativeMood, moodsOf, type Animation, type Frame, type Letter, type Mood } from './sprites';

export interface Playback {
	animation: number;
	position: number;
	loop: number;
}

export interface PlaybackEntry {
	mood: Mood;
	// As the appearance names it, unresolved, so a changed name starts afresh.
	character: string;
	frame: number;
	state: Playback;
	naps: number;
}

export interface PixelRun {
	x: number;
	y: number;
	width: number;
	pixel: Letter;
}

// 60 s at the overlay's usual 100 ms frames: a page that was paused catches up in one bounded step.
export const MAX_ADVANCE = 600;
export const PLAY_ONCE_MOODS: ReadonlySet<Mood> = new Set<Mood>(['sleep']);

const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;

// FNV-1a over UTF-16 code units, as a number in [0, 1): the same on every page and every run.
export function unitHash(text: string): number {
	let h = FNV_OFFSET;
	for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), FNV_PRIME);
	return (h >>> 0) / 4294967296;
}

function animationsOf(mood: Mood, character: string): readonly Animation[] {
	return moodsOf(character)[mood];
}

export function isWorkLike(mood: Mood, character: string = DEFAULT_CHARACTER): boolean {
	const table = moodsOf(character);
	return table[mood] === table.work;
}

export function pickAnimation(mood: Mood, loop: number, seed: string, character: string = DEFAULT_CHARACTER, naps = 0): number {
	const count = animationsOf(mood, character).length;
	if (count === 1) return 0;
	// Sleep moves on by one animation per nap; work keeps one animation per waking stretch.
	if (mood === 'sleep') return (Math.floor(unitHash(`${seed}:sleep`) * count) + naps) % count;
	if (isWorkLike(mood, character)) return Math.floor(unitHash(`walk:${naps}:${seed}`) * count) % count;
	return Math.floor(unitHash(`${seed}:${mood}:${loop}`) * count) % count;
}

export function countNaps(previous: Mood | undefined, mood: Mood, naps: number): number {
	return mood === 'sleep' && previous !== 'sleep' ? naps + 1 : naps;
}

export function newPlayback(mood: Mood, seed: string, character: string = DEFAULT_CHARACTER, naps = 0): Playback {
	return { animation: pickAnimation(mood, 0, seed, character, naps), position: 0, loop: 0 };
}

function shownAnimation(animations: readonly Animation[], index: number): Animation {
	return animations[index] ?? animations[0];
}

export function advancePlayback(mood: Mood, seed: string, playback: Playback, frames: number, character: string = DEFAULT_CHARACTER): Playback {
	const steps = Math.min(MAX_ADVANCE, Math.max(0, frames));
	const animations = animationsOf(mood, character);
	let { animation, position, loop } = playback;
	if (PLAY_ONCE_MOODS.has(mood)) {
		const last = shownAnimation(animations, animation).length - 1;
		return { animation, position: Math.min(position + steps, last), loop };
	}
	const workLike = isWorkLike(mood, character);
	for (let i = 0; i < steps; i++) {
		position += 1;
		if (position >= shownAnimation(animations, animation).length) {
			loop += 1;
			if (!workLike) animation = pickAnimation(mood, loop, seed, character);
			position = 0;
		}
	}
	return { animation, position, loop };
}

export function currentFrame(mood: Mood, playback: Playback, character: string = DEFAULT_CHARACTER): Frame {
	const animation = shownAnimation(animationsOf(mood, character), playback.animation);
	return animation[playback.position] ?? animation[animation.length - 1];
}

// Mirrored frames are kept, so a left-facing sprite allocates nothing per frame.
const mirrored = new WeakMap<Frame, Frame>();

function mirror(frame: Frame): Frame {
	let flipped = mirrored.get(frame);
	if (!flipped) {
		flipped = frame.map((row) => [...row].reverse().join(''));
		mirrored.set(frame, flipped);
	}
	return flipped;
}

// Work and the derived moods turn with the sprite; a character's own sleep and alert art is
// drawn for the viewer and stays as drawn.
export function facingFrame(frame: Frame, mood: Mood, facing: number, character: string = DEFAULT_CHARACTER): Frame {
	if (facing >= 0) return frame;
	return mood === 'work' || !hasNativeMood(character, mood) ? mirror(frame) : frame;
}

// The frame a sprite shows: its playback's or, without one, the first frame of the animation
// its seed picks; turned the way it faces.
export function shownFrame(mood: Mood, character: string, playback: Playback | undefined, seed: string, facing: number): Frame {
	const state = playback ?? newPlayback(mood, seed, character);
	return facingFrame(currentFrame(mood, state, character), mood, facing, character);
}

const runsOf = new WeakMap<Frame, readonly PixelRun[]>();

// One rectangle per run of equal letters, in reading order: far fewer than one per pixel.
export function frameRects(frame: Frame): readonly PixelRun[] {
	let runs = runsOf.get(frame);
	if (runs) return runs;
	const found: PixelRun[] = [];
	frame.forEach((row, y) => {
		let x = 0;
		while (x < row.length) {
			const letter = row[x];
			let end = x + 1;
			while (end < row.length && row[end] === letter) end++;
			if (letter !== '.') found.push({ x, y, width: end - x, pixel: letter as Letter });
			x = end;
		}
	});
	runs = found;
	runsOf.set(frame, runs);
	return runs;
}

export function playedOut(mood: Mood, playback: Playback, character: string = DEFAULT_CHARACTER): boolean {
	if (!PLAY_ONCE_MOODS.has(mood)) return false;
	return playback.position >= shownAnimation(animationsOf(mood, character), playback.animation).length - 1;
}

export function moodAnimates(mood: Mood, character: string = DEFAULT_CHARACTER): boolean {
	return animationsOf(mood, character).some((animation) => animation.length > 1);
}

// Whether a sprite has frames still to show: its mood has more than one, and a play-once mood
// has not reached its last.
export function stillAnimates(mood: Mood, playback: Playback, character: string = DEFAULT_CHARACTER): boolean {
	return moodAnimates(mood, character) && !playedOut(mood, playback, character);
}

// The one way the pages drive sprites: a table of entries by sprite key (the key is also the
// seed) and a frame counter that grows by one per frame.
export function playbackFor(entries: Map<string, PlaybackEntry>, key: string, mood: Mood, frame: number, character: string = DEFAULT_CHARACTER): Playback {
	const entry = entries.get(key);
	if (!entry || entry.mood !== mood || entry.character !== character) {
		const naps = countNaps(entry?.mood, mood, entry?.naps ?? 0);
		const state = newPlayback(mood, key, character, naps);
		entries.set(key, { mood, character, frame, state, naps });
		return state;
	}
	if (frame !== entry.frame) {
		entry.state = advancePlayback(mood, key, entry.state, frame - entry.frame, character);
		entry.frame = frame;
	}
	return entry.state;
}
