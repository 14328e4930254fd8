// The overlay page's own state: appearance previews laid over the snapshot, and the bench
// counters with the line they report.
import type { Appearance, DevAppearance, GlimmetView } from '$lib/types';

// A bench report covers at least this much activity.
export const BENCH_WINDOW_MS = 5000;

export type Previews = ReadonlyMap<string, Partial<Appearance>>;

// Keys accumulate per setup; later values win.
export function addPreview(previews: Previews, { configDir, patch }: DevAppearance): Map<string, Partial<Appearance>> {
	const next = new Map(previews);
	next.set(configDir, { ...previews.get(configDir), ...patch });
	return next;
}

export function previewedGlimmets(glimmets: readonly GlimmetView[], previews: Previews): GlimmetView[] {
	if (previews.size === 0) return [...glimmets];
	return glimmets.map((glimmet) => {
		const preview = previews.get(glimmet.configDir);
		return preview ? { ...glimmet, appearance: { ...glimmet.appearance, ...preview } } : glimmet;
	});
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
