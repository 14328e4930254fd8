import { describe, expect, it } from 'vitest';
import { glimmetView } from '$lib/view-fixtures';
import type { GlimmetView } from '$lib/types';
import { addPreview, benchAsleep, benchAwake, benchCounters, benchFrame, benchLine, previewedGlimmets, previewFault } from './page-state';

describe('appearance previews', () => {
	it('accumulate per setup, later values winning, and apply to that setup’s glimmets only', () => {
		let previews = addPreview(new Map(), { configDir: '/a', patch: { color: '#111111' } });
		previews = addPreview(previews, { configDir: '/a', patch: { size: 'L' } });
		previews = addPreview(previews, { configDir: '/a', patch: { color: '#222222' } });
		const { glimmets } = previewedGlimmets([glimmetView({ sessionId: 'x', configDir: '/a' }), glimmetView({ sessionId: 'y', configDir: '/b' })], previews);
		expect([glimmets[0].appearance.color, glimmets[0].appearance.size]).toEqual(['#222222', 'L']);
		expect(glimmets[1].appearance.color).toBe('#D97757');
	});

	it.each([
		['a patch of a colour and a size', { configDir: '/a', patch: { color: '#123456', size: 'L' } }, undefined],
		['an empty patch', { configDir: '/a', patch: {} }, undefined],
		['a colour of null', { configDir: '/a', patch: { color: null } }, '"color" is null'],
		['a size that is a number', { configDir: '/a', patch: { size: 2 } }, '"size" is 2'],
		['no patch', { configDir: '/a', patch: null }, 'no patch'],
		['no setup', { patch: { size: 'L' } }, 'no configDir'],
	])('take %s: %j', (_case, payload, fault) => {
		expect(previewFault(payload)).toBe(fault);
	});
});

describe('the glimmets a snapshot shows', () => {
	it('leave out each one the shelf cannot draw, saying why, and keep the others', () => {
		const { appearance: _dropped, ...bare } = glimmetView({ sessionId: 'bare' });
		const colourless = glimmetView({ sessionId: 'colourless' });
		const entries = [
			glimmetView({ sessionId: 'a' }),
			bare,
			{ ...colourless, appearance: { ...colourless.appearance, color: null } },
			null,
			glimmetView({ sessionId: 'b' }),
		] as unknown as GlimmetView[];
		const { glimmets, skipped } = previewedGlimmets(entries, new Map());
		expect(glimmets.map((glimmet) => glimmet.sessionId)).toEqual(['a', 'b']);
		expect(skipped).toEqual(['bare: no appearance', 'colourless: "color" is null', 'null: not a glimmet']);
	});
});

describe('bench counting', () => {
	it('counts awake time across frames and sleeps, never while asleep', () => {
		const counters = benchCounters(0);
		benchAwake(counters, 1000);
		benchFrame(counters, 1030);
		benchFrame(counters, 1060);
		benchAsleep(counters, 1100);
		benchAwake(counters, 4000);
		benchFrame(counters, 4100);
		expect([counters.frames, counters.awakeMs, counters.awake]).toEqual([3, 200, true]);
	});

	it.each([
		['a busy window', { frames: 150, awakeMs: 5000, hitBoxes: 20, hitBoxesChanged: 10, hitBoxMismatches: 0 }, 5000, '3 walking',
			'[bench] shelf 30.0fps duty 100% · awake 3 walking · hitboxes 4.0/s (2.0 changed)'],
		['awake time over the window', { frames: 3, awakeMs: 9000, hitBoxes: 0, hitBoxesChanged: 0, hitBoxMismatches: 2 }, 6000, 'settling',
			'[bench] shelf 0.3fps duty 100% · awake settling · hitboxes 0.0/s (0.0 changed) · hitbox mismatch 2'],
		['an empty window', { frames: 0, awakeMs: 0, hitBoxes: 0, hitBoxesChanged: 0, hitBoxMismatches: 0 }, 0, 'nothing',
			'[bench] shelf 0.0fps duty 0% · awake nothing · hitboxes 0.0/s (0.0 changed)'],
	])('reports %s', (_case, counts, windowMs, reason, line) => {
		expect(benchLine({ ...benchCounters(0), ...counts }, windowMs, reason)).toBe(line);
	});
});
