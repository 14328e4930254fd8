// The look the settings window previews for a layer: the core's resolution of built-in values,
// defaults, setup and project, repeated here for drawing only. The overlays keep using the
// appearance the snapshot carries.
import { PALETTE_COLORS } from '$lib/colors';
import { DEFAULT_CHARACTER } from '$lib/sprites';
import type { Appearance, SettingsPatch } from '$lib/types';

export const BUILT_IN_LOOK: Omit<Appearance, 'color'> = {
	size: 'M',
	character: DEFAULT_CHARACTER,
	onDone: 'sleep',
	sound: false,
	nudgeAfterSec: 6,
	knockAfterSec: 14,
	maxVisibleSubagents: 10,
	sizeByModel: true,
	subagentBubbles: true,
	subagentCommands: true,
	typewriterBubbles: true,
	bubblesOnHover: false,
	bubbleTextSize: 'small',
};

export const APPEARANCE_KEYS = [
	'color',
	'size',
	'character',
	'onDone',
	'sound',
	'nudgeAfterSec',
	'knockAfterSec',
	'maxVisibleSubagents',
	'sizeByModel',
	'subagentBubbles',
	'subagentCommands',
	'typewriterBubbles',
	'bubblesOnHover',
	'bubbleTextSize',
] as const satisfies readonly (keyof Appearance)[];

export function paletteColor(index: number): string {
	const count = PALETTE_COLORS.length;
	// A negative or fractional index from a damaged file still lands on a palette slot.
	const slot = ((Math.trunc(index) % count) + count) % count;
	return PALETTE_COLORS[Number.isNaN(slot) ? 0 : slot];
}

function layOver(look: Appearance, patch: SettingsPatch): void {
	const target = look as unknown as Record<string, unknown>;
	const source = patch as Record<string, unknown>;
	for (const key of APPEARANCE_KEYS) {
		// A key whose value is none counts as absent.
		if (source[key] !== undefined && source[key] !== null) target[key] = source[key];
	}
}

export function resolvePreviewLook(index: number, defaults: SettingsPatch, setup: SettingsPatch, project?: SettingsPatch): Appearance {
	const look: Appearance = { ...BUILT_IN_LOOK, color: paletteColor(index) };
	layOver(look, defaults);
	layOver(look, setup);
	if (project && setup.projectOverrides !== false) layOver(look, project);
	if (look.nudgeAfterSec > look.knockAfterSec) [look.nudgeAfterSec, look.knockAfterSec] = [look.knockAfterSec, look.nudgeAfterSec];
	return look;
}

