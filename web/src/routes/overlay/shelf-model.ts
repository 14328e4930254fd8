// The shelf's view state and one recomputation of it: slot views, bubbles, hit boxes, extent
// and whether frames are still wanted. Records live in plain maps outside reactivity; the
// component calls computeShelf whenever the clock, the snapshot, the looks or the pointer
// change, and draws what it answers.
import { playbackFor, stillAnimates, type Playback, type PlaybackEntry } from '$lib/animation';
import { spriteHeight } from '$lib/sizes';
import type { Mood } from '$lib/sprites';
import type { Rect } from '$lib/types';
import type { AskDrawing, AskProgress } from './ask-panel';
import { bubbleEntries, pruneDismissed, type BubbleEntry, type EntryMemo } from './bubble-text';
import { placeBubbles, stemPath, type ShelfLayout, type Slot } from './layout';
import { FRAME_MS, type Look } from './looks';
import {
	bubbleTurn,
	canHop,
	holdLane,
	moveGrab,
	planHop,
	startGrab,
	hopAt,
	laneHeading,
	leashRange,
	OVERLAP_CLOCK_FACTOR,
	overlapFlags,
	placeOnGround,
	roamStep,
	settleValue,
	SETTLE_MS,
	spawnX,
	springResting,
	springStep,
	SPRING_MS,
	turnLane,
	LARGEST_STEP_MS,
	type Grab,
	type Hop,
	type LaneHold,
	type Roam,
	type Settle,
	type Spring,
	type WalkerExtent,
} from './motion';
import { createPressGuard, hitBoxRects, hopHeading, shelfExtent, type PressGuard } from './pointer';

interface Timed<T> {
	value: T;
	at: number;
}

export interface ShelfRecords {
	playbacks: Map<string, PlaybackEntry>;
	holds: Map<string, LaneHold>;
	walkClocks: Map<string, { realMs: number; walkMs: number }>;
	extents: Map<string, WalkerExtent>;
	lastBubbles: Map<string, string | null>;
	lastLefts: Map<string, number>;
	facings: Map<string, number>;
	roams: Map<string, Timed<Roam>>;
	widthSettles: Map<string, Timed<Settle>>;
	jumpSettles: Map<string, Timed<Settle>>;
	previousBottoms: Map<string, number>;
	springs: Map<string, Timed<Spring>>;
	hops: Map<string, Hop>;
	grab: Grab | undefined;
	hovered: string | undefined;
	clickSwallow: boolean;
	dismissedBubbles: Map<string, string>;
	askProgress: Map<number, AskProgress>;
	pressGuard: PressGuard;
	entryMemo: EntryMemo;
}

export function createShelfRecords(): ShelfRecords {
	return {
		playbacks: new Map(),
		holds: new Map(),
		walkClocks: new Map(),
		extents: new Map(),
		lastBubbles: new Map(),
		lastLefts: new Map(),
		facings: new Map(),
		roams: new Map(),
		widthSettles: new Map(),
		jumpSettles: new Map(),
		previousBottoms: new Map(),
		springs: new Map(),
		hops: new Map(),
		grab: undefined,
		hovered: undefined,
		clickSwallow: false,
		dismissedBubbles: new Map(),
		askProgress: new Map(),
		pressGuard: createPressGuard(),
		entryMemo: new Map(),
	};
}

const keepKeys = <V>(map: Map<string, V>, live: ReadonlySet<string>) => {
	for (const key of map.keys()) if (!live.has(key)) map.delete(key);
};

// A glimmet that loses its slot starts afresh when it gets one again.
export function pruneRecords(records: ShelfRecords, layout: ShelfLayout): void {
	const live = new Set<string>();
	for (const slot of layout.slots) {
		live.add(slot.glimmet.sessionId);
		for (const sub of slot.subagents) live.add(sub.subagent.toolUseId);
	}
	for (const map of [
		records.playbacks,
		records.holds,
		records.walkClocks,
		records.extents,
		records.lastBubbles,
		records.lastLefts,
		records.facings,
		records.roams,
		records.widthSettles,
		records.jumpSettles,
		records.previousBottoms,
		records.springs,
		records.hops,
	] as Map<string, unknown>[])
		keepKeys(map, live);
	if (records.grab && !live.has(records.grab.seed)) records.grab = undefined;
	if (records.hovered !== undefined && !live.has(records.hovered)) records.hovered = undefined;
	const asking = new Set(layout.slots.flatMap((slot) => (slot.glimmet.ask ? [slot.glimmet.ask.id] : [])));
	for (const id of records.askProgress.keys()) if (!asking.has(id)) records.askProgress.delete(id);
}

