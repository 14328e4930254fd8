import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { CHIME_NOTES, chimeCues, chimeWav, chimeWavBytes, type ChimeGlimmet, type ChimeMemory } from './chimes';

describe('chimeCues', () => {
	const g = (sessionId: string, state: ChimeGlimmet['state'], stage: ChimeGlimmet['stage'] = null, sound = true): ChimeGlimmet => ({
		sessionId,
		state,
		stage,
		sound,
	});

	// Passes in order from an empty memory; the cues of the last pass.
	function lastCues(...passes: ChimeGlimmet[][]) {
		let memory: ChimeMemory = new Map();
		let cues: string[] = [];
		for (const pass of passes) ({ cues, memory } = chimeCues(memory, pass));
		return cues;
	}

	it.each([
		['the first snapshot never chimes', [[g('a', 'done'), g('b', 'needsYou')]], []],
		['a glimmet on its first showing never chimes', [[g('a', 'working')], [g('a', 'working'), g('b', 'done')]], []],
		['needing the user chimes attention', [[g('a', 'working')], [g('a', 'needsYou')]], ['attention']],
		['finishing chimes done', [[g('a', 'working')], [g('a', 'done', 'hop')]], ['done']],
		['two finishing together chime done once', [[g('a', 'working'), g('b', 'idle')], [g('a', 'done', 'hop'), g('b', 'done', 'hop')]], ['done']],
		['cues come in the order found', [[g('a', 'working'), g('b', 'working')], [g('a', 'done'), g('b', 'needsYou')]], ['done', 'attention']],
		['reaching the knock chimes knock once', [[g('a', 'done', 'nudge')], [g('a', 'done', 'knock')]], ['knock']],
		['staying at the knock stays quiet', [[g('a', 'done', 'nudge')], [g('a', 'done', 'knock')], [g('a', 'done', 'knock')]], []],
		['sound off suppresses the cue', [[g('a', 'working', null, false)], [g('a', 'needsYou', null, false)]], []],
		['sound turned on later replays nothing', [[g('a', 'working', null, false)], [g('a', 'needsYou', null, false)], [g('a', 'needsYou')]], []],
		['back to needing the user chimes again', [[g('a', 'needsYou')], [g('a', 'working')], [g('a', 'needsYou')]], ['attention']],
		['a glimmet that left and came back is new again', [[g('a', 'working')], [], [g('a', 'done')]], []],
	])('%s', (_, passes, cues) => {
		expect(lastCues(...passes)).toEqual(cues);
	});

	it('remembers exactly the glimmets of the latest pass', () => {
		const first = chimeCues(new Map(), [g('a', 'working'), g('b', 'done', 'hop')]);
		const second = chimeCues(first.memory, [g('b', 'done', 'nudge')]);
		expect([...second.memory]).toEqual([['b', { state: 'done', stage: 'nudge' }]]);
	});
});

describe('chime sounds', () => {
	it.each([
		['attention', [880, 660]],
		['done', [660, 880]],
		['knock', [440, 440, 440]],
	] as const)('%s plays %j', (cue, notes) => {
		expect(CHIME_NOTES[cue]).toEqual(notes);
	});

	const knock = chimeWavBytes(CHIME_NOTES.knock);
	const view = new DataView(knock.buffer);
	const ascii = (offset: number, length: number) => String.fromCharCode(...knock.subarray(offset, offset + length));

	it('lays out the knock as a 22050 Hz mono 16-bit WAV of 15,920 bytes', () => {
		expect(knock.length).toBe(15_920);
		expect([
			ascii(0, 4),
			view.getUint32(4, true),
			ascii(8, 8),
			view.getUint32(16, true),
			view.getUint16(20, true),
			view.getUint16(22, true),
			view.getUint32(24, true),
			view.getUint32(28, true),
			view.getUint16(32, true),
			view.getUint16(34, true),
			ascii(36, 4),
			view.getUint32(40, true),
		]).toEqual(['RIFF', 15_912, 'WAVEfmt ', 16, 1, 1, 22050, 44100, 2, 16, 'data', 15_876]);
	});

	// Expected samples and digests from a separate synthesis of the same tones.
	it.each([
		[0, 0],
		[1, 9],
		[2, 37],
		[50, -52],
		[110, 7307],
		[111, 7592],
		[300, -604],
		[1000, -1258],
		[2204, 0],
		[2205, 0],
		[2645, 0],
		[2646 + 111, 7592],
	])('knock sample %i is %i', (index, sample) => {
		expect(view.getInt16(44 + 2 * index, true)).toBe(sample);
	});

	it.each([
		['knock', '0d39ab1d2c7afabd7623301ffbdc897543eb0183536fa43fe19a2484e959e995'],
		['attention', '41452229fc603b78fc152c88e6f6db939a458ecc7ebdc152e5b54f08d7e6b76b'],
		['done', '78b7a913bba3f3055435749301ca8ed50b2664f5ec77f68165239f2d782b5d24'],
	] as const)('the %s WAV has fixed bytes', (cue, digest) => {
		expect(createHash('sha256').update(chimeWavBytes(CHIME_NOTES[cue])).digest('hex')).toBe(digest);
	});

	it('wraps the bytes in a base64 data URL', () => {
		const url = chimeWav(CHIME_NOTES.knock);
		expect(url.startsWith('data:audio/wav;base64,UklGR')).toBe(true);
		expect(Buffer.from(url.slice('data:audio/wav;base64,'.length), 'base64').equals(Buffer.from(knock))).toBe(true);
	});
});
