import { describe, expect, it } from 'vitest';
import { glimmetView, subagentView } from '$lib/view-fixtures';
import type { GlimmetSize, GlimmetView } from '$lib/types';
import { layoutSlots, leashPath, placeBubbles, stemPath, type BubbleBox } from './layout';

const sized = (count: number, size: GlimmetSize, state: GlimmetView['state'] = 'idle') =>
	Array.from({ length: count }, (_, i) => glimmetView({ sessionId: `s${i}`, state, appearance: { size } }));

describe('layoutSlots', () => {
	it.each([
		// glimmets, shelf width, slots, slot width, sizes shown, hidden, chip left
		['one M', sized(1, 'M'), 1440, 1, 1408, ['M'], 0, undefined],
		['30 M', sized(30, 'M'), 1440, 24, 56, Array(24).fill('S'), 6, 16],
		['L and M at step 1', [...sized(1, 'L'), ...sized(1, 'M')], 32 + 2 * 72, 2, 72, ['M', 'S'], 0, undefined],
		['L and M at step 2', [...sized(1, 'L'), ...sized(1, 'M')], 32 + 2 * 54, 2, 54, ['S', 'S'], 0, undefined],
		['one too wide even at S', sized(1, 'L'), 32 + 40, 1, 40, ['S'], 0, undefined],
		['nothing', [], 1440, 0, undefined, [], 0, undefined],
	])('%s', (_case, glimmets, shelfWidth, count, width, sizes, hidden, chipLeft) => {
		const layout = layoutSlots(glimmets, shelfWidth);
		expect(layout.slots).toHaveLength(count);
		expect(layout.slots.map((slot) => slot.size)).toEqual(sizes);
		if (width !== undefined) expect(new Set(layout.slots.map((slot) => slot.width))).toEqual(new Set([width]));
		expect(layout.hiddenGlimmets).toBe(hidden);
		expect(layout.chipLeft).toBe(chipLeft);
	});

	it('puts the first glimmet at the right end and gives every slot the whole row as ground', () => {
		const { slots } = layoutSlots(sized(3, 'M', 'working'), 1000);
		// usable 968, three slots of 322, row from 34 to 984
		expect(slots.map((slot) => slot.left)).toEqual([662, 340, 18]);
		for (const slot of slots) {
			expect(slot.left + slot.ground.from).toBe(18);
			expect(slot.left + slot.ground.to).toBe(984);
			expect(slot.glimmetLeft).toBe(slot.ground.from);
			expect(slot.lane.range).toBe(966 - 72);
		}
	});

	it('places one M glimmet on 1440 with its home inside the slot and standing lanes unless working', () => {
		const [slot] = layoutSlots(sized(1, 'M'), 1440).slots;
		expect(slot.left).toBe(16);
		expect(slot.ground).toEqual({ from: 0, to: 1408 });
		expect(slot.home).toBeGreaterThanOrEqual(0);
		expect(slot.home).toBeLessThanOrEqual(1336);
		expect(slot.lane.range).toBe(0);
		expect(slot.leash).toBe(0);
	});

	it('counts no gone glimmet, shown or hidden', () => {
		const glimmets = [glimmetView({ sessionId: 'a', state: 'gone' }), glimmetView({ sessionId: 'b' })];
		const layout = layoutSlots(glimmets, 400);
		expect(layout.slots.map((slot) => slot.glimmet.sessionId)).toEqual(['b']);
		expect(layout.hiddenGlimmets).toBe(0);
	});

	it('sizes subagents by model and leashes them to a fifth of the ground', () => {
		const glimmet = glimmetView({
			subagents: [subagentView({ toolUseId: 't1', family: 'opus' }), subagentView({ toolUseId: 't2', family: 'haiku', state: 'done' })],
		});
		const [slot] = layoutSlots([glimmet], 1440).slots;
		expect(slot.leash).toBe(Math.round(0.2 * 1408));
		expect(slot.subagents.map(({ width, height }) => [width, height])).toEqual([
			[72, 70],
			[36, 35],
		]);
		expect(slot.subagents[0].speed).toBeGreaterThan(26 * 1.7);
		expect(slot.subagents[1].speed).toBe(0);
		for (const sub of slot.subagents) {
			expect(sub.spawn).toBeGreaterThanOrEqual(-1);
			expect(sub.spawn).toBeLessThan(1);
		}
	});
});

const box = (key: string, ownerX: number, width = 100, height = 40, restBottom = 82): BubbleBox => ({
	key,
	ownerX,
	ownerTop: restBottom - 12,
	restBottom,
	width,
	height,
});
const place = (entries: BubbleBox[], previous = new Map<string, number>(), shelfHeight = 340, shelfWidth = 1440) =>
	placeBubbles(entries, shelfWidth, { shelfHeight, previous });

