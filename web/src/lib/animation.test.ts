import { describe, expect, it } from 'vitest';
import {
	MAX_ADVANCE,
	advancePlayback,
	countNaps,
	currentFrame,
	facingFrame,
	frameRects,
	isWorkLike,
	moodAnimates,
	newPlayback,
	pickAnimation,
	playbackFor,
	playedOut,
	unitHash,
	type Playback,
	type PlaybackEntry,
} from './animation';
import { SPRITES, moodsOf, type Mood } from './sprites';

const at = (animation: number, position: number, loop = 0): Playback => ({ animation, position, loop });

describe('unitHash', () => {
	it.each([
		['', 0x811c9dc5],
		['a', 0xe40c292c],
		['abc', 0x1a47e90b],
		// Two UTF-16 code units, not four UTF-8 bytes.
		['😀', 0xcb31c4b8],
		['session-a:pace', 0x8cad024a],
	])('%j hashes to %i / 2^32', (text, hash) => {
		expect(unitHash(text)).toBe(hash / 2 ** 32);
	});
});

describe('pickAnimation', () => {
	// Seeds whose hashes are known: g548's alert passes go 0, 1, 0; s1 walks with animation 1,
	// then 0 after its first nap; abc sleeps with animation 0 first.
	it.each([
		['alert', 0, 'g548', 'crab', 0, 0],
		['alert', 1, 'g548', 'crab', 0, 1],
		['alert', 2, 'g548', 'crab', 0, 0],
		['alert', 1, 'g548', 'crab', 5, 1],
		['work', 0, 's1', 'shiba', 0, 1],
		['work', 9, 's1', 'shiba', 0, 1],
		['work', 0, 's1', 'shiba', 1, 0],
		['sleep', 0, 'abc', 'crab', 0, 0],
		['sleep', 3, 'abc', 'crab', 1, 1],
		['sleep', 0, 'abc', 'crab', 2, 0],
		['sleep', 0, 'abc', 'bee', 1, 0],
		['work', 0, 'abc', 'crab', 0, 0],
	] as const)('%s, pass %i, seed %s, %s, naps %i: animation %i', (mood, loop, seed, character, naps, animation) => {
		expect(pickAnimation(mood, loop, seed, character, naps)).toBe(animation);
	});

	it('treats think as work exactly where the character borrows its work art', () => {
		expect(isWorkLike('think', 'shiba')).toBe(true);
		expect(isWorkLike('work', 'bee')).toBe(true);
		expect(isWorkLike('alert', 'crab')).toBe(false);
		expect(isWorkLike('idle', 'crab')).toBe(false);
	});
});

describe('countNaps', () => {
	it.each([
		[undefined, 'sleep', 0, 1],
		['work', 'sleep', 1, 2],
		['sleep', 'sleep', 1, 1],
		['sleep', 'work', 1, 1],
		[undefined, 'work', 0, 0],
	] as const)('from %s to %s with %i naps: %i', (previous, mood, naps, result) => {
		expect(countNaps(previous, mood, naps)).toBe(result);
	});
});

describe('advancePlayback', () => {
	it.each([
		['sleep', at(0, 0), 600, at(0, 13)],
		['sleep', at(0, 0), 5, at(0, 5)],
		['sleep', at(1, 2), 100_000, at(1, 6)],
		['sleep', at(0, 4), 0, at(0, 4)],
		['sleep', at(0, 4), -3, at(0, 4)],
		['work', at(0, 1), -3, at(0, 1)],
		['work', at(0, 0), 1, at(0, 1)],
		['work', at(0, 1), 1, at(0, 0, 1)],
		['work', at(0, 0), 7, at(0, 1, 3)],
		// Derived single-frame moods count passes too.
		['idle', at(0, 0), 3, at(0, 0, 3)],
		// g548's first alert pass of 10 frames, then the 22-frame one, then the 10-frame one.
		['alert', at(0, 9), 1, at(1, 0, 1)],
		['alert', at(0, 0), 10 + 22, at(0, 0, 2)],
		['alert', at(0, 0), 10 + 21, at(1, 21, 1)],
	] as const)('the crab in %s from %o by %i stands at %o', (mood, from, frames, to) => {
		expect(advancePlayback(mood, 'g548', from, frames, 'crab')).toEqual(to);
	});

	it('keeps a working shiba on one animation across passes, whatever the seed', () => {
		for (const seed of ['s1', 'abc', 'session-a']) {
			const start = newPlayback('work', seed, 'shiba');
			const later = advancePlayback('work', seed, start, 51, 'shiba');
			expect(later).toEqual({ animation: start.animation, position: 1, loop: 25 });
		}
	});

	it('applies at most 600 frames in one advance', () => {
		const start = newPlayback('alert', 'g404', 'crab');
		expect(advancePlayback('alert', 'g404', start, 1e9, 'crab')).toEqual(advancePlayback('alert', 'g404', start, MAX_ADVANCE, 'crab'));
		expect(advancePlayback('alert', 'g404', start, MAX_ADVANCE + 1, 'crab')).toEqual(advancePlayback('alert', 'g404', start, MAX_ADVANCE, 'crab'));
	});
});