export interface SubagentAt {
	x: number;
	facing: number;
	mood: Mood;
	playback: Playback;
}

export interface SlotView {
	slot: Slot;
	look: Look | undefined;
	mood: Mood;
	glimmetAt: number;
	glimmetWidth: number;
	frame: number;
	facing: number;
	playback: Playback;
	subagents: SubagentAt[];
}

export interface PlacedEntry {
	entry: BubbleEntry;
	left: number;
	// The spring's drawn bottom and the placed (resting) one.
	bottom: number;
	placedBottom: number;
	displaced: boolean;
}

export interface Stem {
	key: string;
	path: string;
	color: string;
	dotted: boolean;
}

export interface ShelfInputs {
	layout: ShelfLayout;
	looks: ReadonlyMap<string, Look>;
	clock: number;
	// The page's monotonic clock now, for the press guard.
	now: number;
	shelfWidth: number;
	viewportHeight: number;
	room: number;
	reducedMotion: boolean;
	dark: boolean;
	advance12: number;
	advance11: number;
	// What the page measured of how it draws bubbles and ask panels.
	drawing?: AskDrawing;
}

export interface ShelfFrame {
	views: SlotView[];
	placed: PlacedEntry[];
	stems: Stem[];
	hitBoxes: Rect[];
	holding: boolean;
	extent: number;
	awake: boolean;
	awakeReason: string;
}

const bubbleBox = (bubble: PlacedEntry) => ({ left: bubble.left, bottom: bubble.bottom, width: bubble.entry.width, height: bubble.entry.height });

const still = (lane: Slot['lane']) => ({ ...lane, range: 0 });

function advanceSettle(records: Map<string, Timed<Settle>>, key: string, target: number, clock: number, duration: number, jump?: number): number {
	const held = records.get(key);
	if (!held) {
		const settle = { from: target, target, elapsedMs: SETTLE_MS };
		records.set(key, { value: settle, at: clock });
		return settleValue(settle, duration);
	}
	const dt = Math.max(0, Math.min(clock - held.at, LARGEST_STEP_MS));
	let settle = held.value;
	if (jump !== undefined) {
		settle = { ...settle, elapsedMs: settle.elapsedMs + dt };
		if (jump !== 0) settle = { from: settleValue(settle, duration) + jump, target: 0, elapsedMs: 0 };
	} else if (settle.target !== target) {
		settle = { from: settleValue(settle, duration), target, elapsedMs: 0 };
	} else {
		settle = { ...settle, elapsedMs: settle.elapsedMs + dt };
	}
	records.set(key, { value: settle, at: clock });
	return settleValue(settle, duration);
}

const onGround = (ground: Slot['ground'], at: number, width: number) => at >= ground.from && at <= Math.max(ground.from, ground.to - width);

// The other glimmets standing on the slot's ground, in slot x, as the last views left them:
// those earlier in slot order are already back on it; those still beyond it come back after.
function standingOnGround(records: ShelfRecords, slot: Slot): { left: number; width: number }[] {
	const others: { left: number; width: number }[] = [];
	for (const [id, extent] of records.extents) {
		const left = extent.left - slot.left;
		if (id !== slot.glimmet.sessionId && !extent.walking && onGround(slot.ground, left, extent.width)) others.push({ left, width: extent.width });
	}
	return others;
}