describe('placeBubbles', () => {
	it.each([
		// second owner x, where the second bubble rests
		['far apart', 700, 82],
		['side by side', 200, 82 + 40 + 6],
		['just clear with the 6 px gap', 100 + 100 + 6, 82],
		['within the 6 px gap', 100 + 100 + 5, 82 + 40 + 6],
	])('two bubbles %s', (_case, secondX, bottom) => {
		const [first, second] = place([box('a', 100), box('b', secondX)]);
		expect(first.bottom).toBe(82);
		expect(first.displaced).toBe(false);
		expect(second.bottom).toBe(bottom);
		expect(second.displaced).toBe(bottom > 82);
	});

	it('sinks a raised bubble back only when the lower place is free by 14 px sideways', () => {
		const raised = new Map([['b', 128]]);
		// 10 px clear of the first box: free for a new bubble, not for one sinking back
		expect(place([box('a', 100), box('b', 210)], raised)[1].bottom).toBe(128);
		expect(place([box('a', 100), box('b', 210)])[1].bottom).toBe(82);
		expect(place([box('a', 100), box('b', 214 + 6)], raised)[1].bottom).toBe(82);
	});

	it('keeps a box taller than the room at its rest height, and one with no free place at the ceiling', () => {
		expect(place([box('a', 100, 100, 400)])[0].bottom).toBe(82);
		const crowded = place([box('a', 100), box('b', 100), box('c', 100)], new Map(), 200);
		expect(crowded.map((bubble) => bubble.bottom)).toEqual([82, 128, 160]);
	});

	it.each([
		['left edge', 10, 16, true],
		['right edge', 1435, 1440 - 16 - 100, true],
		['centred', 300, 250, false],
	])('pins a bubble at the %s 16 px inside the window', (_case, ownerX, left, displaced) => {
		const [bubble] = place([box('a', ownerX)]);
		expect(bubble.left).toBe(left);
		expect(bubble.displaced).toBe(displaced);
	});

	it('pins a bubble wider than the window to 16', () => {
		expect(place([box('a', 50, 300)], new Map(), 340, 200)[0].left).toBe(16);
	});

	// Every candidate against every placed box, as the rule reads.
	function placeByRule(entries: BubbleBox[], previous: Map<string, number>, shelfHeight: number, shelfWidth: number) {
		const placed: { left: number; right: number; bottom: number; top: number }[] = [];
		return entries.map((entry) => {
			const left = Math.min(Math.max(entry.ownerX - entry.width / 2, 16), Math.max(16, shelfWidth - 16 - entry.width));
			const ceiling = Math.max(entry.restBottom, shelfHeight - entry.height);
			const last = previous.get(entry.key) ?? entry.restBottom;
			const candidates = [entry.restBottom, ...placed.map((b) => b.top + 6)].filter((b) => b >= entry.restBottom && b <= ceiling).sort((a, b) => a - b);
			const free = (bottom: number) => {
				const side = 6 + (bottom < last ? 8 : 0);
				return !placed.some(
					(b) => left - side < b.right && b.left < left + entry.width + side && bottom - 6 < b.top && b.bottom < bottom + entry.height + 6,
				);
			};
			const bottom = candidates.find(free) ?? ceiling;
			placed.push({ left, right: left + entry.width, bottom, top: bottom + entry.height });
			return bottom;
		});
	}

	it('places a crowded shelf of hundreds exactly as trying every candidate against every box does', () => {
		let seed = 7;
		const random = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
		for (let round = 0; round < 20; round++) {
			const entries = Array.from({ length: 40 + round * 12 }, (_, i) =>
				box(`k${i}`, random() * 1500 - 30, 60 + Math.floor(random() * 140), 20 + random() * 50, 47 + Math.floor(random() * 60)),
			);
			const previous = new Map(entries.filter(() => random() < 0.5).map((entry) => [entry.key, 40 + random() * 250]));
			const height = 200 + round * 10;
			expect(place(entries, previous, height).map((bubble) => bubble.bottom)).toEqual(placeByRule(entries, previous, height, 1440));
		}
	});
});

describe('paths', () => {
	it('draws a stem from inside the bubble down to its owner', () => {
		expect(stemPath(340, { left: 16, drawnBottom: 128, ownerX: 10, ownerTop: 70 }, 100)).toBe('M24.0 212.0 Q24.0 241.0 10.0 270.0');
	});

	it('draws one sagging curve per subagent, never below the floor', () => {
		const path = leashPath(100, 72, [
			{ x: 300, width: 54, height: 52 },
			{ x: 120, width: 36, height: 35 },
		]);
		const curves = path.split(' M');
		expect(curves).toHaveLength(2);
		expect(curves[0]).toBe('M136.0 105.0 Q231.5 138.0 327.0 114.0');
		expect(path).toContain('Q137.0 124.8 138.0 122.5');
	});
});
