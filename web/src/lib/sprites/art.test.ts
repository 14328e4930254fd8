// Checks the drawn art itself, letter by letter: what drawing and motion rely on.
import { describe, expect, it } from 'vitest';
import { parseSpriteArt } from '../../../sprite-art';
import { PLAY_ONCE_MOODS, frameRects, type PixelRun } from '../animation';
import { FRAME_COLUMNS, FRAME_ROWS, SPRITES, moodsOf, type Frame, type Mood } from '.';

const everyFrame = Object.entries(SPRITES).flatMap(([character, art]) =>
	Object.entries(art).flatMap(([mood, animations]) =>
		animations.flatMap((animation, a) => animation.map((frame, f) => ({ where: `${character} ${mood} ${a + 1}/${f + 1}`, frame }))),
	),
);

const drawn = (letter: string) => letter !== '.';
const translucent = (letter: string) => /[OBLDWP]/.test(letter);

function cells(frame: Frame, test: (letter: string) => boolean): { x: number; y: number }[] {
	return frame.flatMap((row, y) => [...row].flatMap((letter, x) => (test(letter) ? [{ x, y }] : [])));
}

function rowsDrawn(frame: Frame): { top: number; bottom: number } {
	const ys = cells(frame, drawn).map((cell) => cell.y);
	return { top: Math.min(...ys), bottom: Math.max(...ys) };
}

function drawnIn(frame: Frame, columns: readonly [number, number], rows: readonly [number, number]): number {
	return cells(frame, drawn).filter(({ x, y }) => x >= columns[0] && x <= columns[1] && y >= rows[0] && y <= rows[1]).length;
}

// Share of the drawn cells in columns 8..23 whose mirror image is drawn too.
function symmetry(frame: Frame): number {
	const body = cells(frame, drawn).filter(({ x }) => x >= 8 && x <= 23);
	return body.filter(({ x, y }) => drawn(frame[y][31 - x])).length / body.length;
}

describe('the frames', () => {
	it('are 31 rows of 32 letters of the alphabet, each drawing something', () => {
		for (const { where, frame } of everyFrame) {
			expect(frame, where).toHaveLength(FRAME_ROWS);
			for (const row of frame) expect(row, where).toMatch(new RegExp(`^[.oblLdwpOBDWP]{${FRAME_COLUMNS}}$`));
			expect(cells(frame, drawn).length, where).toBeGreaterThan(0);
		}
	});

	it('come in the counts each character draws, 90 in all', () => {
		const counts = Object.fromEntries(
			Object.entries(SPRITES).map(([character, art]) => [character, Object.fromEntries(Object.entries(art).map(([mood, list]) => [mood, list.map((a) => a.length)]))]),
		);
		expect(counts).toEqual({
			bee: { sleep: [7], work: [4] },
			crab: { alert: [10, 22], sleep: [14, 7], work: [2] },
			dumbo: { sleep: [6], work: [2] },
			shiba: { sleep: [6, 6], work: [2, 2] },
		});
		expect(everyFrame).toHaveLength(90);
	});

	it('draw as 72 to 170 runs of equal letters, against up to 992 cells', () => {
		for (const { where, frame } of everyFrame) {
			const runs = frameRects(frame).length;
			expect(runs, where).toBeGreaterThanOrEqual(72);
			expect(runs, where).toBeLessThanOrEqual(170);
		}
	});

	// Every sprite steps a frame each 100 ms and the drawing keys a rectangle by its row and
	// first column, so a loop that moves the whole body would rebuild most rectangles each step.
	it('keep most of their runs in place from frame to frame while they loop, wrap included', () => {
		const key = ({ x, y, width, pixel }: PixelRun) => `${y * FRAME_COLUMNS + x}:${width}:${pixel}`;
		const loops = Object.entries(SPRITES).flatMap(([character, art]) =>
			Object.entries(art)
				.filter(([mood]) => !PLAY_ONCE_MOODS.has(mood as Mood))
				.flatMap(([mood, animations]) => animations.map((animation, a) => ({ where: `${character} ${mood} ${a + 1}`, animation }))),
		);
		// work of all four, the crab's two alerts, the shiba's second work
		expect(loops).toHaveLength(7);
		for (const { where, animation } of loops) {
			animation.forEach((frame, f) => {
				const before = new Set(frameRects(frame).map(key));
				const after = frameRects(animation[(f + 1) % animation.length]).map(key);
				const kept = after.filter((run) => before.has(run)).length;
				expect(kept / after.length, `${where}, frame ${f + 1} to the next`).toBeGreaterThanOrEqual(0.85);
			});
		}
	});
});