function slotView(records: ShelfRecords, slot: Slot, look: Look | undefined, clock: number, flagged: boolean, reducedMotion: boolean): SlotView {
	const id = slot.glimmet.sessionId;
	const appearance = slot.glimmet.appearance;
	const duration = reducedMotion ? 0 : SETTLE_MS;

	// The slot moved: keep everything where it stood on the screen. The hold's lane moves with
	// it, so a turn in the same view rephases the lane where the glimmet is drawn.
	const lastLeft = records.lastLefts.get(id);
	if (lastLeft !== undefined && lastLeft !== slot.left) {
		const d = lastLeft - slot.left;
		const hold = records.holds.get(id);
		if (hold) records.holds.set(id, { ...hold, origin: hold.origin + d, at: hold.at + d });
		for (const sub of slot.subagents) {
			const roam = records.roams.get(sub.subagent.toolUseId);
			if (roam) roam.value = { ...roam.value, x: roam.value.x + d };
		}
		const hop = records.hops.get(id);
		if (hop) records.hops.set(id, { ...hop, from: hop.from + d, to: hop.to + d });
	}
	records.lastLefts.set(id, slot.left);

	const hop = records.hops.get(id);
	const hopped = hop ? hopAt(hop, clock) : undefined;
	let hold = records.holds.get(id);
	if (hopped && (hopped.phase !== 'done' || !hold || hold.spec.range === 0)) {
		hold = { spec: still(slot.lane), origin: slot.glimmetLeft, at: hopped.x };
	}
	const grab = records.grab?.seed === id && records.grab.lifted ? records.grab : undefined;
	if (grab) hold = { spec: still(slot.lane), origin: slot.glimmetLeft, at: grab.left - slot.left };
	const standing = records.hovered === id || grab !== undefined || hopped?.phase === 'wake' || hopped?.phase === 'move';

	const walk = records.walkClocks.get(id);
	if (!walk) records.walkClocks.set(id, { realMs: clock, walkMs: clock });
	else if (clock > walk.realMs) {
		walk.walkMs += (clock - walk.realMs) * (flagged ? OVERLAP_CLOCK_FACTOR : 1);
		walk.realMs = clock;
	}
	const walkMs = records.walkClocks.get(id)!.walkMs;

	const first = !records.lastBubbles.has(id);
	const turn = bubbleTurn(id, records.lastBubbles.get(id), slot.glimmet.bubble, first);
	records.lastBubbles.set(id, slot.glimmet.bubble);
	if (turn !== undefined && hold && !standing) hold = turnLane(hold, turn, walkMs);

	const lane = standing ? still(slot.lane) : slot.lane;
	// A narrower shelf may leave a glimmet that stands beyond its ground: it glides back on,
	// beside the glimmets standing there. A hop or a drag in progress keeps its own course.
	let pulled = 0;
	if (hold && lane.range === 0 && !grab && hopped?.phase !== 'wake' && hopped?.phase !== 'move' && !onGround(slot.ground, hold.at, slot.glimmetWidth)) {
		const at = placeOnGround(hold.at, slot.glimmetWidth, slot.ground, standingOnGround(records, slot));
		pulled = hold.at - at;
		hold = { ...hold, at };
	}
	const r = holdLane(hold, lane, slot.glimmetLeft, walkMs, slot.home);
	records.holds.set(id, r.held);
	const x = slot.glimmetLeft + r.offset;
	records.extents.set(id, { left: slot.left + x, width: slot.glimmetWidth, walking: !standing && slot.lane.range > 0 });

	let heading: number | undefined;
	if (grab) heading = grab.heading;
	else if (hopped?.phase === 'move' && hop) heading = Math.sign(hop.to - hop.from) || undefined;
	else if (r.held.spec.range > 0) heading = laneHeading(r.held.spec, walkMs);
	if (heading !== undefined) records.facings.set(id, heading);
	const facing = records.facings.get(id) ?? 1;

	const subagents = slot.subagents.map((sub): SubagentAt => {
		const key = sub.subagent.toolUseId;
		const range = leashRange(x, slot.leash, sub.width, slot.ground);
		const held = records.roams.get(key);
		let roam: Roam;
		if (!held) {
			roam = roamStep({ x: spawnX(x, sub.spawn, slot.leash, sub.width, slot.ground), heading: sub.heading }, range, 0, 0);
		} else {
			roam = roamStep(held.value, range, records.hovered === key ? 0 : sub.speed, clock - held.at);
		}
		const subTurn = bubbleTurn(key, records.lastBubbles.get(key), sub.subagent.bubble, !records.lastBubbles.has(key));
		records.lastBubbles.set(key, sub.subagent.bubble);
		if (subTurn !== undefined) roam = { ...roam, heading: subTurn };
		records.roams.set(key, { value: roam, at: clock });
		const mood: Mood = sub.subagent.state === 'done' ? 'sleep' : 'work';
		const playback = playbackFor(records.playbacks, key, mood, Math.floor(clock / FRAME_MS), appearance.character);
		return { x: roam.x, facing: roam.heading, mood, playback };
	});

	let mood: Mood = look?.mood ?? 'idle';
	if (grab || hopped?.phase === 'move') mood = 'work';
	else if (hopped?.phase === 'wake') mood = 'idle';

	const glimmetAt = x + advanceSettle(records.jumpSettles, id, 0, clock, duration, r.jump + pulled);
	const glimmetWidth = advanceSettle(records.widthSettles, id, slot.glimmetWidth, clock, duration);
	// A glimmet without a look runs at the usual pace, as subagents always do.
	const frame = Math.floor(clock / (look?.frameMs ?? FRAME_MS));
	const playback = playbackFor(records.playbacks, id, mood, frame, appearance.character);
	return { slot, look, mood, glimmetAt, glimmetWidth, frame, facing, playback, subagents };
}

