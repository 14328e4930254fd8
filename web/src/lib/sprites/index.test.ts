import { describe, expect, it } from 'vitest';
import { CHARACTERS, DEFAULT_CHARACTER, SPRITES, moodsOf, pixelColors, raiseColumns, resolveCharacter } from '.';

describe('resolveCharacter and CHARACTERS', () => {
	it.each([
		['crab', 'crab'],
		['bee', 'bee'],
		['dumbo', 'dumbo'],
		['shiba', 'shiba'],
		['Crab', 'crab'],
		['', 'crab'],
		[undefined, 'crab'],
		[null, 'crab'],
		['toString', 'crab'],
		['__proto__', 'crab'],
	])('%j is drawn as the %s', (name, character) => {
		expect(resolveCharacter(name)).toBe(character);
	});

	it('offers the default first, then the others in code-unit order', () => {
		expect(DEFAULT_CHARACTER).toBe('crab');
		expect(CHARACTERS).toEqual(['crab', 'bee', 'dumbo', 'shiba']);
	});
});

describe('moodsOf', () => {
	const work = (character: string) => SPRITES[character].work[0][0];

	it('gives every character all six moods, an unknown name the crab’s', () => {
		for (const character of [...CHARACTERS, 'nobody']) expect(Object.keys(moodsOf(character)).sort()).toEqual(['alert', 'idle', 'sleep', 'think', 'wave', 'work']);
		expect(moodsOf('nobody')).toBe(moodsOf('crab'));
		expect(moodsOf()).toBe(moodsOf('crab'));
		expect(moodsOf('bee')).toBe(moodsOf('bee'));
	});

	it('keeps native art and borrows the work list itself for think', () => {
		expect(moodsOf('bee').think).toBe(SPRITES.bee.work);
		expect(moodsOf('bee').think[0]).toHaveLength(4);
		expect(moodsOf('crab').alert).toBe(SPRITES.crab.alert);
		expect(moodsOf('shiba').sleep).toBe(SPRITES.shiba.sleep);
	});

	it.each(['bee', 'dumbo', 'shiba'])('derives the %s’s idle, alert and wave from its first work frame', (character) => {
		const first = work(character);
		const { idle, alert, wave } = moodsOf(character);
		expect(idle).toEqual([[first]]);
		expect(alert).toHaveLength(1);
		expect(alert[0]).toHaveLength(1);
		expect(alert[0][0]).toEqual(raiseColumns(raiseColumns(first, 0, 8, 2), 24, 32, 2));
		expect(wave).toEqual([[raiseColumns(first, 24, 32, 5)]]);
	});

	it('raises a band of columns, clearing what comes in from below the frame', () => {
		// Each row names its own number, so the move shows letter by letter.
		const letters = 'oblLdwpOBDWP';
		const frame = Array.from({ length: 31 }, (_, y) => letters[y % 12].repeat(32));
		const raised = raiseColumns(frame, 24, 32, 5);
		expect(raised[0]).toBe('o'.repeat(24) + letters[5].repeat(8));
		expect(raised[25]).toBe(letters[1].repeat(24) + letters[30 % 12].repeat(8));
		expect(raised[26]).toBe(letters[2].repeat(24) + '.'.repeat(8));
		expect(raised[30]).toBe(letters[6].repeat(24) + '.'.repeat(8));
		const dumboAlert = moodsOf('dumbo').alert[0][0];
		for (const row of dumboAlert.slice(29)) expect(row.slice(0, 8) + row.slice(24)).toBe('.'.repeat(16));
		expect(moodsOf('dumbo').wave[0][0].map((row) => row.slice(0, 24))).toEqual(work('dumbo').map((row) => row.slice(0, 24)));
	});
});

describe('pixelColors', () => {
	it.each([
		[
			'#D97757',
			{ o: '#6d3c2c', b: '#D97757', l: '#e4a089', d: '#b46348', w: '#FAF9F5', p: '#141413' },
			{ O: '#6d3c2c66', B: '#d9775766', L: '#e4a08966', D: '#b4634866', W: '#FAF9F566', P: '#14141366' },
		],
		[
			'oops',
			{ o: '#5a3a2c', b: 'oops', l: '#5a3a2c', d: '#5a3a2c', w: '#FAF9F5', p: '#141413' },
			{ O: '#5a3a2c66', B: '#5a3a2c66', L: '#5a3a2c66', D: '#5a3a2c66', W: '#FAF9F566', P: '#14141366' },
		],
	])('colours the letters for %s', (color, opaque, translucent) => {
		expect(pixelColors(color)).toEqual({ ...opaque, ...translucent });
	});
});