describe('currentFrame and playedOut', () => {
	const [first, second] = SPRITES.crab.sleep ?? [];

	it.each([
		[at(1, 3), second[3]],
		[at(7, 2), first[2]],
		[at(1, 99), second[6]],
		[at(5, 99), first[13]],
	])('shows %o as the matching frame', (playback, frame) => {
		expect(currentFrame('sleep', playback, 'crab')).toBe(frame);
	});

	it.each([
		['sleep', at(0, 13), true],
		['sleep', at(0, 12), false],
		['sleep', at(1, 6), true],
		['sleep', at(9, 13), true],
		['work', at(0, 1), false],
		['idle', at(0, 0), false],
	] as const)('%s at %o is played out: %s', (mood, playback, out) => {
		expect(playedOut(mood, playback, 'crab')).toBe(out);
	});

	it.each([
		['work', 'crab', true],
		['think', 'bee', true],
		['alert', 'crab', true],
		['alert', 'dumbo', false],
		['idle', 'shiba', false],
		['wave', 'crab', false],
		['sleep', 'nobody', true],
	] as const)('%s of the %s animates: %s', (mood, character, animates) => {
		expect(moodAnimates(mood, character)).toBe(animates);
	});
});

describe('facingFrame', () => {
	const mirrored = (frame: readonly string[]) => frame.map((row) => [...row].reverse().join(''));

	it.each([
		['crab', 'work', true],
		['crab', 'think', true],
		['crab', 'idle', true],
		['crab', 'wave', true],
		['crab', 'alert', false],
		['crab', 'sleep', false],
		['bee', 'alert', true],
		['bee', 'sleep', false],
		['shiba', 'think', true],
	] as const)('the %s facing left in %s is mirrored: %s', (character, mood, flips) => {
		const frame = currentFrame(mood, at(0, 0), character);
		const shown = facingFrame(frame, mood, -1, character);
		expect(shown).toEqual(flips ? mirrored(frame) : frame);
		expect(facingFrame(frame, mood, 0, character)).toBe(frame);
	});

	it('mirrors a frame once and keeps it', () => {
		const frame = currentFrame('work', at(0, 0), 'dumbo');
		expect(facingFrame(frame, 'work', -1, 'dumbo')).toBe(facingFrame(frame, 'work', -1, 'dumbo'));
	});
});

describe('frameRects', () => {
	it('gives one run per stretch of equal letters, in reading order, leaving out the clear ones', () => {
		const blank = '.'.repeat(32);
		const frame = [`oobbb..${'.'.repeat(23)}oo`, blank, `${'.'.repeat(30)}Wp`, ...Array(28).fill(blank)];
		expect(frameRects(frame)).toEqual([
			{ x: 0, y: 0, width: 2, pixel: 'o' },
			{ x: 2, y: 0, width: 3, pixel: 'b' },
			{ x: 30, y: 0, width: 2, pixel: 'o' },
			{ x: 30, y: 2, width: 1, pixel: 'W' },
			{ x: 31, y: 2, width: 1, pixel: 'p' },
		]);
	});

	it('covers every drawn cell of every frame exactly once', () => {
		for (const table of ['crab', 'bee', 'dumbo', 'shiba'].map((character) => moodsOf(character))) {
			for (const frame of Object.values(table).flat(2)) {
				const cells = frameRects(frame).reduce((sum, run) => sum + run.width, 0);
				expect(cells).toBe(frame.join('').replace(/\./g, '').length);
			}
		}
	});
});

describe('playbackFor', () => {
	// A page's sprite table driven the way the overlay drives it.
	function drive(steps: [Mood, number, string?][]): { playback: Playback; entry: PlaybackEntry }[] {
		const entries = new Map<string, PlaybackEntry>();
		return steps.map(([mood, frame, character = 'crab']) => {
			const playback = playbackFor(entries, 'abc', mood, frame, character);
			return { playback, entry: { ...(entries.get('abc') as PlaybackEntry) } };
		});
	}

	// abc sleeps with animation 1 on its first nap and 0 on its second.
	it('starts each mood afresh, counts naps and advances by the frames that passed', () => {
		const seen = drive([
			['sleep', 100],
			['sleep', 104],
			['work', 200],
			['work', 203],
			['sleep', 300],
			['sleep', 300],
			['sleep', 301, 'crab'],
			['sleep', 302, 'Crab'],
		]);
		expect(seen.map(({ playback }) => playback)).toEqual([at(1, 0), at(1, 4), at(0, 0), at(0, 1, 1), at(0, 0), at(0, 0), at(0, 1), at(0, 0)]);
		expect(seen.map(({ entry }) => [entry.mood, entry.frame, entry.naps])).toEqual([
			['sleep', 100, 1],
			['sleep', 104, 1],
			['work', 200, 1],
			['work', 203, 1],
			['sleep', 300, 2],
			['sleep', 300, 2],
			['sleep', 301, 2],
			['sleep', 302, 2],
		]);
	});
});