function settlingNow(records: ShelfRecords): boolean {
	for (const { value } of records.widthSettles.values()) if (value.elapsedMs < SETTLE_MS) return true;
	for (const { value } of records.jumpSettles.values()) if (value.elapsedMs < SETTLE_MS) return true;
	for (const { value } of records.springs.values()) if (!springResting(value)) return true;
	return false;
}

export function computeShelf(records: ShelfRecords, inputs: ShelfInputs): ShelfFrame {
	const { layout, looks, clock, reducedMotion, room, shelfWidth, viewportHeight } = inputs;

	// Overlaps from the previous computation, in slot order.
	const known = layout.slots.filter((slot) => records.extents.has(slot.glimmet.sessionId));
	const flags = overlapFlags(known.map((slot) => records.extents.get(slot.glimmet.sessionId)!));
	const flagged = new Set(known.filter((_, i) => flags[i]).map((slot) => slot.glimmet.sessionId));

	const views = layout.slots.map((slot) =>
		slotView(records, slot, looks.get(slot.glimmet.sessionId), clock, flagged.has(slot.glimmet.sessionId), reducedMotion),
	);

	pruneDismissed(records.dismissedBubbles, looks);
	const entries = bubbleEntries(
		views.map((view) => ({
			glimmet: view.slot.glimmet,
			look: view.look,
			ownerX: view.slot.left + view.glimmetAt + view.glimmetWidth / 2,
			spriteHeight: spriteHeight(view.glimmetWidth),
			subagents: view.slot.subagents.map((sub, i) => ({
				subagent: sub.subagent,
				ownerX: view.slot.left + view.subagents[i].x + sub.width / 2,
				height: sub.height,
			})),
		})),
		{
			...inputs.drawing,
			advance12: inputs.advance12,
			advance11: inputs.advance11,
			room,
			dark: inputs.dark,
			hovered: records.hovered,
			dismissed: records.dismissedBubbles,
			askProgress: records.askProgress,
		},
		records.entryMemo,
	);
	const placedBoxes = placeBubbles(entries, shelfWidth, { shelfHeight: room, previous: records.previousBottoms });
	const springDuration = reducedMotion ? 0 : SPRING_MS;
	const placedKeys = new Set<string>();
	const placed = entries.map((entry, i): PlacedEntry => {
		const box = placedBoxes[i];
		placedKeys.add(entry.key);
		records.previousBottoms.set(entry.key, box.bottom);
		const held = records.springs.get(entry.key) ?? { value: { value: entry.restBottom, velocity: 0, target: entry.restBottom }, at: clock };
		const dt = Math.max(0, Math.min(clock - held.at, LARGEST_STEP_MS));
		const spring = springStep(held.value, box.bottom, dt, springDuration);
		records.springs.set(entry.key, { value: spring, at: clock });
		// Where the panel is drawn: a press lands on what the user sees, not where it heads.
		if (entry.kind === 'ask') records.pressGuard.show(entry.key, entry.drawn.signature, { left: box.left, bottom: spring.value }, inputs.now);
		return { entry, left: box.left, bottom: spring.value, placedBottom: box.bottom, displaced: box.displaced };
	});
	for (const key of records.springs.keys()) if (!placedKeys.has(key)) records.springs.delete(key);
	records.pressGuard.keep(new Set(layout.slots.filter((slot) => slot.glimmet.ask).map((slot) => slot.glimmet.sessionId)));

	const stems = placed
		.filter((bubble) => bubble.displaced)
		.map((bubble) => ({
			key: bubble.entry.key,
			path: stemPath(room, { left: bubble.left, drawnBottom: bubble.bottom, ownerX: bubble.entry.ownerX, ownerTop: bubble.entry.ownerTop }, bubble.entry.width),
			color: bubble.entry.drawn.stem,
			dotted: bubble.entry.kind === 'glimmet' && bubble.entry.drawn.dream,
		}));

	const holding = records.grab?.lifted ?? false;
	const drawn = views.filter((view) => view.look);
	const hitBoxes = hitBoxRects({
		viewportWidth: shelfWidth,
		viewportHeight,
		holding,
		asks: placed.filter((bubble) => bubble.entry.kind === 'ask').map(bubbleBox),
		glimmets: drawn
			.filter((view) => view.slot.glimmet.state !== 'leaving')
			.map((view) => ({ left: view.slot.left + view.glimmetAt, width: view.glimmetWidth })),
		bubbles: placed.filter((bubble) => bubble.entry.kind === 'glimmet').map(bubbleBox),
		subagents: views
			.filter((view) => view.slot.glimmet.appearance.bubblesOnHover)
			.flatMap((view) => view.slot.subagents.map((sub, i) => ({ left: view.slot.left + view.subagents[i].x, width: sub.width, height: sub.height }))),
	});
	const extent = shelfExtent({
		room,
		glimmets: drawn.map((view) => ({ width: view.glimmetWidth, hiddenSubagents: view.slot.glimmet.hiddenSubagents })),
		subagentHeights: views.flatMap((view) => view.slot.subagents.map((sub) => sub.height)),
		bubbles: placed.map((bubble) => ({ drawnBottom: bubble.bottom, placedBottom: bubble.placedBottom, height: bubble.entry.height })),
	});

	// Follow-ups: finished hops go, then the awake test on the new state.
	for (const [key, hop] of records.hops) if (hopAt(hop, clock).phase === 'done') records.hops.delete(key);
	// A sprite animates by its own mood and playback: a still idle beside a played-out nap
	// wants no frames.
	const settling = !reducedMotion && settlingNow(records);
	let walking = records.hops.size + (holding ? 1 : 0);
	let animating = 0;
	for (const view of views) {
		const character = view.slot.glimmet.appearance.character;
		if (view.slot.lane.range > 0) walking++;
		else if (stillAnimates(view.mood, view.playback, character)) animating++;
		view.slot.subagents.forEach((sub, i) => {
			const at = view.subagents[i];
			if (sub.speed > 0) walking++;
			else if (stillAnimates(at.mood, at.playback, character)) animating++;
		});
	}
	const parts = [walking > 0 ? `${walking} walking` : '', animating > 0 ? `${animating} animating` : '', settling ? 'settling' : ''].filter(Boolean);
	return {
		views,
		placed,
		stems,
		hitBoxes,
		holding,
		extent,
		awake: parts.length > 0 && !reducedMotion,
		awakeReason: parts.length > 0 ? parts.join(', ') : 'nothing',
	};
}

