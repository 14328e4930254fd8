import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { glimmetView } from '$lib/view-fixtures';
import type { Rect } from '$lib/types';
import {
	createExtentSender,
	createHitBoxSender,
	createPressGuard,
	glimmetMenuItems,
	hitBoxesDiffer,
	hitBoxRects,
	hopHeading,
	shelfExtent,
	type Timers,
} from './pointer';

const fakeTimers: Timers = {
	now: () => Date.now(),
	set: (callback, ms) => setTimeout(callback, ms) as unknown as number,
	clear: (handle) => clearTimeout(handle),
};

beforeEach(() => {
	vi.useFakeTimers();
	vi.setSystemTime(100_000);
});
afterEach(() => {
	vi.useRealTimers();
});

const rect = (x: number): Rect => ({ x, y: 270, width: 72, height: 70 });

describe('hitBoxRects', () => {
	const input = {
		viewportWidth: 1440,
		viewportHeight: 340,
		holding: false,
		asks: [{ left: 400, bottom: 90, width: 300, height: 120.6 }],
		glimmets: [{ left: 100.4, width: 72 }],
		bubbles: [{ left: 50, bottom: 82.5, width: 120.2, height: 40 }],
		subagents: [{ left: 200.6, width: 36, height: 35 }],
	};

	// The core keeps only so many boxes: the panels that answer asks come first, what is
	// only hovered last.
	it('reports ask panels, glimmets, clickable bubbles, then hoverable subagents, in window coordinates, rounded', () => {
		expect(hitBoxRects(input)).toEqual([
			{ x: 400, y: 129, width: 300, height: 121 },
			{ x: 100, y: 270, width: 72, height: 70 },
			{ x: 50, y: 218, width: 120, height: 40 },
			{ x: 201, y: 305, width: 36, height: 35 },
		]);
	});

	it('reports the whole window while a glimmet is carried', () => {
		expect(hitBoxRects({ ...input, holding: true })).toEqual([{ x: 0, y: 0, width: 1440, height: 340 }]);
	});
});

describe('shelfExtent', () => {
	it.each([
		['an empty shelf', 340, [], [], [], 140],
		['an empty shelf in a small room', 100, [], [], [], 100],
		['an L glimmet with the subagent chip, under the least height', 340, [{ width: 90, hiddenSubagents: 2 }], [], [], 140],
		['a tall subagent', 340, [], [130], [], 154],
		['a bubble springing down from higher up', 340, [], [], [{ drawnBottom: 150, placedBottom: 82, height: 40 }], 214],
		['a bubble above the room', 340, [], [], [{ drawnBottom: 300, placedBottom: 300, height: 60 }], 340],
	])('%s', (_case, room, glimmets, subagentHeights, bubbles, extent) => {
		expect(shelfExtent({ room, glimmets, subagentHeights, bubbles })).toBe(extent);
	});
});

