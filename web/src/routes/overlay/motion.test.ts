import { describe, expect, it } from 'vitest';
import {
	canHop,
	holdLane,
	hopAt,
	laneAt,
	laneHeading,
	moveGrab,
	overlapFlags,
	patrolLane,
	placeOnGround,
	planHop,
	rephaseLane,
	roamStep,
	settleValue,
	springStep,
	startGrab,
	turnLane,
	bubbleTurn,
	type Ground,
	type Spring,
} from './motion';

describe('lanes', () => {
	it.each([
		[0, 1600],
		[10, 1600],
		[20.8, 1600],
		[260, 20000],
	])('a lane of range %s lasts %s ms per round trip', (range, period) => {
		expect(patrolLane(range, 'x').periodMs).toBeCloseTo(period);
	});

	it('stands at 0 heading right for range 0', () => {
		const lane = patrolLane(0, 'x');
		expect([laneAt(lane, 1234), laneHeading(lane, 1234)]).toEqual([0, 1]);
	});

	it('sweeps [0, range] with a mean speed of 26 px/s', () => {
		const lane = patrolLane(260, 'seed');
		let travelled = 0;
		let previous = laneAt(lane, 0);
		for (let t = 10; t <= lane.periodMs; t += 10) {
			const now = laneAt(lane, t);
			expect(now).toBeGreaterThanOrEqual(0);
			expect(now).toBeLessThanOrEqual(260);
			travelled += Math.abs(now - previous);
			previous = now;
		}
		expect(travelled / (lane.periodMs / 1000)).toBeCloseTo(26, 0);
	});

	it.each([
		[0, 1],
		[50, 1],
		[50, -1],
		[100, -1],
		[130, -1],
	])('rephased to %s heading %s is there, moving that way', (position, heading) => {
		const lane = rephaseLane(patrolLane(100, 'seed'), 5000, position, heading);
		expect(laneAt(lane, 5000)).toBeCloseTo(Math.min(position, 100), 6);
		const later = laneAt(lane, 5050) - laneAt(lane, 5000);
		expect(Math.sign(later)).toBe(heading);
	});

	it('holds a standing glimmet where it is, at home on its first view', () => {
		const stand = patrolLane(0, 'a');
		expect(holdLane(undefined, stand, -300, 0, 40)).toMatchObject({ offset: 340, jump: 0, held: { at: 40 } });
		const held = { spec: stand, origin: -300, at: 77 };
		expect(holdLane(held, stand, -200, 0, 40)).toMatchObject({ offset: 277, held: { at: 77 } });
	});

	it('starts a patrol from home and walks on from a standing place heading right', () => {
		const lane = patrolLane(500, 'a');
		const first = holdLane(undefined, lane, -100, 1000, 150);
		expect(first.offset).toBeCloseTo(250);
		expect(first.jump).toBe(0);
		const standing = { spec: patrolLane(0, 'a'), origin: -100, at: 150 };
		const resumed = holdLane(standing, lane, -100, 1000, 0);
		expect(resumed.offset).toBeCloseTo(250);
		expect(holdLane(resumed.held, lane, -100, 1100, 0).offset).toBeGreaterThan(250);
	});

	it('keeps a walker where it stood when its slot changes, jumping only from outside the new lane', () => {
		const old = holdLane(undefined, patrolLane(800, 'a'), -200, 0, 300).held;
		// the same screen place seen from a slot 100 px further right
		const moved = { ...old, at: old.at - 100 };
		const inside = holdLane(moved, patrolLane(700, 'a'), -300, 0, 0);
		expect(inside.jump).toBe(0);
		expect(inside.held.at).toBeCloseTo(moved.at);
		const outside = holdLane({ ...moved, at: 500 }, patrolLane(300, 'a'), -300, 0, 0);
		expect(outside.held.at).toBe(0);
		expect(outside.jump).toBe(500);
	});

	it('turns a walker in place and leaves a standing hold alone', () => {
		const held = holdLane(undefined, patrolLane(400, 'a'), 0, 0, 200).held;
		const turned = turnLane(held, -1, 3000);
		expect(turned.at).toBeCloseTo(held.origin + laneAt(held.spec, 3000));
		expect(laneHeading(turned.spec, 3000)).toBe(-1);
		const standing = { spec: patrolLane(0, 'a'), origin: 0, at: 5 };
		expect(turnLane(standing, -1, 3000)).toBe(standing);
	});

	it('turns on each new bubble text only, to a direction fixed by the id and text', () => {
		expect(bubbleTurn('a', undefined, 'Read x', true)).toBeUndefined();
		expect(bubbleTurn('a', 'Read x', 'Read x', false)).toBeUndefined();
		expect(bubbleTurn('a', 'Read x', null, false)).toBeUndefined();
		const turn = bubbleTurn('a', null, 'Edit y', false);
		expect(turn === 1 || turn === -1).toBe(true);
		expect(bubbleTurn('a', 'other', 'Edit y', false)).toBe(turn);
	});
});

