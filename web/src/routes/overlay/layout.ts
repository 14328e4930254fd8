// The shelf's geometry: one slot per glimmet across the window, and bubbles stacked above
// their owners without overlapping. Pure functions of the glimmets and the sizes.
import { unitHash } from '$lib/animation';
import { SIZE_WIDTHS, smallerSize, spriteHeight, subagentPace, subagentSize } from '$lib/sizes';
import { patrolLane, SUBAGENT_BASE_SPEED, type Ground, type Lane } from './motion';
import type { GlimmetSize, GlimmetView, SubagentView } from '$lib/types';

export const SHELF_HEIGHT = 140;
// Kept clear on each side of the row.
export const OUTER_MARGIN = 16;
// The chips that count hidden glimmets and hidden subagents.
export const CHIP_WIDTH = 40;
export const CHIP_HEIGHT = 22;
// Between the chip of hidden glimmets and the row.
const CHIP_GAP = 24;
// Taken from the row when some glimmets do not fit: the chip and its gap; the outer margin
// keeps the chip off the window's edge.
export const CHIP_ROOM = CHIP_GAP + CHIP_WIDTH;
// The chip of hidden subagents stands this far above its glimmet's sprite.
export const SUBAGENT_CHIP_GAP = 4;
export const BUBBLE_MARGIN = 16;
export const BUBBLE_GAP = 6;
// A bubble sinks back only when its lower place is clearly free, so neighbours jostling by a
// few pixels do not make it bounce.
const SINK_GAP = 8;
// A centre this far off its owner counts as displaced and gets a stem.
const DISPLACED_TOLERANCE = 2;
// A subagent strays at most this share of the ground from its glimmet, never less than LEASH_MIN.
const LEASH_SHARE = 0.2;
const LEASH_MIN = 24;

export interface SlotSubagent {
	subagent: SubagentView;
	width: number;
	height: number;
	spawn: number;
	speed: number;
	heading: 1 | -1;
}

export interface Slot {
	glimmet: GlimmetView;
	size: GlimmetSize;
	width: number;
	left: number;
	ground: Ground;
	glimmetLeft: number;
	glimmetWidth: number;
	home: number;
	lane: Lane;
	leash: number;
	subagents: SlotSubagent[];
}

export interface ShelfLayout {
	slots: Slot[];
	hiddenGlimmets: number;
	chipLeft: number | undefined;
}

// How far a glimmet reaches above the shelf floor: its sprite, and the chip of hidden
// subagents over it when it shows one.
export function glimmetTop(spriteHeight: number, hiddenSubagents: number): number {
	return spriteHeight + (hiddenSubagents > 0 ? SUBAGENT_CHIP_GAP + CHIP_HEIGHT : 0);
}

export function stepSize(size: GlimmetSize, n: number): GlimmetSize {
	for (let i = 0; i < n; i++) size = smallerSize(size) ?? 'S';
	return size;
}

export function fillSlot(glimmet: GlimmetView, size: GlimmetSize, width: number, ground: Ground): Omit<Slot, 'left'> {
	const glimmetWidth = SIZE_WIDTHS[size];
	const groundLength = ground.to - ground.from;
	const range = glimmet.state === 'working' ? Math.max(0, groundLength - glimmetWidth) : 0;
	return {
		glimmet,
		size,
		width,
		ground,
		glimmetLeft: ground.from,
		glimmetWidth,
		home: Math.round(unitHash(`${glimmet.sessionId}:home`) * Math.max(0, width - glimmetWidth)),
		lane: patrolLane(range, glimmet.sessionId),
		leash: glimmet.subagents.length > 0 ? Math.max(LEASH_MIN, Math.round(LEASH_SHARE * groundLength)) : 0,
		subagents: glimmet.subagents.map((subagent) => {
			const { width, height } = subagentSize(subagent.family, glimmet.appearance.sizeByModel, size);
			return {
				subagent,
				width,
				height,
				spawn: unitHash(`${subagent.toolUseId}:spawn`) * 2 - 1,
				speed: subagent.state === 'running' ? SUBAGENT_BASE_SPEED * subagentPace(subagent.family, subagent.toolUseId) : 0,
				heading: unitHash(`${subagent.toolUseId}:heading`) < 0.5 ? -1 : 1,
			};
		}),
	};
}

// The first glimmets of the snapshot (the oldest) stand at the right end; the last ones are
// hidden when the shelf is full.
export function layoutSlots(glimmets: readonly GlimmetView[], shelfWidth: number): ShelfLayout {
	const candidates = glimmets.filter((glimmet) => glimmet.state !== 'gone');
	const total = candidates.length;
	if (total === 0) return { slots: [], hiddenGlimmets: 0, chipLeft: undefined };
	const usable = (n: number) => shelfWidth - 2 * OUTER_MARGIN - (n < total ? CHIP_ROOM : 0);
	const fits = (n: number, width: number, k: number) =>
		candidates.slice(0, n).every((glimmet) => SIZE_WIDTHS[stepSize(glimmet.appearance.size, k)] <= width);

	let n = total;
	let step = 2;
	for (; n >= 1; n--) {
		const width = Math.floor(usable(n) / n);
		const k = [0, 1, 2].find((candidate) => fits(n, width, candidate));
		if (k !== undefined) {
			step = k;
			break;
		}
		if (n === 1) break;
	}
	const width = Math.floor(usable(n) / n);
	const right = shelfWidth - OUTER_MARGIN;
	const rowLeft = right - n * width;
	const slots = candidates.slice(0, n).map((glimmet, i): Slot => {
		const left = right - (i + 1) * width;
		const ground = { from: rowLeft - left, to: right - left };
		return { ...fillSlot(glimmet, stepSize(glimmet.appearance.size, step), width, ground), left };
	});
	const hiddenGlimmets = total - n;
	return { slots, hiddenGlimmets, chipLeft: hiddenGlimmets > 0 ? rowLeft - CHIP_GAP - CHIP_WIDTH : undefined };
}

