import { describe, expect, it } from 'vitest';
import { glimmetView, subagentView } from '$lib/view-fixtures';
import type { AskView, GlimmetView } from '$lib/types';
import { layoutSlots } from './layout';
import { lookFor } from './looks';
import {
	clickGlimmet,
	computeShelf,
	createShelfRecords,
	dragGlimmet,
	keepDrawnFrame,
	pressGlimmet,
	pruneRecords,
	releaseGrab,
	type ShelfRecords,
} from './shelf-model';

const NOW = 1_700_000_000_000;

// One shelf driven by hand: each view() is one recomputation at the given frame clock.
function shelf(glimmets: GlimmetView[], { width = 1440, reducedMotion = false } = {}) {
	const records = createShelfRecords();
	let shown = glimmets;
	let layout = layoutSlots(glimmets, width);
	let looks = new Map(glimmets.map((glimmet) => [glimmet.sessionId, lookFor(glimmet, NOW)]));
	pruneRecords(records, layout);
	const view = (clock: number) =>
		computeShelf(records, {
			layout,
			looks,
			clock,
			now: clock,
			shelfWidth: width,
			viewportHeight: 340,
			room: 340,
			reducedMotion,
			dark: false,
			advance12: 7.2,
			advance11: 6.6,
		});
	const snapshot = (next: GlimmetView[]) => {
		shown = next;
		layout = layoutSlots(next, width);
		looks = new Map(next.map((glimmet) => [glimmet.sessionId, lookFor(glimmet, NOW)]));
		pruneRecords(records, layout);
	};
	const resize = (next: number) => {
		width = next;
		snapshot(shown);
	};
	// Where the glimmet is drawn on the screen.
	const screenX = (clock: number, id = 'a') => {
		const found = view(clock).views.find((slot) => slot.slot.glimmet.sessionId === id)!;
		return found.slot.left + found.glimmetAt;
	};
	return { records, view, snapshot, resize, screenX };
}

const worker = (sessionId = 'a', fields: Partial<GlimmetView> = {}) => glimmetView({ sessionId, state: 'working', ...fields });
const sleeper = (sessionId = 'a') => glimmetView({ sessionId, state: 'done', hushed: true });
const ask: AskView = { id: 7, tool: 'Bash', text: 'npm test', danger: false, allowable: true, allowUnseen: true, questions: [], fromSubagent: false, cut: false };
const asking = (sessionId: string, fields: Parameters<typeof glimmetView>[0] = {}) => glimmetView({ sessionId, state: 'needsYou', bubble: 'Bash', ask, ...fields });
const find = (records: ShelfRecords, frame: ReturnType<ReturnType<typeof shelf>['view']>, id = 'a') =>
	frame.views.find((view) => view.slot.glimmet.sessionId === id)!;

