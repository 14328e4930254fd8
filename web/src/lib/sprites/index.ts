// The characters' art: letter grids coloured with the glimmet's colour at draw time, and the
// six moods every character gets, derived from its work art where it draws none of its own.
import { INK, PAPER, shade, tint } from '../colors';
import beeSleep1 from './bee/sleep-1.sprite';
import beeWork1 from './bee/work-1.sprite';
import crabAlert1 from './crab/alert-1.sprite';
import crabAlert2 from './crab/alert-2.sprite';
import crabSleep1 from './crab/sleep-1.sprite';
import crabSleep2 from './crab/sleep-2.sprite';
import crabWork1 from './crab/work-1.sprite';
import dumboSleep1 from './dumbo/sleep-1.sprite';
import dumboWork1 from './dumbo/work-1.sprite';
import shibaSleep1 from './shiba/sleep-1.sprite';
import shibaSleep2 from './shiba/sleep-2.sprite';
import shibaWork1 from './shiba/work-1.sprite';
import shibaWork2 from './shiba/work-2.sprite';

export type Mood = 'work' | 'think' | 'alert' | 'idle' | 'wave' | 'sleep';

// 31 rows of 32 letters, row 0 at the top.
export type Frame = readonly string[];
export type Animation = readonly Frame[];
export type MoodTable = Readonly<Record<Mood, readonly Animation[]>>;
type NativeArt = Partial<Record<Mood, readonly Animation[]>> & { work: readonly Animation[] };

export const FRAME_ROWS = 31;
export const FRAME_COLUMNS = 32;

const animation = (frames: string[]): Animation => frames.map((frame) => frame.split(','));

export const SPRITES: Readonly<Record<string, NativeArt>> = {
	bee: { sleep: [animation(beeSleep1)], work: [animation(beeWork1)] },
	crab: {
		alert: [animation(crabAlert1), animation(crabAlert2)],
		sleep: [animation(crabSleep1), animation(crabSleep2)],
		work: [animation(crabWork1)],
	},
	dumbo: { sleep: [animation(dumboSleep1)], work: [animation(dumboWork1)] },
	shiba: { sleep: [animation(shibaSleep1), animation(shibaSleep2)], work: [animation(shibaWork1), animation(shibaWork2)] },
};

export const DEFAULT_CHARACTER = 'crab';

export const CHARACTERS: readonly string[] = [
	DEFAULT_CHARACTER,
	...Object.keys(SPRITES)
		.filter((name) => name !== DEFAULT_CHARACTER)
		.sort(),
];

// Only the table's own entries count, so "toString" and the like are drawn as the crab too.
export function resolveCharacter(name?: string | null): string {
	return name != null && Object.hasOwn(SPRITES, name) ? name : DEFAULT_CHARACTER;
}

// The band of columns [first, afterLast) moved up by rows; what comes in from below the
// frame is transparent.
export function raiseColumns(frame: Frame, first: number, afterLast: number, rows: number): Frame {
	const empty = '.'.repeat(afterLast - first);
	return frame.map((row, y) => {
		const below = frame[y + rows];
		return row.slice(0, first) + (below === undefined ? empty : below.slice(first, afterLast)) + row.slice(afterLast);
	});
}

// The outer bands hold the side features (claws, ears, tail): alert lifts both, wave the right.
function deriveMoods(art: NativeArt): MoodTable {
	const first = art.work[0][0];
	const still: readonly Animation[] = [[first]];
	return {
		work: art.work,
		think: art.think ?? art.work,
		alert: art.alert ?? [[raiseColumns(raiseColumns(first, 0, 8, 2), 24, 32, 2)]],
		idle: art.idle ?? still,
		wave: art.wave ?? [[raiseColumns(first, 24, 32, 5)]],
		sleep: art.sleep ?? still,
	};
}

const MOOD_TABLES: ReadonlyMap<string, MoodTable> = new Map(Object.entries(SPRITES).map(([name, art]) => [name, deriveMoods(art)]));

export function moodsOf(character: string | null = DEFAULT_CHARACTER): MoodTable {
	return MOOD_TABLES.get(resolveCharacter(character)) as MoodTable;
}

// Whether the character draws this mood itself rather than taking it from its work art.
export function hasNativeMood(character: string | null | undefined, mood: Mood): boolean {
	return Object.hasOwn(SPRITES[resolveCharacter(character)], mood);
}

export type Letter = 'o' | 'b' | 'l' | 'd' | 'w' | 'p' | 'O' | 'B' | 'L' | 'D' | 'W' | 'P';
export type PixelColors = Readonly<Record<Letter, string>>;

// Capitals are their lower-case colour at 40 % (alpha 0x66).
const TRANSLUCENT = '66';

export function pixelColors(color: string): PixelColors {
	const o = shade(color, 0.5);
	const l = tint(color, 0.3);
	const d = shade(color, 0.83);
	return {
		o,
		b: color,
		l,
		d,
		w: PAPER,
		p: INK,
		O: o + TRANSLUCENT,
		B: shade(color, 1) + TRANSLUCENT,
		L: l + TRANSLUCENT,
		D: d + TRANSLUCENT,
		W: PAPER + TRANSLUCENT,
		P: INK + TRANSLUCENT,
	};
}