// What placement needs of a bubble entry.
export interface BubbleBox {
	key: string;
	ownerX: number;
	ownerTop: number;
	restBottom: number;
	width: number;
	height: number;
}

export interface PlacedBubble {
	key: string;
	left: number;
	bottom: number;
	displaced: boolean;
	ownerX: number;
	ownerTop: number;
}

interface Box {
	left: number;
	right: number;
	bottom: number;
	top: number;
}

const overlaps = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;

// Each entry in order, against every box placed before it: the lowest free height from its
// rest height up to the room's ceiling.
export function placeBubbles(
	entries: readonly BubbleBox[],
	shelfWidth: number,
	{ shelfHeight, previous }: { shelfHeight: number; previous: ReadonlyMap<string, number> },
): PlacedBubble[] {
	const placed: Box[] = [];
	// The candidate heights above placed boxes, kept sorted: a crowded shelf has hundreds, and
	// sorting them anew for every entry cost more than the rest of a frame.
	const above: number[] = [];
	return entries.map((entry) => {
		const { width, height, restBottom } = entry;
		const left = Math.min(Math.max(entry.ownerX - width / 2, BUBBLE_MARGIN), Math.max(BUBBLE_MARGIN, shelfWidth - BUBBLE_MARGIN - width));
		const ceiling = Math.max(restBottom, shelfHeight - height);
		const last = previous.get(entry.key) ?? restBottom;
		// Only boxes beside this one at the widest margin can be in its way.
		const widest = BUBBLE_GAP + SINK_GAP;
		const near = placed.filter((box) => left - widest < box.right && box.left < left + width + widest);
		const free = (bottom: number) => {
			const side = BUBBLE_GAP + (bottom < last ? SINK_GAP : 0);
			const grown = { left: left - side, right: left + width + side, bottom: bottom - BUBBLE_GAP, top: bottom + height + BUBBLE_GAP };
			return !near.some((box) => overlaps(grown, box));
		};
		// The lowest free candidate: the rest height first, then the heights above boxes in order.
		let bottom = ceiling;
		if (free(restBottom)) bottom = restBottom;
		else {
			for (let i = lowerBound(above, restBottom); i < above.length && above[i] <= ceiling; i++) {
				if (free(above[i])) {
					bottom = above[i];
					break;
				}
			}
		}
		const box = { left, right: left + width, bottom, top: bottom + height };
		placed.push(box);
		const candidate = box.top + BUBBLE_GAP;
		above.splice(lowerBound(above, candidate), 0, candidate);
		const displaced = bottom > restBottom || Math.abs(left + width / 2 - entry.ownerX) > DISPLACED_TOLERANCE;
		return { key: entry.key, left, bottom, displaced, ownerX: entry.ownerX, ownerTop: entry.ownerTop };
	});
}

// The first index whose value is not below the given one.
function lowerBound(sorted: readonly number[], value: number): number {
	let lo = 0;
	let hi = sorted.length;
	while (lo < hi) {
		const mid = (lo + hi) >> 1;
		if (sorted[mid] < value) lo = mid + 1;
		else hi = mid;
	}
	return lo;
}

const one = (value: number) => value.toFixed(1);

// From the bubble down to its owner; y downward from the top of the room.
export function stemPath(room: number, bubble: { left: number; drawnBottom: number; ownerX: number; ownerTop: number }, width: number): string {
	const x = Math.min(Math.max(bubble.ownerX, bubble.left + 8), bubble.left + width - 8);
	const y1 = room - bubble.drawnBottom;
	const y2 = room - bubble.ownerTop;
	return `M${one(x)} ${one(y1)} Q${one(x)} ${one((y1 + y2) / 2)} ${one(bubble.ownerX)} ${one(y2)}`;
}

// One sagging curve from the glimmet's centre to each subagent's; y downward in the slot box.
export function leashPath(glimmetAt: number, glimmetWidth: number, subagents: readonly { x: number; width: number; height: number }[]): string {
	const gx = glimmetAt + glimmetWidth / 2;
	const gy = SHELF_HEIGHT - spriteHeight(glimmetWidth) / 2;
	return subagents
		.map(({ x, width, height }) => {
			const sx = x + width / 2;
			const sy = SHELF_HEIGHT - height / 2;
			const sag = 2 + 0.16 * Math.abs(gx - sx);
			const cy = Math.min(138, Math.max(gy, sy) + sag);
			return `M${one(gx)} ${one(gy)} Q${one((gx + sx) / 2)} ${one(cy)} ${one(sx)} ${one(sy)}`;
		})
		.join(' ');
}
