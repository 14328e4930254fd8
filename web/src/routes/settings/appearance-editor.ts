// How the appearance editor turns a choice into a whole new patch, and what it says about a look.
import type { Appearance, SettingsPatch } from '$lib/types';

// Typing a name saves once the user pauses this long.
export const NAME_DELAY_MS = 400;

export function withFields(patch: SettingsPatch, fields: SettingsPatch): SettingsPatch {
	return { ...patch, ...fields };
}

export function withoutFields(patch: SettingsPatch, keys: readonly (keyof SettingsPatch)[]): SettingsPatch {
	const next: SettingsPatch = { ...patch };
	for (const key of keys) delete next[key];
	return next;
}

// A field whose value is none counts as not set.
export function sets(patch: SettingsPatch, key: keyof SettingsPatch): boolean {
	return patch[key] !== undefined && patch[key] !== null;
}

// An edit made on `from` and delivered later: only what it changed there (keys set, changed
// or dropped) is laid over `onto`, the layer's patch by then, so that keys written meanwhile
// by anyone else are neither dropped nor reverted by it.
export function rebased(next: SettingsPatch, from: SettingsPatch, onto: SettingsPatch): SettingsPatch {
	const own = (patch: SettingsPatch, key: keyof SettingsPatch) => (sets(patch, key) ? patch[key] : undefined);
	let result = onto;
	for (const key of new Set([...Object.keys(from), ...Object.keys(next)] as (keyof SettingsPatch)[])) {
		const value = own(next, key);
		if (value === own(from, key)) continue;
		result = value === undefined ? withoutFields(result, [key]) : withFields(result, { [key]: value });
	}
	return result;
}

// A whole number, or no value to drop the key.
export function withNumber(patch: SettingsPatch, key: 'nudgeAfterSec' | 'knockAfterSec' | 'maxVisibleSubagents', value: number | undefined): SettingsPatch {
	return value === undefined ? withoutFields(patch, [key]) : withFields(patch, { [key]: value });
}

// An empty name drops the key, so the core names the setup after its folder again.
export function withName(patch: SettingsPatch, text: string): SettingsPatch {
	return text === '' ? withoutFields(patch, ['profile']) : withFields(patch, { profile: text });
}

// Only false is ever written: on is the default.
export function withProjectOverrides(patch: SettingsPatch, on: boolean): SettingsPatch {
	return on ? withoutFields(patch, ['projectOverrides']) : withFields(patch, { projectOverrides: false });
}

export function summaryText(look: Appearance): string {
	const finish =
		look.onDone === 'pester'
			? `nudges you at ${look.nudgeAfterSec} s and knocks on the glass at ${look.knockAfterSec} s, until you click it and it goes to sleep.`
			: look.onDone === 'stop'
				? 'stands still. No animation.'
				: `waves for ${look.nudgeAfterSec} s, then curls up until you type again. Clicking it settles it at once.`;
	return `When a turn finishes it ${finish}${look.sound ? ' A sound plays on permission prompts and when it is done.' : ''}`;
}

export function projectsNote(patch: SettingsPatch, total: number, customized: number): string | undefined {
	if (patch.projectOverrides === false) return undefined;
	if (total === 0) return 'No projects yet. They appear once a session runs in one, or when you add one.';
	return `${customized} of ${total} project${total === 1 ? '' : 's'} customize this glimmet.`;
}

export function capitalised(name: string): string {
	return name.charAt(0).toUpperCase() + name.slice(1);
}
