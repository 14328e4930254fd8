// The arithmetic of the settings controls: whole-number fields, the screens drawn to scale and
// what the preview stage stands up.
import { subagentSize, type ModelFamily } from '$lib/sizes';
import type { Mood } from '$lib/sprites';
import type { Appearance, ScreenEntry } from '$lib/types';

export interface WholeRange {
	min: number;
	max: number;
}

export const secondsRange: WholeRange = { min: 2, max: 3600 };
export const subagentsRange: WholeRange = { min: 1, max: 10 };

// NaN (an empty or unreadable field) gives no value; otherwise the nearest whole number,
// halves upward, held inside the range.
export function clampWhole(value: number, range: WholeRange): number | undefined {
	if (Number.isNaN(value)) return undefined;
	return Math.min(range.max, Math.max(range.min, Math.floor(value + 0.5)));
}

// The drawing area of the screens.
export const DISPLAY_BOX = { width: 300, height: 136 };

export interface DrawnDisplay {
	screen: ScreenEntry;
	left: number;
	top: number;
	width: number;
	height: number;
}

export function layoutDisplays(screens: readonly ScreenEntry[]): DrawnDisplay[] {
	if (screens.length === 0) return [];
	const left = Math.min(...screens.map((screen) => screen.x));
	const top = Math.min(...screens.map((screen) => screen.y));
	const right = Math.max(...screens.map((screen) => screen.x + screen.width));
	const bottom = Math.max(...screens.map((screen) => screen.y + screen.height));
	const boxWidth = right - left;
	const boxHeight = bottom - top;
	if (!(boxWidth > 0) || !(boxHeight > 0)) return [];
	const scale = Math.min(DISPLAY_BOX.width / boxWidth, DISPLAY_BOX.height / boxHeight);
	const offsetLeft = (DISPLAY_BOX.width - boxWidth * scale) / 2;
	const offsetTop = (DISPLAY_BOX.height - boxHeight * scale) / 2;
	return screens.map((screen) => ({
		screen,
		left: offsetLeft + (screen.x - left) * scale,
		top: offsetTop + (screen.y - top) * scale,
		width: screen.width * scale,
		height: screen.height * scale,
	}));
}

export function displayLabel(screen: ScreenEntry): string {
	return screen.about?.name || screen.display.name || `${screen.width}×${screen.height} display`;
}

export function displayDetailLine(screen: ScreenEntry): string {
	const about = screen.about;
	const parts = [about?.maker, `${screen.width}×${screen.height}`];
	if (about?.refreshHz) parts.push(`${about.refreshHz} Hz`);
	if (about) parts.push(`ID ${about.id}`);
	return parts.filter((part) => part).join(' · ');
}

// One name per key that several screens share, that of its first screen, in list order.
export function duplicateDisplayNames(screens: readonly ScreenEntry[]): string[] {
	const counts = new Map<string, number>();
	for (const screen of screens) counts.set(screen.key, (counts.get(screen.key) ?? 0) + 1);
	const names: string[] = [];
	const named = new Set<string>();
	for (const screen of screens) {
		if ((counts.get(screen.key) ?? 0) > 1 && !named.has(screen.key)) {
			named.add(screen.key);
			names.push(displayLabel(screen));
		}
	}
	return names;
}

export function restMood(appearance: Pick<Appearance, 'onDone'>): Mood {
	return appearance.onDone === 'pester' ? 'alert' : appearance.onDone === 'stop' ? 'idle' : 'sleep';
}

export interface PreviewState {
	// undefined: the finished state, whose mood is the look's rest mood.
	mood: Mood | undefined;
	label: string;
}

export function previewStates(appearance: Pick<Appearance, 'onDone'>): PreviewState[] {
	const finished = appearance.onDone === 'pester' ? 'Pestering' : appearance.onDone === 'stop' ? 'Standing still' : 'Sleeping';
	return [
		{ mood: undefined, label: finished },
		{ mood: 'work', label: 'Working' },
		{ mood: 'think', label: 'Thinking' },
		{ mood: 'alert', label: 'Asking' },
	];
}

// The followers stand smaller than on the shelf so three of them and the glimmet fit the stage.
const FOLLOWER_SCALE = 0.55;
// The space between the figures on a floor.
const FLOOR_GAP = 8;
// How far a sleeping sprite's Zs reach past its right edge: the larger one sits 14 px beyond it
// and drifts 10 px further, growing a little on the way.
export const Z_REACH = 26;
const FOLLOWER_FAMILIES: readonly ModelFamily[] = ['opus', 'sonnet', 'haiku'];
const SHOWN_FOLLOWERS = 3;

export interface PreviewFollowers {
	// How many more subagents the "+n" badge counts; 0 shows no badge.
	extra: number;
	followers: { family: ModelFamily; width: number }[];
}

export function previewFollowers(appearance: Pick<Appearance, 'maxVisibleSubagents' | 'sizeByModel' | 'size'>): PreviewFollowers {
	const most = appearance.maxVisibleSubagents;
	return {
		extra: Math.max(0, most - SHOWN_FOLLOWERS),
		followers: FOLLOWER_FAMILIES.slice(0, Math.max(0, Math.min(SHOWN_FOLLOWERS, most))).map((family) => ({
			family,
			width: Math.round(subagentSize(family, appearance.sizeByModel, appearance.size).width * FOLLOWER_SCALE),
		})),
	};
}

// The zoom that lets the badge, the followers and the glimmet stand side by side in a floor this
// wide: 1 where they fit as they are (or before the floor is measured), else the followers
// shrink, so a large glimmet keeps its size and nothing stands outside the stage.
export function followerZoom(floor: number, badge: number, glimmet: number, followers: readonly { width: number }[]): number {
	const natural = followers.reduce((sum, follower) => sum + follower.width, 0);
	if (floor <= 0 || natural === 0) return 1;
	const gaps = (followers.length + (badge > 0 ? 1 : 0)) * FLOOR_GAP;
	return Math.min(1, Math.max(0, (floor - badge - glimmet - gaps) / natural));
}