// Pointer handling. Each answers what the component must do beyond the records it changed.

const groundOnShelf = (view: SlotView) => ({ from: view.slot.left + view.slot.ground.from, to: view.slot.left + view.slot.ground.to });

// A press on a glimmet or its bubble; answers whether a grab started.
export function pressGlimmet(records: ShelfRecords, view: SlotView, pointerId: number, pointerX: number, primary: boolean): boolean {
	records.clickSwallow = false;
	const { state, sessionId } = view.slot.glimmet;
	if (!primary || state === 'leaving' || state === 'gone') return false;
	const at = records.holds.get(sessionId)?.at ?? view.glimmetAt;
	records.grab = startGrab(sessionId, pointerId, pointerX, view.slot.left + at);
	return true;
}

// A move of the pointer that pressed; answers true when the grab lifts with this move.
export function dragGlimmet(records: ShelfRecords, view: SlotView, pointerId: number, pointerX: number): boolean {
	const grab = records.grab;
	if (!grab || grab.pointerId !== pointerId || grab.seed !== view.slot.glimmet.sessionId) return false;
	records.grab = moveGrab(grab, pointerX, groundOnShelf(view), view.glimmetWidth);
	const lifted = records.grab.lifted && !grab.lifted;
	if (lifted) records.hops.delete(grab.seed);
	return lifted;
}