describe('a recomputation of the shelf', () => {
	it('of an empty shelf has no boxes, asks for 140 px and sleeps', () => {
		const frame = shelf([]).view(0);
		expect([frame.views, frame.hitBoxes, frame.extent, frame.awake, frame.awakeReason]).toEqual([[], [], 140, false, 'nothing']);
	});

	it('first shows a glimmet at its home facing right, and a sleeper wakes nothing once its sleep played out', () => {
		const { view } = shelf([sleeper()]);
		const first = view(0);
		const slot = first.views[0];
		expect([slot.glimmetAt, slot.facing, slot.mood]).toEqual([slot.slot.home, 1, 'sleep']);
		expect(first.awakeReason).toBe('1 animating');
		const later = view(5000);
		expect([later.awake, later.awakeReason]).toEqual([false, 'nothing']);
		// the glimmet, then its dream bubble
		expect(later.hitBoxes[0]).toEqual({ x: 16 + slot.slot.home, y: 340 - 70, width: 72, height: 70 });
		expect(later.hitBoxes).toHaveLength(2);
	});

	// A needing shiba is one still frame; a crab's own alert loops.
	const needing = (sessionId: string, character: string, subagents: GlimmetView['subagents'] = []) =>
		glimmetView({ sessionId, state: 'needsYou', bubble: 'Allow?', appearance: { character }, subagents });
	const doneCrew = [subagentView({ toolUseId: 't1', state: 'done' }), subagentView({ toolUseId: 't2', state: 'done', family: 'haiku' })];

	it.each([
		['an idle glimmet beside a sleeper whose nap played out', [glimmetView({ sessionId: 'idle' }), sleeper('nap')], 'nothing'],
		['a still glimmet with done subagents', [needing('crew', 'shiba', doneCrew)], 'nothing'],
		['the whole resting shelf', [glimmetView({ sessionId: 'idle' }), sleeper('nap'), needing('crew', 'shiba', doneCrew)], 'nothing'],
		['a resting shelf beside a looping alert', [glimmetView({ sessionId: 'idle' }), sleeper('nap'), needing('crab', 'crab')], '1 animating'],
	])('once every nap has played out, counts only what still animates: %s', (_, glimmets, reason) => {
		const { view } = shelf(glimmets);
		expect(view(0).awake).toBe(true);
		const later = view(5000);
		expect([later.awake, later.awakeReason]).toEqual([reason !== 'nothing', reason]);
	});

	it('wakes for a nap that starts while the rest of the shelf stands still', () => {
		const { view, snapshot } = shelf([glimmetView({ sessionId: 'idle' }), sleeper('nap')]);
		view(0);
		expect(view(5000).awake).toBe(false);
		snapshot([glimmetView({ sessionId: 'idle' }), sleeper('nap'), sleeper('late')]);
		expect(view(5000).awakeReason).toBe('1 animating');
		expect(view(10_000).awake).toBe(false);
	});

	it('walks a working glimmet, stops it while hovered and walks on to the right from there', () => {
		const { view, records, screenX } = shelf([worker()]);
		expect(view(0).awakeReason).toBe('1 walking');
		const moving = [screenX(0), screenX(500), screenX(1000)];
		expect(new Set(moving).size).toBe(3);
		records.hovered = 'a';
		const stopped = screenX(1100);
		expect(screenX(2000)).toBe(stopped);
		records.hovered = undefined;
		expect(screenX(2100)).toBe(stopped);
		expect(screenX(2400)).toBeGreaterThan(stopped);
		expect(find(records, view(2500)).facing).toBe(1);
	});

	it.each([
		['the same bubble text', 'Read src/a.ts'],
		['a new bubble text that turns it', 'Edit src/b.ts'],
	])('keeps a walker on the same screen place when another glimmet joins, its slot moves and it has %s', (_case, bubble) => {
		const { snapshot, screenX } = shelf([worker('a', { bubble: 'Read src/a.ts' })]);
		const before = screenX(1000);
		snapshot([worker('a', { bubble }), glimmetView({ sessionId: 'b' })]);
		expect(screenX(1000)).toBeCloseTo(before, 6);
		// and walks on from there, a step at a time
		expect(Math.abs(screenX(1040) - before)).toBeLessThan(5);
	});

	it('glides a standing glimmet back onto its ground when the shelf narrows under it', () => {
		// b stands at its home, 1144 px from the window's left edge.
		const { view, resize, screenX } = shelf([glimmetView({ sessionId: 'b' })]);
		const before = screenX(0, 'b');
		expect(before).toBe(16 + 1128);
		resize(800);
		expect(screenX(0, 'b')).toBe(before);
		for (let clock = 20; clock <= 400; clock += 20) view(clock);
		// at the right end of its ground: 800 − 16 − 72
		expect(screenX(400, 'b')).toBe(712);
		const [glimmet] = view(420).hitBoxes;
		expect(glimmet.x + glimmet.width).toBeLessThanOrEqual(800);
	});

	it.each([
		['narrowed step by step', [1000, 700, 420]],
		['narrowed at once', [420]],
	])('brings standing glimmets back onto the ground apart, and leaves those on it where they stand: %s', (_case, widths) => {
		// At 1920 px: an idle glimmet dragged to the far right, a sleeper at 1204 px and the
		// owner of an ask panel at 693 px (a shiba, whose alert is one still frame).
		const glimmets = [glimmetView({ sessionId: 'idle' }), sleeper('nap'), asking('ask', { appearance: { character: 'shiba' } })];
		const { view, records, resize } = shelf(glimmets, { width: 1920 });
		let clock = 0;
		const places = () => new Map(view(clock).views.map((slot) => [slot.slot.glimmet.sessionId, slot.slot.left + slot.glimmetAt]));
		for (const [id, x] of [['idle', 1832], ['nap', 1204], ['ask', 693]] as const) {
			const slot = find(records, view(clock), id);
			const from = slot.slot.left + slot.glimmetAt + 10;
			pressGlimmet(records, slot, 1, from, true);
			dragGlimmet(records, slot, 1, x + 10);
			view((clock += 20));
			releaseGrab(records, 1);
		}
		let stood = places();
		expect([...stood.values()]).toEqual([1832, 1204, 693]);
		for (const width of widths) {
			resize(width);
			for (const end = clock + 2000; clock < end; clock += 20) view(clock);
			const now = places();
			const right = width - 16 - 72;
			for (const [id, x] of stood) if (x >= 16 && x <= right) expect(now.get(id), id).toBe(x);
			const spans = [...now.values()].sort((a, b) => a - b);
			expect(spans[0]).toBeGreaterThanOrEqual(16);
			expect(spans[2]).toBeLessThanOrEqual(right);
			// 72 px wide each: side by side, none on another
			expect(spans[1] - spans[0]).toBeGreaterThanOrEqual(72);
			expect(spans[2] - spans[1]).toBeGreaterThanOrEqual(72);
			// and the shelf rests again
			expect(view(clock).awakeReason).toBe('nothing');
			stood = now;
		}
	});

	it.each([
		['two walkers: the later one hurries', worker('a'), worker('b'), 'b'],
		['a walker crossing a standing glimmet hurries', glimmetView({ sessionId: 'a' }), worker('b'), 'b'],
		['a walker crossing a standing one later in the row hurries', worker('a'), glimmetView({ sessionId: 'b' }), 'a'],
	])('%s while they overlap', (_case, first, second, hurried) => {
		const { view, records } = shelf([first, second], { width: 300 });
		const overlapping = () => {
			const [a, b] = [records.extents.get('a')!, records.extents.get('b')!];
			return a.left < b.left + b.width && b.left < a.left + a.width;
		};
		view(0);
		const seen = new Set<boolean>();
		for (let clock = 20; clock <= 20_000; clock += 20) {
			const overlap = overlapping();
			const before = records.walkClocks.get(hurried)!.walkMs;
			view(clock);
			expect(records.walkClocks.get(hurried)!.walkMs - before).toBeCloseTo(overlap ? 50 : 20, 6);
			seen.add(overlap);
		}
		expect(seen).toEqual(new Set([true, false]));
	});

	it('starts a glimmet that left and came back at its home, facing right', () => {
		const idle = glimmetView({ sessionId: 'a' });
		const { view, snapshot, records } = shelf([idle]);
		const slot = view(0).views[0];
		// A click in its right half hops it left.
		clickGlimmet(records, slot, 16 + slot.glimmetAt + 60, { now: 0, clock: 0, reducedMotion: false }, () => 0);
		expect(find(records, view(500)).facing).toBe(-1);
		expect(find(records, view(5000)).glimmetAt).not.toBeCloseTo(slot.slot.home, 0);
		snapshot([]);
		view(5100);
		snapshot([idle]);
		const back = find(records, view(5200));
		expect([back.facing, back.glimmetAt]).toEqual([1, back.slot.home]);
	});
});