describe('overlapFlags', () => {
	it.each([
		['two walkers over each other: the later one hurries', [[0, 72, true], [50, 72, true]], [false, true]],
		['a walker over a standing glimmet', [[0, 72, false], [50, 72, true]], [false, true]],
		['a walker before a standing one hurries too', [[50, 72, true], [0, 72, false]], [true, false]],
		['touching edges', [[0, 72, true], [72, 72, true]], [false, false]],
		['two standing', [[0, 72, false], [10, 72, false]], [false, false]],
	] as const)('%s', (_case, extents, flags) => {
		expect(overlapFlags(extents.map(([left, width, walking]) => ({ left, width, walking })))).toEqual(flags);
	});
});

describe('hops', () => {
	it.each([
		['working', 'work', true],
		['done', 'alert', false],
		['done', 'sleep', true],
		['leaving', 'wave', false],
		['gone', 'idle', false],
	])('%s with the %s look may hop: %s', (state, mood, may) => {
		expect(canHop(state, mood)).toBe(may);
	});

	const wide = { from: -500, to: 500 };
	it.each([
		['right, with room', wide, 0, 1, 0, 144],
		['left, with room', wide, 0, -1, 0.5, -216],
		['right near the right end turns back', wide, 400, 1, 0, 400 - 144],
		['left near the left end turns back', wide, -480, -1, 0, -480 + 144],
		['right, short of room but with less behind, is clamped', { from: 0, to: 200 }, 60, 1, 0, 128],
	])('%s', (_case, ground, x, heading, random, to) => {
		const hop = planHop(x, 72, ground, heading, random, 1000, false);
		expect(hop.to).toBeCloseTo(to);
		expect(hop.moveMs).toBeCloseTo((Math.abs(to - x) * 1000) / 130);
	});

	it('stays on the ground, waits 500 ms after sleep, and eases from start to end', () => {
		const hop = planHop(0, 72, { from: 0, to: 72 }, 1, 0.3, 1000, true);
		expect([hop.to, hop.wakeMs, hop.moveMs]).toEqual([0, 500, 0]);
		expect(hopAt(hop, 1499).phase).toBe('wake');
		expect(hopAt(hop, 1500).phase).toBe('done');

		const move = planHop(0, 72, { from: 0, to: 1000 }, 1, 0, 0, false);
		expect(hopAt(move, 0)).toEqual({ x: 0, phase: 'move' });
		expect(hopAt(move, move.moveMs / 2).x).toBeCloseTo(72);
		expect(hopAt(move, move.moveMs / 4).x).toBeCloseTo(144 * 0.0625);
		expect(hopAt(move, move.moveMs)).toEqual({ x: 144, phase: 'done' });
	});
});

describe('placeOnGround', () => {
	// A ground of 400 px for glimmets 72 px wide: places from 0 to 328.
	const ground = { from: 0, to: 400 };
	const at = (left: number, width = 72) => ({ left, width });
	it.each<[string, number, { left: number; width: number }[], number, Ground?]>([
		['nothing in the way: the near end of the ground', 900, [], 328],
		['from beyond the left end', -300, [], 0],
		['beside the one standing at the end', 900, [at(328)], 256],
		['past a row of them, into the first free place', 900, [at(328), at(250), at(170, 54)], 98],
		['clear of one that stands near the end', 900, [at(300)], 228],
		// 36 px gaps: between two neighbours, rather than on the one at the end
		['the place that overlaps least when none is free', 900, [at(0), at(108), at(216), at(324)], 288],
		['a ground narrower than the glimmet: its left end', 900, [], 0, { from: 0, to: 60 }],
	])('%s', (_case, x, others, place, on = ground) => {
		expect(placeOnGround(x, 72, on, others)).toBe(place);
	});
});

