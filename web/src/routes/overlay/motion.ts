// How glimmets and subagents move on the shelf. Every motion is closed-form in the frame
// clock (a pure function of start, target and time), so a late or skipped frame lands where
// the motion should be. x values are slot coordinates of left edges; times are milliseconds.
import { unitHash } from '$lib/animation';

// Mean speed of a patrol, px/s.
export const PATROL_SPEED = 26;
// A short lane would turn too often; no round trip is quicker than this.
export const SHORTEST_PATROL_MS = 1600;
// The later of two overlapping walkers hurries past.
export const OVERLAP_CLOCK_FACTOR = 2.5;
export const HOP_SPEED = 130;
// A sleeping glimmet shows it woke up before it hops.
export const WAKE_PAUSE_MS = 500;
export const DRAG_THRESHOLD = 4;
export const SETTLE_MS = 300;
export const SPRING_MS = 1000;
// ω of a critically damped spring that rests in about SPRING_MS.
const SPRING_OMEGA = 7.4;
const SPRING_REST_OFFSET = 0.05;
const SPRING_REST_SPEED = 1;
// After a pause, settles and springs resume instead of jumping to the end.
export const LARGEST_STEP_MS = 48;
// Subagents walk at this base speed times their pace, px/s.
export const SUBAGENT_BASE_SPEED = 26;

export interface Lane {
	range: number;
	periodMs: number;
	phaseMs: number;
}

export interface LaneHold {
	spec: Lane;
	origin: number;
	at: number;
}

export interface Ground {
	from: number;
	to: number;
}

export interface Hop {
	from: number;
	to: number;
	startMs: number;
	wakeMs: number;
	moveMs: number;
}

export type HopPhase = 'wake' | 'move' | 'done';

export interface Grab {
	seed: string;
	pointerId: number;
	grab: number;
	startX: number;
	left: number;
	lifted: boolean;
	heading: number;
}

export interface Roam {
	x: number;
	heading: number;
}

export interface Settle {
	from: number;
	target: number;
	elapsedMs: number;
}

export interface Spring {
	value: number;
	velocity: number;
	target: number;
}

const clamp = (value: number, lo: number, hi: number) => Math.min(Math.max(value, lo), hi);

export function patrolLane(range: number, seed: string): Lane {
	range = Math.max(0, range);
	const periodMs = Math.max(SHORTEST_PATROL_MS, (2 * range * 1000) / PATROL_SPEED);
	return { range, periodMs, phaseMs: unitHash(seed) * periodMs };
}

const angle = (lane: Lane, t: number) => (2 * Math.PI * (t + lane.phaseMs)) / lane.periodMs;

export function laneAt(lane: Lane, t: number): number {
	if (lane.range === 0) return 0;
	return (lane.range * (1 - Math.cos(angle(lane, t)))) / 2;
}

export function laneHeading(lane: Lane, t: number): 1 | -1 {
	if (lane.range === 0) return 1;
	return Math.sin(angle(lane, t)) >= 0 ? 1 : -1;
}

export function rephaseLane(lane: Lane, t: number, position: number, heading: number): Lane {
	if (lane.range === 0) return lane;
	const p = clamp(position, 0, lane.range);
	let alpha = Math.acos(clamp(1 - (2 * p) / lane.range, -1, 1));
	if (heading < 0) alpha = 2 * Math.PI - alpha;
	return { ...lane, phaseMs: (alpha * lane.periodMs) / (2 * Math.PI) - t };
}

const standing = (hold: LaneHold) => hold.spec.range === 0;

export function holdLane(
	hold: LaneHold | undefined,
	lane: Lane,
	origin: number,
	t: number,
	home: number,
): { held: LaneHold; offset: number; jump: number } {
	if (lane.range === 0) {
		const at = hold ? hold.at : home;
		return { held: { spec: lane, origin, at }, offset: at - origin, jump: 0 };
	}
	let spec: Lane;
	let replaced = false;
	if (!hold) {
		spec = rephaseLane(lane, t, home - origin, laneHeading(lane, t));
	} else if (hold.spec.range === lane.range && hold.spec.periodMs === lane.periodMs && hold.origin === origin) {
		spec = hold.spec;
	} else {
		const heading = standing(hold) ? 1 : laneHeading(hold.spec, t);
		spec = rephaseLane(lane, t, hold.at - origin, heading);
		replaced = true;
	}
	const s = laneAt(spec, t);
	const gap = hold && replaced ? hold.at - (origin + s) : 0;
	return { held: { spec, origin, at: origin + s }, offset: s, jump: Math.abs(gap) > 1e-6 ? gap : 0 };
}

export function turnLane(hold: LaneHold, heading: number, t: number): LaneHold {
	if (standing(hold)) return hold;
	const position = laneAt(hold.spec, t);
	return { spec: rephaseLane(hold.spec, t, position, heading), origin: hold.origin, at: hold.origin + position };
}

export interface WalkerExtent {
	left: number;
	width: number;
	walking: boolean;
}

// A walker is flagged when it overlaps a standing glimmet or an earlier walker.
export function overlapFlags(extents: readonly WalkerExtent[]): boolean[] {
	return extents.map((mine, i) => {
		if (!mine.walking) return false;
		return extents.some(
			(other, j) =>
				j !== i &&
				(!other.walking || j < i) &&
				mine.left < other.left + other.width &&
				other.left < mine.left + mine.width,
		);
	});
}