describe('the hit-box sender', () => {
	function sender(fail = false) {
		const sent: Rect[][] = [];
		const log: string[] = [];
		const boxes = createHitBoxSender({
			timers: fakeTimers,
			send: (rects) => {
				sent.push(rects);
				return fail ? Promise.reject('no window') : Promise.resolve(null);
			},
			flushed: (_rects, forced) => log.push(forced ? 'forced' : 'flush'),
			changed: () => log.push('changed'),
		});
		return { boxes, sent, log };
	}

	it('sends the first change at once, then at most one list per 250 ms, the latest one', () => {
		const { boxes, sent } = sender();
		boxes.offer([rect(1)], false);
		expect(sent).toEqual([[rect(1)]]);
		vi.advanceTimersByTime(100);
		boxes.offer([rect(2)], false);
		boxes.offer([rect(3)], false);
		vi.advanceTimersByTime(149);
		expect(sent).toHaveLength(1);
		vi.advanceTimersByTime(1);
		expect(sent).toEqual([[rect(1)], [rect(3)]]);
	});

	it('sends nothing for a list equal to the last one sent', () => {
		const { boxes, sent, log } = sender();
		boxes.offer([rect(1)], false);
		vi.advanceTimersByTime(300);
		boxes.offer([rect(1)], false);
		expect(sent).toHaveLength(1);
		expect(log).toEqual(['flush', 'changed', 'flush']);
	});

	it('sends the whole window of a drag at once, and the next list after the gap', () => {
		const { boxes, sent, log } = sender();
		boxes.offer([rect(1)], false);
		vi.advanceTimersByTime(10);
		boxes.offer([{ x: 0, y: 0, width: 1440, height: 340 }], true);
		expect(sent).toHaveLength(2);
		vi.advanceTimersByTime(10);
		boxes.offer([rect(5)], false);
		vi.advanceTimersByTime(239);
		expect(sent).toHaveLength(2);
		vi.advanceTimersByTime(1);
		expect(sent[2]).toEqual([rect(5)]);
		expect(log.filter((entry) => entry !== 'changed')).toEqual(['flush', 'forced', 'flush']);
	});

	it('retries a failed list with the next flush, even unchanged', async () => {
		const { boxes, sent } = sender(true);
		boxes.offer([rect(1)], false);
		await vi.advanceTimersByTimeAsync(300);
		boxes.offer([rect(1)], false);
		expect(sent).toHaveLength(2);
	});

	it('sends nothing once cancelled', () => {
		const { boxes, sent } = sender();
		boxes.offer([rect(1)], false);
		boxes.offer([rect(2)], false);
		boxes.cancel();
		vi.advanceTimersByTime(1000);
		expect(sent).toHaveLength(1);
	});
});

describe('hitBoxesDiffer', () => {
	it.each([
		['the same boxes in another order', [rect(1), rect(100)], [rect(100), rect(1)], false],
		['within 6 px', [rect(1)], [{ x: 7, y: 264, width: 78, height: 64 }], false],
		['7 px off', [rect(1)], [rect(8)], true],
		['another count', [rect(1)], [rect(1), rect(1)], true],
	])('%s: %s', (_case, flushed, measured, differ) => {
		expect(hitBoxesDiffer(flushed, measured)).toBe(differ);
	});
});

describe('the extent sender', () => {
	function extent() {
		const sent: number[] = [];
		return { holder: createExtentSender(fakeTimers, (height) => sent.push(height)), sent };
	}

	it('grows at once and shrinks 1500 ms after the height was last set, to the latest wanted', () => {
		const { holder, sent } = extent();
		holder.hold(140);
		holder.hold(220);
		expect(sent).toEqual([140, 220]);
		vi.advanceTimersByTime(1000);
		holder.hold(180);
		holder.hold(160);
		vi.advanceTimersByTime(499);
		expect(sent).toEqual([140, 220]);
		vi.advanceTimersByTime(1);
		expect(sent).toEqual([140, 220, 160]);
	});

	it('restarts the wait when the height is set again at or above the record', () => {
		const { holder, sent } = extent();
		holder.hold(220);
		vi.advanceTimersByTime(1000);
		holder.hold(220);
		holder.hold(140);
		vi.advanceTimersByTime(1499);
		expect(sent).toEqual([220]);
		vi.advanceTimersByTime(1);
		expect(sent).toEqual([220, 140]);
	});

	it('drops a pending shrink when the bubble comes back', () => {
		const { holder, sent } = extent();
		holder.hold(220);
		holder.hold(140);
		holder.hold(220);
		vi.advanceTimersByTime(5000);
		expect(sent).toEqual([220]);
	});
});