describe('clicks, hops and drags on the shelf', () => {
	it('wakes a sleeper for 500 ms, then hops it walking, and lands', () => {
		const { view, records } = shelf([sleeper()]);
		const slot = view(1000).views[0];
		expect(clickGlimmet(records, slot, 16 + slot.glimmetAt + 10, { now: 1000, clock: 1000, reducedMotion: false }, () => 0)).toBe(true);
		expect(view(1400).views[0].mood).toBe('idle');
		const moving = view(1600);
		expect(moving.views[0].mood).toBe('work');
		expect(moving.awakeReason).toContain('1 walking');
		const landed = view(10_000);
		expect(records.hops.size).toBe(0);
		expect(landed.views[0].mood).toBe('sleep');
		expect(landed.views[0].glimmetAt).toBeCloseTo(slot.glimmetAt + 144, 6);
	});

	it('lands a hop at once under reduced motion', () => {
		const { view, records } = shelf([glimmetView({ sessionId: 'a' })], { reducedMotion: true });
		const slot = view(0).views[0];
		clickGlimmet(records, slot, undefined, { now: 5000, clock: 0, reducedMotion: true }, () => 0.9);
		const after = view(0);
		expect(after.views[0].glimmetAt).not.toBe(slot.glimmetAt);
		expect(after.awake).toBe(false);
	});

	it.each([
		['3 px is a click', 3, true, false],
		['4 px is a drag, and the click after it does nothing', 4, false, true],
	])('a press that moves %s', (_case, distance, clicks, held) => {
		const { view, records } = shelf([glimmetView({ sessionId: 'a' })]);
		const slot = view(0).views[0];
		const x = 16 + slot.glimmetAt + 30;
		expect(pressGlimmet(records, slot, 1, x, true)).toBe(true);
		expect(dragGlimmet(records, slot, 1, x + distance)).toBe(held);
		const during = view(10);
		expect(during.holding).toBe(held);
		if (held) expect(during.hitBoxes).toEqual([{ x: 0, y: 0, width: 1440, height: 340 }]);
		releaseGrab(records, 1);
		expect(clickGlimmet(records, slot, x, { now: 20, clock: 20, reducedMotion: false }, () => 0)).toBe(clicks);
		expect(records.hops.size).toBe(clicks ? 1 : 0);
		expect(view(30).holding).toBe(false);
	});

	it('carries a dragged glimmet with the pointer, facing the way it moves, and leaves it where dropped', () => {
		const { view, records, screenX } = shelf([worker()]);
		const slot = view(0).views[0];
		const x = 16 + slot.glimmetAt + 30;
		pressGlimmet(records, slot, 7, x, true);
		dragGlimmet(records, slot, 7, x - 200);
		const carried = view(100);
		expect(screenX(100)).toBeCloseTo(16 + slot.glimmetAt - 200, 6);
		expect([carried.views[0].mood, carried.views[0].facing]).toEqual(['work', -1]);
		releaseGrab(records, 7);
		expect(screenX(200)).toBeCloseTo(16 + slot.glimmetAt - 200, 6);
	});

	it('gives a leaving glimmet no hit box and no grab', () => {
		const { view, records } = shelf([glimmetView({ sessionId: 'a', state: 'leaving' })]);
		const frame = view(0);
		// only its "ok, bye" bubble
		expect(frame.hitBoxes).toHaveLength(1);
		expect(frame.hitBoxes[0].y + frame.hitBoxes[0].height).toBeLessThan(340 - 70);
		expect(pressGlimmet(records, frame.views[0], 1, 100, true)).toBe(false);
	});

	it('reports hoverable subagents only when bubbles show on hover', () => {
		const subagents = [subagentView({ toolUseId: 't1', state: 'done' })];
		const off = shelf([glimmetView({ sessionId: 'a', subagents })]).view(0);
		const on = shelf([glimmetView({ sessionId: 'a', subagents, appearance: { bubblesOnHover: true } })]).view(0);
		expect(off.hitBoxes).toHaveLength(1);
		expect(on.hitBoxes).toHaveLength(2);
		expect(on.hitBoxes[1]).toMatchObject({ width: 54, height: 52, y: 340 - 52 });
	});
});