// Where a glimmet left standing beyond a narrowed ground comes back onto it: the place nearest
// where it stood that overlaps the other standing glimmets least, so glimmets brought back
// together stand side by side as their slots keep them, never on one another. All x values
// share one origin.
export function placeOnGround(at: number, width: number, ground: Ground, others: readonly { left: number; width: number }[]): number {
	const lo = ground.from;
	const hi = Math.max(lo, ground.to - width);
	const near = clamp(at, lo, hi);
	const overlap = (x: number) =>
		others.reduce((sum, other) => sum + Math.max(0, Math.min(x + width, other.left + other.width) - Math.max(x, other.left)), 0);
	// The overlap changes its slope only where an edge meets another's, so its least value
	// nearest `near` lies on one of these.
	const candidates = [near, lo, hi];
	for (const other of others) candidates.push(other.left - width, other.left, other.left + other.width - width, other.left + other.width);
	let best = near;
	let least = overlap(near);
	for (const x of candidates) {
		if (x < lo || x > hi) continue;
		const cost = overlap(x);
		if (cost < least || (cost === least && Math.abs(x - near) < Math.abs(best - near))) {
			best = x;
			least = cost;
		}
	}
	return best;
}

export function canHop(state: string, mood: string): boolean {
	if (state === 'leaving' || state === 'gone') return false;
	return !(state === 'done' && mood === 'alert');
}

export function planHop(x: number, width: number, ground: Ground, heading: number, random: number, start: number, wake: boolean): Hop {
	const lo = ground.from;
	const hi = Math.max(lo, ground.to - width);
	const length = width * (2 + 2 * random);
	let sign = heading < 0 ? -1 : 1;
	const ahead = sign > 0 ? hi - x : x - lo;
	const behind = sign > 0 ? x - lo : hi - x;
	if (ahead < length && behind > ahead) sign = -sign;
	const to = clamp(x + sign * length, lo, hi);
	return { from: x, to, startMs: start, wakeMs: wake ? WAKE_PAUSE_MS : 0, moveMs: (Math.abs(to - x) * 1000) / HOP_SPEED };
}

export function hopAt(hop: Hop, t: number): { x: number; phase: HopPhase } {
	const e = t - hop.startMs - hop.wakeMs;
	if (e < 0) return { x: hop.from, phase: 'wake' };
	if (e >= hop.moveMs) return { x: hop.to, phase: 'done' };
	const q = e / hop.moveMs;
	const f = q < 0.5 ? 4 * q ** 3 : 1 - (2 - 2 * q) ** 3 / 2;
	return { x: hop.from + (hop.to - hop.from) * f, phase: 'move' };
}

export function startGrab(seed: string, pointerId: number, pointerX: number, left: number): Grab {
	return { seed, pointerId, grab: pointerX - left, startX: pointerX, left, lifted: false, heading: 1 };
}

// ground in shelf x; w the drawn width.
export function moveGrab(grab: Grab, pointerX: number, ground: Ground, width: number): Grab {
	const lifted = grab.lifted || Math.abs(pointerX - grab.startX) >= DRAG_THRESHOLD;
	if (!lifted) return grab;
	const left = clamp(pointerX - grab.grab, ground.from, Math.max(ground.from, ground.to - width));
	const heading = left === grab.left ? grab.heading : Math.sign(left - grab.left);
	return { ...grab, lifted, left, heading };
}

export function leashRange(x: number, leash: number, width: number, ground: Ground): { lo: number; hi: number } {
	const lo = Math.max(ground.from, x - leash);
	return { lo, hi: Math.max(lo, Math.min(ground.to - width, x + leash)) };
}

export function spawnX(x: number, spawn: number, leash: number, width: number, ground: Ground): number {
	return clamp(x + Math.round(spawn * leash), ground.from, Math.max(ground.from, ground.to - width));
}

// Bounces between the ends of the range: the position on a cycle of twice its span.
export function roamStep(roam: Roam, range: { lo: number; hi: number }, speed: number, dt: number): Roam {
	const span = range.hi - range.lo;
	const h = roam.heading >= 0 ? 1 : -1;
	const x = clamp(roam.x, range.lo, range.hi);
	if (span <= 0) return { x: range.lo, heading: h };
	const d = (Math.max(0, dt) * Math.max(0, speed)) / 1000;
	const cycle = 2 * span;
	const p = ((h === 1 ? x - range.lo : cycle - (x - range.lo)) + d) % cycle;
	return p <= span ? { x: range.lo + p, heading: 1 } : { x: range.lo + cycle - p, heading: -1 };
}

// Ease-out cubic from `from` to `target`.
export function settleValue(settle: Settle, duration: number): number {
	if (duration <= 0) return settle.target;
	const q = Math.min(1, Math.max(0, settle.elapsedMs) / duration);
	return settle.from + (settle.target - settle.from) * (1 - (1 - q) ** 3);
}

// The exact step of a critically damped spring.
export function springStep(spring: Spring, target: number, dt: number, duration: number): Spring {
	if (duration <= 0) return { value: target, velocity: 0, target };
	if (dt === 0) return { ...spring, target };
	const h = dt / 1000;
	const omega = SPRING_OMEGA / (duration / 1000);
	const x0 = spring.value - target;
	const v0 = spring.velocity;
	const b = v0 + omega * x0;
	const e = Math.exp(-omega * h);
	const x = (x0 + b * h) * e;
	const v = (v0 - omega * b * h) * e;
	if (Math.abs(x) < SPRING_REST_OFFSET && Math.abs(v) < SPRING_REST_SPEED) return { value: target, velocity: 0, target };
	return { value: target + x, velocity: v, target };
}

export function springResting(spring: Spring): boolean {
	return spring.value === spring.target && spring.velocity === 0;
}

// The heading a new bubble text turns its owner to; none for the first text, no text or the same.
export function bubbleTurn(id: string, last: string | null | undefined, current: string | null, first: boolean): 1 | -1 | undefined {
	if (first || current === null || current === last) return undefined;
	return unitHash(`${id}:turn:${current}`) < 0.5 ? -1 : 1;
}