describe('the press guard', () => {
	it.each([
		['a panel that stood 400 ms', [['sig', 100, 82, 0]], 'sig', 400, true],
		['a panel that just arrived', [['sig', 100, 82, 0]], 'sig', 399, false],
		['a panel whose question changed', [['sig', 100, 82, 0], ['sig2', 100, 82, 300]], 'sig2', 600, false],
		['a press for an older question', [['sig', 100, 82, 0], ['sig2', 100, 82, 300]], 'sig', 1000, false],
		['a panel that moved 5 px', [['sig', 100, 82, 0], ['sig', 100, 87, 300]], 'sig', 600, false],
		['a panel that moved 4 px', [['sig', 100, 82, 0], ['sig', 104, 86, 300]], 'sig', 400, true],
		// Each step within 4 px of the last, but the panel is still on its way.
		['a panel sliding 3 px a frame', [['sig', 100, 82, 0], ['sig', 100, 85, 100], ['sig', 100, 88, 200], ['sig', 100, 91, 300]], 'sig', 500, false],
		['a panel that slid and stood 400 ms', [['sig', 100, 82, 0], ['sig', 100, 85, 100], ['sig', 100, 88, 200], ['sig', 100, 89, 300]], 'sig', 600, true],
		['a panel never shown', [], 'sig', 1000, false],
	] as const)('accepts a press on %s: %s', (_case, shows, signature, at, accepted) => {
		const guard = createPressGuard();
		for (const [sig, left, bottom, now] of shows) guard.show('a', sig, { left, bottom }, now);
		expect(guard.accepts('a', signature, at)).toBe(accepted);
	});

	it('waits again when the panel swaps its face for the review face, or back', () => {
		const guard = createPressGuard();
		guard.show('a', 'sig', { left: 100, bottom: 82 }, 0);
		guard.restart('a', 500);
		guard.show('a', 'sig', { left: 100, bottom: 82 }, 600);
		expect(guard.accepts('a', 'sig', 899)).toBe(false);
		expect(guard.accepts('a', 'sig', 900)).toBe(true);
	});

	it('forgets panels of glimmets that no longer ask', () => {
		const guard = createPressGuard();
		guard.show('a', 'sig', { left: 0, bottom: 0 }, 0);
		guard.keep(new Set(['b']));
		guard.show('a', 'sig', { left: 0, bottom: 0 }, 500);
		expect(guard.accepts('a', 'sig', 800)).toBe(false);
	});
});

describe('clicks and the context menu', () => {
	it.each([
		['in the right half', 140, 0.9, -1],
		['in the left half', 120, 0.1, 1],
		['from the keyboard, at random', undefined, 0.2, -1],
		['from the keyboard, the other way', undefined, 0.7, 1],
	])('a click %s hops %s', (_case, pointerX, random, heading) => {
		expect(hopHeading(pointerX, 100, 72, random)).toBe(heading);
	});

	it('names the session and its process, then offers Dismiss', () => {
		const texts = (items: ReturnType<typeof glimmetMenuItems>) => items.map((item) => ('text' in item ? `${item.text}${item.enabled ? '' : ' (off)'}` : '—'));
		expect(texts(glimmetMenuItems(glimmetView({ sessionId: 'abc', project: '', claudePid: null })))).toEqual([
			'Session abc (off)',
			'/home/u/work/shelf (off)',
			'Setup /home/u/.claude (off)',
			'PID unknown (off)',
			'—',
			'Dismiss',
		]);
		expect(texts(glimmetMenuItems(glimmetView({ project: 'shelf', claudePid: 4242 })))[0]).toBe('shelf (off)');
		expect(texts(glimmetMenuItems(glimmetView({ claudePid: 4242 })))[3]).toBe('PID 4242 (off)');
		// Folders read left to right whatever their names; no override turns a text.
		const named = glimmetView({ project: 'a\u202eb', cwd: '/home/u/פרויקט', configDir: '/home/u/.claude\u2067' });
		expect(texts(glimmetMenuItems(named)).slice(0, 3)).toEqual([
			'a\ufffdb (off)',
			'\u2066/home/u/פרויקט\u2069 (off)',
			'Setup /home/u/.claude\ufffd (off)',
		]);
	});
});