// Release, cancel or lost capture of the grab's pointer.
export function releaseGrab(records: ShelfRecords, pointerId: number): void {
	if (!records.grab || records.grab.pointerId !== pointerId) return;
	records.clickSwallow = records.grab.lifted;
	records.grab = undefined;
}

// A click on a glimmet: answers whether click_glimmet goes to the core (a click that ends a
// drag does nothing), and starts a hop when the glimmet may hop.
export function clickGlimmet(
	records: ShelfRecords,
	view: SlotView,
	pointerX: number | undefined,
	time: { now: number; clock: number; reducedMotion: boolean },
	random: () => number,
): boolean {
	if (records.clickSwallow) {
		records.clickSwallow = false;
		return false;
	}
	const id = view.slot.glimmet.sessionId;
	const mood = view.look?.mood ?? 'idle';
	if (canHop(view.slot.glimmet.state, mood)) {
		const x = records.holds.get(id)?.at ?? view.glimmetAt;
		const wake = mood === 'sleep' && !records.hops.has(id);
		const heading = hopHeading(pointerX, view.slot.left + view.glimmetAt, view.glimmetWidth, random());
		const start = time.reducedMotion ? time.clock : time.now;
		const hop = planHop(x, view.glimmetWidth, view.slot.ground, heading, random(), start, wake);
		records.hops.set(id, time.reducedMotion ? { ...hop, wakeMs: 0, moveMs: 0 } : hop);
		if (records.hovered === id) records.hovered = undefined;
	}
	return true;
}

// A click on a glimmet's bubble hides that text until the look's text changes.
export function clickBubble(records: ShelfRecords, sessionId: string, look: Look | undefined): void {
	if (records.clickSwallow) {
		records.clickSwallow = false;
		return;
	}
	if (look?.bubble) records.dismissedBubbles.set(sessionId, look.bubble);
}

// What the shelf draws of a frame, apart from where things are: the drawn frame is kept while
// only positions move, and items that did not change keep their objects, so the page touches
// nothing of them. Positions are always read from the latest frame.
const samePlayback = (a: Playback, b: Playback) => a === b || (a.animation === b.animation && a.position === b.position);

function sameDrawing(a: SlotView, b: SlotView): boolean {
	if (a.slot !== b.slot || a.look !== b.look || a.mood !== b.mood || a.glimmetWidth !== b.glimmetWidth || a.facing !== b.facing) return false;
	if (!samePlayback(a.playback, b.playback) || a.subagents.length !== b.subagents.length) return false;
	return a.subagents.every((sub, i) => {
		const other = b.subagents[i];
		return sub.mood === other.mood && sub.facing === other.facing && samePlayback(sub.playback, other.playback);
	});
}

const samePlaced = (a: PlacedEntry, b: PlacedEntry) =>
	a.entry.key === b.entry.key && a.entry.kind === b.entry.kind && a.entry.drawn === b.entry.drawn && a.entry.width === b.entry.width;

const sameStem = (a: Stem, b: Stem) => a.key === b.key && a.color === b.color && a.dotted === b.dotted;

function keepItems<T>(previous: readonly T[], next: T[], key: (item: T) => string, same: (a: T, b: T) => boolean): { items: T[]; kept: boolean } {
	const held = new Map(previous.map((item) => [key(item), item]));
	let kept = previous.length === next.length;
	const items = next.map((item, i) => {
		const old = held.get(key(item));
		if (old !== undefined && same(old, item)) {
			if (previous[i] !== old) kept = false;
			return old;
		}
		kept = false;
		return item;
	});
	return { items, kept };
}

export function keepDrawnFrame(previous: ShelfFrame, next: ShelfFrame): ShelfFrame {
	const views = keepItems(previous.views, next.views, (view) => view.slot.glimmet.sessionId, sameDrawing);
	const placed = keepItems(previous.placed, next.placed, (bubble) => bubble.entry.key, samePlaced);
	const stems = keepItems(previous.stems, next.stems, (stem) => stem.key, sameStem);
	if (views.kept && placed.kept && stems.kept) return previous;
	return { ...next, views: views.items, placed: placed.items, stems: stems.items };
}
