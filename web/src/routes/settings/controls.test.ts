import { describe, expect, it } from 'vitest';
import type { ScreenEntry } from '$lib/types';
import {
	clampWhole,
	displayDetailLine,
	displayLabel,
	duplicateDisplayNames,
	followerZoom,
	layoutDisplays,
	previewFollowers,
	secondsRange,
	subagentsRange,
} from './controls';

describe('clampWhole', () => {
	it.each([
		[NaN, subagentsRange, undefined],
		[12.6, subagentsRange, 10],
		[0, subagentsRange, 1],
		[2.5, subagentsRange, 3],
		[-2.5, { min: -10, max: 10 }, -2],
		[1, secondsRange, 2],
		[5000, secondsRange, 3600],
		[7.49, secondsRange, 7],
		[Infinity, secondsRange, 3600],
	])('%s within %o gives %s', (value, range, expected) => {
		expect(clampWhole(value, range)).toBe(expected);
	});
});

const screen = (fields: Partial<ScreenEntry> & { x: number; y: number; width: number; height: number }): ScreenEntry => ({
	primary: false,
	display: { name: 'Screen', token: 'Screen', width: fields.width, height: fields.height, x: fields.x, y: fields.y },
	key: `Screen|${fields.width}x${fields.height}|${fields.x},${fields.y}`,
	about: null,
	...fields,
});

describe('the screens drawn to scale', () => {
	it('fits the bounding box into 300 by 136 and centres it', () => {
		const drawn = layoutDisplays([screen({ x: 0, y: 0, width: 1000, height: 500 }), screen({ x: 1000, y: -250, width: 1000, height: 1000 })]);
		// Box 2000 x 1000: scale 0.136 from the height, 272 px wide, 14 px each side.
		expect(drawn.map(({ left, top, width, height }) => [left, top, width, height].map((n) => Math.round(n * 1000) / 1000))).toEqual([
			[14, 34, 136, 68],
			[150, 0, 136, 136],
		]);
	});

	it.each([
		['no screens', []],
		['screens without extent', [screen({ x: 0, y: 0, width: 0, height: 0 })]],
	])('draws nothing for %s', (_case, screens) => {
		expect(layoutDisplays(screens)).toEqual([]);
	});

	it.each([
		['the system’s details first', { about: { name: 'Studio', maker: 'Apple', id: 3, builtin: false, refreshHz: 60 } }, 'Studio', 'Apple · 1920×1080 · 60 Hz · ID 3'],
		['a rate of 0 left out', { about: { name: 'Studio', maker: null, id: 3, builtin: false, refreshHz: 0 } }, 'Studio', '1920×1080 · ID 3'],
		['the display’s own name without details', {}, 'Screen', '1920×1080'],
		['its size when nothing names it', { display: { name: null, token: null, width: 1920, height: 1080, x: 0, y: 0 } }, '1920×1080 display', '1920×1080'],
	])('names a screen by %s', (_case, fields, label, details) => {
		const entry = screen({ x: 0, y: 0, width: 1920, height: 1080, ...fields });
		expect([displayLabel(entry), displayDetailLine(entry)]).toEqual([label, details]);
	});

	it('names each key that several screens share once, by its first screen', () => {
		const twin = screen({ x: 0, y: 0, width: 800, height: 600, about: { name: 'First twin', maker: null, id: 1, builtin: false, refreshHz: null } });
		const other = screen({ x: 800, y: 0, width: 800, height: 600 });
		expect(duplicateDisplayNames([twin, other, { ...twin, about: null }, { ...twin, about: null }])).toEqual(['First twin']);
		expect(duplicateDisplayNames([twin, other])).toEqual([]);
	});
});

describe('the preview’s followers', () => {
	it.each([
		[10, true, 'M', 7, [40, 30, 20]],
		[10, false, 'M', 7, [30, 30, 30]],
		[3, true, 'L', 0, [50, 37, 25]],
		[1, true, 'M', 0, [40]],
	] as const)('%s subagents, by model %s, size %s: "+%s" and widths %j', (most, sizeByModel, size, extra, widths) => {
		const crowd = previewFollowers({ maxVisibleSubagents: most, sizeByModel, size });
		expect([crowd.extra, crowd.followers.map((follower) => follower.width)]).toEqual([extra, widths]);
		expect(crowd.followers.map((follower) => follower.family)).toEqual(['opus', 'sonnet', 'haiku'].slice(0, widths.length));
	});
});

describe('the followers’ zoom', () => {
	const large = previewFollowers({ maxVisibleSubagents: 10, sizeByModel: true, size: 'L' }).followers;
	const small = previewFollowers({ maxVisibleSubagents: 10, sizeByModel: true, size: 'S' }).followers;
	it.each([
		['fit as they are', 300, 30, 54, small],
		['were never measured', 0, 30, 90, large],
		['are none', 200, 0, 90, []],
	] as const)('stays 1 when the followers %s', (_case, floor, badge, glimmet, followers) => {
		expect(followerZoom(floor, badge, glimmet, followers)).toBe(1);
	});

	it.each([
		['with the badge', 212, 31],
		['without it', 180, 0],
	])('shrinks crowded followers %s until the floor holds them, the glimmet keeping its size', (_case, floor, badge) => {
		const zoom = followerZoom(floor, badge, 90, large);
		expect(zoom).toBeLessThan(1);
		const gaps = (large.length + (badge > 0 ? 1 : 0)) * 8;
		const drawn = large.reduce((sum, follower) => sum + follower.width * zoom, 0);
		expect(badge + gaps + drawn + 90).toBeCloseTo(floor, 6);
	});
});
