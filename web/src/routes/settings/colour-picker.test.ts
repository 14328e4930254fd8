import { describe, expect, it } from 'vitest';
import {
	applyHsv,
	COMMIT_DELAY_MS,
	DelayedCall,
	FALLBACK_COLOUR,
	huePoint,
	hueKey,
	receiveValue,
	squareKey,
	squarePoint,
	startPicker,
	typedColour,
	type Timers,
} from './colour-picker';

const box = { left: 100, top: 50, width: 200, height: 160 };
const mid = { h: 120, s: 0.5, v: 0.5 };

describe('pointer positions', () => {
	it.each([
		['the top-right corner', 300, 50, { h: 120, s: 1, v: 1 }],
		['the bottom-left corner', 100, 210, { h: 120, s: 0, v: 0 }],
		['the middle', 200, 130, { h: 120, s: 0.5, v: 0.5 }],
		['beyond the box on every side', 900, -40, { h: 120, s: 1, v: 1 }],
	])('on the square, %s', (_case, x, y, expected) => {
		expect(squarePoint(mid, box, x, y)).toEqual(expected);
	});

	it.each([
		['its left end', 100, 0],
		['its middle', 200, 180],
		['its right end', 300, 359.9],
		['past its right end', 450, 359.9],
		['before its left end', 20, 0],
	])('on the hue strip, %s', (_case, x, hue) => {
		expect(huePoint(mid, box, x)).toEqual({ ...mid, h: hue });
	});
});

describe('keys', () => {
	it.each([
		['ArrowRight', false, { s: 0.52, v: 0.5 }],
		['ArrowRight', true, { s: 0.6, v: 0.5 }],
		['ArrowLeft', false, { s: 0.48, v: 0.5 }],
		['ArrowUp', true, { s: 0.5, v: 0.6 }],
		['ArrowDown', false, { s: 0.5, v: 0.48 }],
	])('on the square, %s with Shift %s', (key, shift, expected) => {
		const next = squareKey(mid, key, shift);
		expect(next?.h).toBe(120);
		expect(next?.s).toBeCloseTo(expected.s, 10);
		expect(next?.v).toBeCloseTo(expected.v, 10);
	});

	it.each([
		['ArrowRight', false, 122],
		['ArrowUp', true, 135],
		['ArrowLeft', false, 118],
		['ArrowDown', true, 105],
	])('on the strip, %s with Shift %s', (key, shift, hue) => {
		expect(hueKey(mid, key, shift)).toEqual({ ...mid, h: hue });
	});

	it('clamps at the ends and ignores other keys', () => {
		expect(squareKey({ h: 0, s: 0.99, v: 0.01 }, 'ArrowRight', true)).toEqual({ h: 0, s: 1, v: 0.01 });
		expect(squareKey({ h: 0, s: 0.5, v: 0.01 }, 'ArrowDown', false)).toEqual({ h: 0, s: 0.5, v: 0 });
		expect(hueKey({ ...mid, h: 355 }, 'ArrowRight', true)).toEqual({ ...mid, h: 359.9 });
		expect(hueKey({ ...mid, h: 1 }, 'ArrowLeft', false)).toEqual({ ...mid, h: 0 });
		expect([squareKey(mid, 'Enter', false), hueKey(mid, 'a', false)]).toEqual([undefined, undefined]);
	});
});

describe('the colour the picker holds', () => {
	it('starts from the value, or from the fallback when the value is no colour', () => {
		expect(startPicker(' abc ')).toMatchObject({ colour: '#AABBCC', hexText: '#AABBCC' });
		expect(startPicker('clay')).toMatchObject({ colour: FALLBACK_COLOUR, hexText: FALLBACK_COLOUR });
	});

	it('takes a new value, ignores its own commit coming back and an unreadable value', () => {
		const live = applyHsv(startPicker('#D97757'), { h: 200, s: 1, v: 1 });
		expect(live.colour).toBe('#00AAFF');
		// Its commit comes back: nothing moves.
		expect(receiveValue(live, '#00aaff')).toMatchObject({ colour: '#00AAFF', hsv: { h: 200, s: 1, v: 1 } });
		expect(receiveValue(live, 'nonsense')).toBe(live);
		expect(receiveValue(live, '#112233')).toMatchObject({ colour: '#112233', hexText: '#112233', lastSeen: '#112233' });
	});

	it('lets a value that arrives during a drag wait, without moving the thumbs', () => {
		const dragging = { ...applyHsv(startPicker('#D97757'), { h: 10, s: 1, v: 1 }), dragging: true };
		const after = receiveValue(dragging, '#112233');
		expect([after.colour, after.hsv, after.lastSeen]).toEqual([dragging.colour, dragging.hsv, '#112233']);
	});

	it.each([
		['#a1b2c3', '#A1B2C3'],
		['  a1b2c3 ', '#A1B2C3'],
		['#abc', undefined],
		['12345z', undefined],
		['##a1b2c3', undefined],
	])('while typing, %j counts as %s', (text, colour) => {
		expect(typedColour(text)).toBe(colour);
	});
});

// A hand clock for timers: nothing fires until the test moves time on.
function handTimers() {
	let now = 0;
	let next = 0;
	const due = new Map<number, { at: number; run: () => void }>();
	const timers: Timers = {
		set(run, ms) {
			due.set(++next, { at: now + ms, run });
			return next;
		},
		clear: (handle) => void due.delete(handle as number),
	};
	return {
		timers,
		advance(ms: number) {
			now += ms;
			for (const [handle, timer] of [...due].sort((a, b) => a[1].at - b[1].at)) {
				if (timer.at > now) continue;
				due.delete(handle);
				timer.run();
			}
		},
	};
}

describe('the delayed commit', () => {
	it('runs the last of a burst once, a pause after the last step', () => {
		const clock = handTimers();
		const commits: string[] = [];
		const delayed = new DelayedCall(clock.timers, COMMIT_DELAY_MS);
		for (const colour of ['#000001', '#000002', '#000003']) {
			delayed.schedule(() => commits.push(colour));
			clock.advance(COMMIT_DELAY_MS - 1);
		}
		expect(commits).toEqual([]);
		clock.advance(1);
		expect(commits).toEqual(['#000003']);
		clock.advance(COMMIT_DELAY_MS * 2);
		delayed.flush();
		expect(commits).toEqual(['#000003']);
	});

	it('runs at once on a flush, to the target in force when it was scheduled, and not again later', () => {
		const clock = handTimers();
		const delivered: string[] = [];
		const delayed = new DelayedCall(clock.timers, COMMIT_DELAY_MS);
		let target = 'setup:a';
		const scheduleFor = (colour: string) => {
			const to = target;
			delayed.schedule(() => delivered.push(`${to} ${colour}`));
		};
		scheduleFor('#ABCDEF');
		clock.advance(100);
		target = 'setup:b';
		delayed.flush();
		clock.advance(COMMIT_DELAY_MS);
		expect(delivered).toEqual(['setup:a #ABCDEF']);
	});
});
