// The overlay page's own state: appearance previews laid over the snapshot, and the bench
// counters with the line they report.
import type { Appearance, DevAppearance, GlimmetView } from '$lib/types';

// A bench report covers at least this much activity.
export const BENCH_WINDOW_MS = 5000;

export type Previews = ReadonlyMap<string, Partial<Appearance>>;

// The type of every appearance field, as the core sends it. The shelf takes no other: a value of
// another type may throw while the page derives or draws, and take the whole screen down with it.
const APPEARANCE_TYPES: Record<keyof Appearance, 'string' | 'number' | 'boolean'> = {
	color: 'string',
	size: 'string',
	character: 'string',
	onDone: 'string',
	sound: 'boolean',
	nudgeAfterSec: 'number',
	knockAfterSec: 'number',
	maxVisibleSubagents: 'number',
	sizeByModel: 'boolean',
	subagentBubbles: 'boolean',
	subagentCommands: 'boolean',
	typewriterBubbles: 'boolean',
	bubblesOnHover: 'boolean',
	bubbleTextSize: 'string',
};

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

// What is wrong with an appearance, or with the fields a patch sets; undefined when nothing is.
function appearanceFault(appearance: unknown, patch: boolean): string | undefined {
	if (!isRecord(appearance)) return patch ? 'no patch' : 'no appearance';
	for (const [key, type] of Object.entries(APPEARANCE_TYPES)) {
		if (patch && !Object.hasOwn(appearance, key)) continue;
		const value = appearance[key];
		if (typeof value !== type) return `"${key}" is ${JSON.stringify(value) ?? 'missing'}`;
	}
	return undefined;
}

// Why a preview cannot be laid over its setup's glimmets; undefined when it can.
export function previewFault(payload: unknown): string | undefined {
	if (!isRecord(payload) || typeof payload.configDir !== 'string') return 'no configDir';
	return appearanceFault(payload.patch, true);
}

// Keys accumulate per setup; later values win.
export function addPreview(previews: Previews, { configDir, patch }: DevAppearance): Map<string, Partial<Appearance>> {
	const next = new Map(previews);
	next.set(configDir, { ...previews.get(configDir), ...patch });
	return next;
}

// The glimmets the shelf can draw, with their previews laid over them; a glimmet it cannot draw
// is left out and said why in skipped, so the others still show.
export function previewedGlimmets(glimmets: readonly GlimmetView[], previews: Previews): { glimmets: GlimmetView[]; skipped: string[] } {
	const shown: GlimmetView[] = [];
	const skipped: string[] = [];
	for (const glimmet of glimmets) {
		const fault = isRecord(glimmet) ? appearanceFault(glimmet.appearance, false) : 'not a glimmet';
		if (fault) {
			skipped.push(`${isRecord(glimmet) ? String(glimmet.sessionId) : JSON.stringify(glimmet)}: ${fault}`);
			continue;
		}
		const preview = previews.get(glimmet.configDir);
		shown.push(preview ? { ...glimmet, appearance: { ...glimmet.appearance, ...preview } } : glimmet);
	}
	return { glimmets: shown, skipped };
}

export interface BenchCounters {
	frames: number;
	awakeMs: number;
	awake: boolean;
	atMs: number;
	hitBoxes: number;
	hitBoxesChanged: number;
	hitBoxMismatches: number;
}

export function benchCounters(atMs: number, awake = false): BenchCounters {
	return { frames: 0, awakeMs: 0, awake, atMs, hitBoxes: 0, hitBoxesChanged: 0, hitBoxMismatches: 0 };
}

function countAwake(counters: BenchCounters, t: number): void {
	if (counters.awake) counters.awakeMs += Math.max(0, t - counters.atMs);
	counters.atMs = t;
}

export function benchAwake(counters: BenchCounters, t: number): void {
	countAwake(counters, t);
	counters.awake = true;
}

export function benchFrame(counters: BenchCounters, t: number): void {
	counters.frames++;
	countAwake(counters, t);
}

export function benchAsleep(counters: BenchCounters, t: number): void {
	countAwake(counters, t);
	counters.awake = false;
}

const oneDecimal = (numerator: number, divisor: number) => (divisor === 0 ? 0 : numerator / divisor).toFixed(1);

export function benchLine(counters: BenchCounters, windowMs: number, reason: string): string {
	const fps = oneDecimal(counters.frames * 1000, counters.awakeMs);
	const duty = windowMs === 0 ? 0 : Math.round((Math.min(counters.awakeMs, windowMs) / windowMs) * 100);
	const parts = [
		`shelf ${fps}fps duty ${duty}%`,
		`awake ${reason}`,
		`hitboxes ${oneDecimal(counters.hitBoxes * 1000, windowMs)}/s (${oneDecimal(counters.hitBoxesChanged * 1000, windowMs)} changed)`,
	];
	if (counters.hitBoxMismatches > 0) parts.push(`hitbox mismatch ${counters.hitBoxMismatches}`);
	return `[bench] ${parts.join(' · ')}`;
}
