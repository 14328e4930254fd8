import { describe, expect, it } from 'vitest';
import type { SettingsPatch } from '$lib/types';
import { BUILT_IN_LOOK, resolvePreviewLook } from './looks';

describe('resolvePreviewLook', () => {
	it('starts from the built-in look in the palette colour of the index, wrapping after six', () => {
		expect(resolvePreviewLook(0, {}, {})).toEqual({ ...BUILT_IN_LOOK, color: '#D97757' });
		expect(resolvePreviewLook(7, {}, {}).color).toBe('#5E9E96');
	});

	it.each<[string, SettingsPatch, SettingsPatch, SettingsPatch | undefined, Partial<ReturnType<typeof resolvePreviewLook>>]>([
		['defaults over the built-in look', { size: 'L', sound: true }, {}, undefined, { size: 'L', sound: true }],
		['the setup over the defaults', { size: 'L', color: '#000000' }, { size: 'S' }, undefined, { size: 'S', color: '#000000' }],
		['the project over the setup', {}, { size: 'S', onDone: 'stop' }, { size: 'L' }, { size: 'L', onDone: 'stop' }],
		['no project while the setup forbids it', {}, { size: 'S', projectOverrides: false }, { size: 'L', color: '#ABCDEF' }, { size: 'S', color: '#D97757' }],
		['the project while the setup allows it explicitly', {}, { projectOverrides: true }, { size: 'L' }, { size: 'L' }],
		['null as not set', { size: null as unknown as 'S' }, {}, undefined, { size: 'M' }],
		['name and projects switch never enter the look', { profile: 'x' }, { projectOverrides: false }, undefined, { ...BUILT_IN_LOOK }],
		['a nudge after the knock, swapped', {}, { nudgeAfterSec: 30, knockAfterSec: 10 }, undefined, { nudgeAfterSec: 10, knockAfterSec: 30 }],
		['a nudge over the inherited knock, swapped', { knockAfterSec: 20 }, { nudgeAfterSec: 40 }, undefined, { nudgeAfterSec: 20, knockAfterSec: 40 }],
	])('lays %s', (_case, defaults, setup, project, expected) => {
		const look = resolvePreviewLook(0, defaults, setup, project);
		expect(look).toMatchObject(expected);
		expect(Object.keys(look).sort()).toEqual(Object.keys({ ...BUILT_IN_LOOK, color: '' }).sort());
	});
});