describe('ask panels on the shelf', () => {
	const panelOf = (frame: ReturnType<ReturnType<typeof shelf>['view']>) => frame.placed.find((bubble) => bubble.entry.kind === 'ask')!;

	it('take a press only once the panel as drawn has stood still for 400 ms', () => {
		// On a narrow shelf the panel that comes is pushed up over the standing bubble and springs there.
		const talking = glimmetView({ sessionId: 'a', bubble: 'hello there' });
		const { view, snapshot, records } = shelf([talking, glimmetView({ sessionId: 'b' })], { width: 300 });
		view(0);
		snapshot([talking, asking('b')]);
		const arrived = panelOf(view(1000));
		expect(arrived.placedBottom - arrived.bottom).toBeGreaterThan(20);
		const signature = arrived.entry.kind === 'ask' ? arrived.entry.drawn.signature : '';
		let near: number | undefined;
		let taken: number | undefined;
		for (let clock = 1030; clock <= 4000 && (taken === undefined || near === undefined); clock += 30) {
			const panel = panelOf(view(clock));
			if (near === undefined && panel.placedBottom - panel.bottom <= 4) near = clock;
			if (records.pressGuard.accepts('b', signature, clock)) taken = clock;
		}
		// Not while it springs, but soon once it is within 4 px of where it comes to rest.
		expect(taken! - near!).toBeGreaterThanOrEqual(400);
		expect(taken! - near!).toBeLessThan(1000);
	});

	// 24 glimmets of 10 subagents each, shown on hover, give the core more boxes than it keeps.
	it('come first among the hit boxes, so a crowded shelf keeps them', () => {
		const helpers = (id: string) => Array.from({ length: 10 }, (_, i) => subagentView({ toolUseId: `${id}-${i}`, state: 'done' }));
		const glimmets = Array.from({ length: 24 }, (_, i) => {
			const fields = { subagents: helpers(`g${i}`), appearance: { bubblesOnHover: true } };
			return i === 23 ? asking(`g${i}`, fields) : glimmetView({ sessionId: `g${i}`, bubble: 'hello', ...fields });
		});
		const frame = shelf(glimmets).view(0);
		const panel = panelOf(frame);
		expect(frame.hitBoxes.length).toBeGreaterThan(256);
		expect(frame.hitBoxes[0]).toEqual({
			x: Math.round(panel.left),
			y: Math.round(340 - panel.bottom - panel.entry.height),
			width: Math.round(panel.entry.width),
			height: Math.round(panel.entry.height),
		});
	});
});