describe('the characters', () => {
	it.each(['crab', 'dumbo', 'shiba'])('the %s faces the viewer and stands on row 30 in every frame', (character) => {
		for (const { where, frame } of everyFrame.filter((entry) => entry.where.startsWith(character))) {
			expect(rowsDrawn(frame).bottom, where).toBe(30);
		}
		for (const frame of SPRITES[character].work.flat()) expect(symmetry(frame)).toBeGreaterThan(0.9);
	});

	it('the bee hovers in profile facing right within rows 4 to 23 while it works', () => {
		const work = SPRITES.bee.work.flat();
		expect(Math.min(...work.map((frame) => rowsDrawn(frame).top))).toBe(4);
		expect(Math.max(...work.map((frame) => rowsDrawn(frame).bottom))).toBe(23);
		for (const frame of work) {
			// Its one eye: white with the pupil to its right, on the right-hand side.
			const eyes = frame.flatMap((row, y) => [...row.matchAll(/wp/g)].map((match) => ({ x: match.index ?? 0, y })));
			expect(eyes.length).toBeGreaterThan(0);
			for (const { x } of eyes) expect(x).toBeGreaterThanOrEqual(16);
			expect(frame.join('')).not.toMatch(/pw/);
		}
	});

	it('the bee sinks through its sleep until it rests on the ground', () => {
		const [sleep] = moodsOf('bee').sleep;
		const bottoms = sleep.map((frame) => rowsDrawn(frame).bottom);
		bottoms.slice(1).forEach((bottom, i) => expect(bottom).toBeGreaterThan(bottoms[i]));
		expect(bottoms.at(-1)).toBe(30);
	});

	it.each([
		['crab', [0, 5], [26, 31], [14, 19]],
		['dumbo', [0, 4], [27, 31], [8, 12]],
	] as const)('the %s keeps its side features in the outer bands', (character, left, right, rows) => {
		const [first] = SPRITES[character].work[0];
		expect(drawnIn(first, left, rows)).toBeGreaterThan(10);
		expect(drawnIn(first, right, rows)).toBeGreaterThan(10);
		// Nothing else there: the derived alert and wave lift the features alone.
		expect(drawnIn(first, left, [0, 30])).toBe(drawnIn(first, left, [rows[0] - 2, rows[1] + 4]));
	});

	it('the shiba’s tail is at the left edge, and only there', () => {
		for (const frame of SPRITES.shiba.work.flat()) {
			expect(drawnIn(frame, [0, 4], [0, 30])).toBeGreaterThan(5);
			expect(drawnIn(frame, [24, 31], [0, 30])).toBe(0);
		}
	});

	it('every sleep ends in its most settled pose, the crab and the dumbo with their eyes shut', () => {
		for (const [character, art] of Object.entries(SPRITES)) {
			for (const sleep of art.sleep ?? []) {
				const last = sleep[sleep.length - 1];
				const tops = sleep.map((frame) => rowsDrawn(frame).top);
				expect(rowsDrawn(last).top, character).toBe(Math.max(...tops));
				expect(rowsDrawn(last).top - tops[0], character).toBeGreaterThanOrEqual(3);
				if (character === 'crab' || character === 'dumbo') expect(cells(last, (letter) => letter === 'w'), character).toEqual([]);
			}
		}
	});

	it('the crab’s alerts raise both claws and blink', () => {
		for (const alert of SPRITES.crab.alert ?? []) {
			expect(alert.some((frame) => drawnIn(frame, [0, 5], [0, 10]) > 0 && drawnIn(frame, [26, 31], [0, 10]) > 0)).toBe(true);
			expect(alert.some((frame) => cells(frame, (letter) => letter === 'w').length === 0)).toBe(true);
		}
	});

	it('translucent letters only blur the bee’s wings and the crab’s frantic claws', () => {
		const withTranslucent = everyFrame.filter(({ frame }) => cells(frame, translucent).length > 0).map(({ where }) => where.replace(/\/\d+$/, ''));
		expect(withTranslucent).toEqual(['bee work 1', 'bee work 1', 'crab alert 2', 'crab alert 2', 'crab alert 2']);
		for (const frame of SPRITES.bee.work[0].filter((f) => cells(f, translucent).length > 0)) {
			const body = cells(frame, (letter) => letter === 'p').map(({ y }) => y);
			const blur = cells(frame, translucent).map(({ y }) => y);
			expect(Math.min(...blur)).toBeLessThan(Math.min(...body));
			expect(Math.max(...blur)).toBeGreaterThan(Math.max(...body));
		}
	});
});

describe('parseSpriteArt', () => {
	const row = '.'.repeat(32);
	const frame = Array(31).fill(row).join('\n');

	it('reads blank-line separated frames and skips notes', () => {
		expect(parseSpriteArt(`# a note\n\n${frame}\n\n\n${frame}\n`, 'two.sprite')).toEqual([Array(31).fill(row).join(','), Array(31).fill(row).join(',')]);
	});

	it.each([
		['', 'x.sprite: no frames'],
		[Array(30).fill(row).join('\n'), 'x.sprite, frame 1: 30 rows instead of 31'],
		[frame.replace(row, `${row}.`), 'x.sprite, frame 1, row 0: 33 letters instead of 32'],
		[frame.replace(row, `x${row.slice(1)}`), 'x.sprite, frame 1, row 0: a letter outside ".oblLdwpOBDWP"'],
	])('refuses a broken frame (%#)', (text, message) => {
		expect(() => parseSpriteArt(text, 'x.sprite')).toThrow(message);
	});
});