describe('drag', () => {
	const ground = { from: 0, to: 1000 };
	it('lifts at 4 px, not at 3, and stays lifted when the pointer comes back', () => {
		const grab = startGrab('a', 1, 200, 180);
		expect(moveGrab(grab, 203, ground, 72)).toBe(grab);
		const lifted = moveGrab(grab, 196, ground, 72);
		expect(lifted).toMatchObject({ lifted: true, left: 176, heading: -1 });
		expect(moveGrab(lifted, 200, ground, 72)).toMatchObject({ lifted: true, left: 180, heading: 1 });
		expect(moveGrab(lifted, 196, ground, 72).heading).toBe(-1);
	});

	it('keeps the glimmet on the ground and its heading when it does not move', () => {
		const lifted = moveGrab(startGrab('a', 1, 900, 880), 990, ground, 72);
		expect(lifted.left).toBe(928);
		expect(moveGrab(lifted, 1200, ground, 72)).toMatchObject({ left: 928, heading: 1 });
	});
});

describe('roamStep', () => {
	it.each([
		['walks right', { x: 10, heading: 1 }, 1000, { x: 30, heading: 1 }],
		['bounces off the right end', { x: 90, heading: 1 }, 1000, { x: 90, heading: -1 }],
		['bounces off both ends', { x: 10, heading: -1 }, 9000, { x: 30, heading: -1 }],
		['is clamped into its range first', { x: 500, heading: 1 }, 0, { x: 100, heading: 1 }],
	])('%s', (_case, roam, dt, expected) => {
		const next = roamStep(roam, { lo: 0, hi: 100 }, 20, dt);
		expect(next.x).toBeCloseTo(expected.x);
		expect(next.heading).toBe(expected.heading);
	});

	it('stands at the low end of an empty range', () => {
		expect(roamStep({ x: 50, heading: -1 }, { lo: 30, hi: 30 }, 20, 1000)).toEqual({ x: 30, heading: -1 });
	});
});

describe('settles and springs', () => {
	it('settles with an ease-out cubic over its duration, at once for duration 0', () => {
		const settle = { from: 0, target: 100, elapsedMs: 150 };
		expect(settleValue(settle, 300)).toBeCloseTo(87.5);
		expect(settleValue({ ...settle, elapsedMs: 999 }, 300)).toBe(100);
		expect(settleValue({ ...settle, elapsedMs: 0 }, 0)).toBe(100);
	});

	it('springs to its target without overshoot and rests within about a second', () => {
		let spring: Spring = { value: 82, velocity: 0, target: 82 };
		const seen: number[] = [];
		for (let i = 0; i < 40 && !(spring.value === 200 && spring.velocity === 0); i++) {
			spring = springStep(spring, 200, 40, 1000);
			seen.push(spring.value);
		}
		expect(seen.every((value, i) => value <= 200 && (i === 0 || value >= seen[i - 1]))).toBe(true);
		expect(spring).toEqual({ value: 200, velocity: 0, target: 200 });
		expect(seen.length * 40).toBeLessThanOrEqual(1400);
	});

	it('lands at once under reduced motion and only retargets for a zero step', () => {
		const spring = { value: 82, velocity: 3, target: 82 };
		expect(springStep(spring, 200, 16, 0)).toEqual({ value: 200, velocity: 0, target: 200 });
		expect(springStep(spring, 200, 0, 1000)).toEqual({ value: 82, velocity: 3, target: 200 });
	});

	it('is a closed-form step: two half steps equal one whole', () => {
		const start = { value: 0, velocity: 50, target: 0 };
		const whole = springStep(start, 100, 40, 1000);
		const halves = springStep(springStep(start, 100, 20, 1000), 100, 20, 1000);
		expect(halves.value).toBeCloseTo(whole.value, 9);
		expect(halves.velocity).toBeCloseTo(whole.velocity, 9);
	});
});