describe('keepDrawnFrame', () => {
	const helper = (toolUseId: string) => subagentView({ toolUseId, task: 'look', bubble: 'ls -la' });
	const glimmets = [worker('a', { bubble: 'Read a.ts', subagents: [helper('t1'), helper('t2')] }), worker('b', { bubble: 'Read b.ts' })];

	it('keeps the drawn frame while only positions move, and follows every change of what is drawn', () => {
		const { view } = shelf(glimmets);
		let drawn = view(0);
		let kept = 0;
		let redrawn = 0;
		// 2 s of frames: sprites advance every 100 ms, walkers move at every frame.
		for (let clock = 10; clock <= 2000; clock += 10) {
			const next = view(clock);
			const shown = keepDrawnFrame(drawn, next);
			if (shown === drawn) kept++;
			else redrawn++;
			// What is drawn always matches the latest computation.
			expect(shown.views.map((v) => [v.slot, v.look, v.mood, v.facing, v.glimmetWidth, v.playback.animation, v.playback.position])).toEqual(
				next.views.map((v) => [v.slot, v.look, v.mood, v.facing, v.glimmetWidth, v.playback.animation, v.playback.position]),
			);
			expect(shown.views.map((v) => v.subagents.map((s) => [s.mood, s.facing, s.playback.animation, s.playback.position]))).toEqual(
				next.views.map((v) => v.subagents.map((s) => [s.mood, s.facing, s.playback.animation, s.playback.position])),
			);
			expect(shown.placed.map((p) => [p.entry.key, p.entry.drawn, p.entry.width])).toEqual(next.placed.map((p) => [p.entry.key, p.entry.drawn, p.entry.width]));
			expect(shown.stems.map((s) => [s.key, s.color, s.dotted])).toEqual(next.stems.map((s) => [s.key, s.color, s.dotted]));
			drawn = shown;
		}
		expect(kept).toBeGreaterThan(redrawn);
		expect(redrawn).toBeGreaterThan(0);
	});

	it('keeps the objects of unchanged items when another item changes', () => {
		const { view, snapshot } = shelf(glimmets);
		const first = view(0);
		snapshot([glimmets[0], worker('b', { bubble: 'Read c.ts' })]);
		const next = keepDrawnFrame(first, view(0));
		expect(next).not.toBe(first);
		// The layout is new, so the slot views are; the unchanged bubbles keep their entries.
		const byKey = (frame: typeof first) => new Map(frame.placed.map((bubble) => [bubble.entry.key, bubble]));
		expect(byKey(next).get('t1')).toBe(byKey(first).get('t1'));
		expect(byKey(next).get('b')).not.toBe(byKey(first).get('b'));
		const entry = byKey(next).get('b')!.entry;
		expect(entry.kind === 'glimmet' && entry.drawn.text).toBe('Read c.ts');
	});
});
