// Short tone sequences when a glimmet starts needing the user, finishes, or knocks. The page
// synthesises them as WAV data URLs: no sound file ships with the pages.
import type { GlimmetState } from '$lib/types';
import type { PesterStage } from './looks';

export type ChimeCue = 'attention' | 'done' | 'knock';

export const CHIME_NOTES: Readonly<Record<ChimeCue, readonly number[]>> = {
	attention: [880, 660],
	done: [660, 880],
	knock: [440, 440, 440],
};

const SAMPLE_RATE = 22050;
// Each note sounds for 0.1 s and is followed by 20 ms of silence.
const NOTE_SAMPLES = Math.round(SAMPLE_RATE * 0.12);
const SOUNDING_SAMPLES = Math.round(SAMPLE_RATE * 0.1);
const ATTACK_S = 0.005;
const DECAY_S = 0.1;
// A quarter of full scale: a chime, not an alarm.
const AMPLITUDE = 0.25;
const HEADER_BYTES = 44;

export interface ChimeGlimmet {
	sessionId: string;
	state: GlimmetState;
	stage: PesterStage | null;
	sound: boolean;
}

export type ChimeMemory = ReadonlyMap<string, { state: GlimmetState; stage: PesterStage | null }>;

// Cues once each, in the order first found; a glimmet the memory does not know never chimes.
export function chimeCues(memory: ChimeMemory, glimmets: readonly ChimeGlimmet[]): { cues: ChimeCue[]; memory: ChimeMemory } {
	const next = new Map<string, { state: GlimmetState; stage: PesterStage | null }>();
	const cues: ChimeCue[] = [];
	const add = (cue: ChimeCue) => {
		if (!cues.includes(cue)) cues.push(cue);
	};
	for (const glimmet of glimmets) {
		next.set(glimmet.sessionId, { state: glimmet.state, stage: glimmet.stage });
		const before = memory.get(glimmet.sessionId);
		if (!before || !glimmet.sound) continue;
		if (glimmet.state === 'needsYou' && before.state !== 'needsYou') add('attention');
		if (glimmet.state === 'done' && before.state !== 'done') add('done');
		if (glimmet.stage === 'knock' && before.stage !== 'knock') add('knock');
	}
	return { cues, memory: next };
}

export function chimeWavBytes(notes: readonly number[]): Uint8Array {
	const samples = NOTE_SAMPLES * notes.length;
	const bytes = new Uint8Array(HEADER_BYTES + 2 * samples);
	const view = new DataView(bytes.buffer);
	const text = (offset: number, value: string) => [...value].forEach((char, i) => view.setUint8(offset + i, char.charCodeAt(0)));
	text(0, 'RIFF');
	view.setUint32(4, 36 + 2 * samples, true);
	text(8, 'WAVEfmt ');
	view.setUint32(16, 16, true);
	view.setUint16(20, 1, true);
	view.setUint16(22, 1, true);
	view.setUint32(24, SAMPLE_RATE, true);
	view.setUint32(28, 2 * SAMPLE_RATE, true);
	view.setUint16(32, 2, true);
	view.setUint16(34, 16, true);
	text(36, 'data');
	view.setUint32(40, 2 * samples, true);
	notes.forEach((frequency, note) => {
		for (let a = 0; a < SOUNDING_SAMPLES; a += 1) {
			const t = a / SAMPLE_RATE;
			const value = Math.sin(2 * Math.PI * frequency * t) * AMPLITUDE * Math.min(1, t / ATTACK_S) * (1 - t / DECAY_S);
			// Math.round takes halves up, so the bytes are the same on every engine.
			view.setInt16(HEADER_BYTES + 2 * (note * NOTE_SAMPLES + a), Math.round(value * 32767), true);
		}
	});
	return bytes;
}

export function chimeWav(notes: readonly number[]): string {
	const bytes = chimeWavBytes(notes);
	let binary = '';
	const CHUNK = 0x2000;
	for (let i = 0; i < bytes.length; i += CHUNK) binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
	return `data:audio/wav;base64,${btoa(binary)}`;
}

const players = new Map<ChimeCue, HTMLAudioElement>();

// A cue that sounds again while playing starts over.
export function playChime(cue: ChimeCue): void {
	try {
		let audio = players.get(cue);
		if (!audio) {
			audio = new Audio(chimeWav(CHIME_NOTES[cue]));
			players.set(cue, audio);
		}
		audio.currentTime = 0;
		audio.play().catch((error: unknown) => console.error('[glimmets] chime failed', error));
	} catch (error) {
		console.error('[glimmets] chime unavailable', error);
	}
}
