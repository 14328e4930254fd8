import { describe, expect, it } from 'vitest';
import { projectsNote, summaryText } from './appearance-editor';
import { resolvePreviewLook } from './looks';

describe('what the editor says about a look', () => {
	it.each([
		[{}, 'When a turn finishes it waves for 6 s, then curls up until you type again. Clicking it settles it at once.'],
		[
			{ onDone: 'pester', nudgeAfterSec: 30, knockAfterSec: 10, sound: true },
			'When a turn finishes it nudges you at 10 s and knocks on the glass at 30 s, until you click it and it goes to sleep. A sound plays on permission prompts and when it is done.',
		],
		[{ onDone: 'stop', sound: true }, 'When a turn finishes it stands still. No animation. A sound plays on permission prompts and when it is done.'],
	] as const)('summary of %o', (patch, text) => {
		expect(summaryText(resolvePreviewLook(0, {}, patch))).toBe(text);
	});

	it.each([
		[{ projectOverrides: false }, 4, 1, undefined],
		[{}, 0, 0, 'No projects yet. They appear once a session runs in one, or when you add one.'],
		[{}, 1, 1, '1 of 1 project customize this glimmet.'],
		[{ projectOverrides: true }, 3, 0, '0 of 3 projects customize this glimmet.'],
	] as const)('projects note of %o with %s projects, %s customized', (patch, total, customized, text) => {
		expect(projectsNote(patch, total, customized)).toBe(text);
	});
});
