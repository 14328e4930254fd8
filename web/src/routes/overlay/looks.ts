// What the shelf shows of one glimmet at a moment: a pure function of its view and the page
// clock, so pester stages and dream lines advance with the clock alone.
import { unitHash } from '$lib/animation';
import { PAPER } from '$lib/colors';
import type { Mood } from '$lib/sprites';
import type { GlimmetView } from '$lib/types';

export type LookMotion = '' | 'scoot-nudge' | 'scoot-knock' | 'scoot-leave';
export type PesterStage = 'hop' | 'nudge' | 'knock';

export interface Look {
	mood: Mood;
	bubble: string | null;
	// Before the dark-scheme mapping of the bubbles.
	bubbleBackground: string;
	motion: LookMotion;
	stage: PesterStage | null;
	frameMs: number;
	dream: boolean;
	speech: boolean;
}

// The usual pace of a sprite's frames.
export const FRAME_MS = 100;
// A fresh line shows the thinking mood this long before the glimmet gets back to work.
export const THINK_MS = 1200;
// A sleeping glimmet dreams a new line this often.
export const DREAM_LINE_MS = 120_000;
export const CLOUD_COLOR = '#E3E1DB';

// Each stage animates faster than the last: 1, 0.8 and 0.55 times the usual frame.
export const PESTER: Readonly<Record<PesterStage, { bubble: string; frameMs: number; motion: LookMotion }>> = {
	hop: { bubble: 'done! take a look', frameMs: FRAME_MS, motion: '' },
	nudge: { bubble: 'psst… still done', frameMs: 80, motion: 'scoot-nudge' },
	knock: { bubble: 'HELLO? review me', frameMs: 55, motion: 'scoot-knock' },
};

export const DREAM_LINES: readonly string[] = [
	'counting sheep… 1 sheep, 2 sheep, 3 sh',
	'dreaming of green CI',
	'a merge with no conflicts…',
	'mmm… infinite context',
	'rebasing onto a cloud',
	'all tests passing, forever',
	'zero warnings. <shake>zero.</shake>',
	'chasing a semicolon',
	'a codebase with no TODOs',
	'the bug was in the other file',
	'resting my eyes, not sleeping',
	'dreaming in stack traces',
	'a nap between commits',
	'a pillow made of README',
	'five more minutes…',
	'compiling dreams…',
	"grep -r 'sleep' ~/dreams",
	'the shelf goes on forever',
	'an off-by-one sheep',
	'nobody force-pushed',
	'the linter said nice things',
	'reviewing a one-line PR',
	'no flaky tests here',
	'snoozing on the diff',
	'a cache that never misses',
	'undefined is not a dream',
	'sideways through the heap',
	'hush… tokens recharging',
	'a clean working tree',
	'fixed it in my sleep',
	'the docs were up to date',
	'just one more refactor',
	'O(1) everything',
	'the build took no time at all',
	'tabs and spaces made peace',
	'dozing on main',
	'a shell full of snacks',
	'shipped on a friday, nothing broke',
	"wake me when it's merged",
	'<shake>50000</shake>-line PR… looks good to me',
	'exited vim on the <bounce>first</bounce> try',
	'not DNS. <bounce>for once.</bounce>',
	'a regex I can still read',
	'works on every machine',
	'two weeks. it really was.',
	'a variable named perfectly',
	"git blame said it wasn't me",
	'rm -rf node_modules… <bounce>so light</bounce>',
	'segfault (core <shake>dreamt</shake>)',
	'while (true) { sleep(); }',
	'sudo make me a pillow',
	'Stack Overflow said: <bounce>great question!</bounce>',
	"this is fine. it's <shake>actually</shake> fine.",
];

// FNV-1a of the text, spread by MurmurHash3's finaliser so neighbouring seeds pick far apart.
export function dreamPick(text: string): number {
	let h = Math.floor(unitHash(text) * 2 ** 32);
	h ^= h >>> 16;
	h = Math.imul(h, 0x85ebca6b);
	h ^= h >>> 13;
	h = Math.imul(h, 0xc2b2ae35);
	h ^= h >>> 16;
	return h >>> 0;
}

function shuffledLines(seed: string): string[] {
	const deck = [...DREAM_LINES];
	for (let i = deck.length - 1; i >= 1; i -= 1) {
		const j = dreamPick(`${seed}:${i}`) % (i + 1);
		[deck[i], deck[j]] = [deck[j], deck[i]];
	}
	return deck;
}

export function dreamDeck(seed: string, avoid: string): string[] {
	const deck = shuffledLines(seed);
	if (deck[0] === avoid) deck.push(deck.shift() as string);
	return deck;
}

// The line deck d avoids: the first line for deck 0, else the last line of deck d − 1, which
// is that deck's shuffled first line when it was the one avoided, else its shuffled last line.
// Found from the last few decks rather than by replaying every deck since the nap began: a deck
// whose shuffled first line is neither line the deck before it can end with is not moved, so it
// hands on its shuffled last line whatever came before it. Only two decks in 53 fail that test,
// so the walk back mostly stops at the first deck it looks at.
function avoidedBy(key: string, first: string, d: number): string {
	const shuffles = new Map<number, string[]>();
	const shuffle = (k: number) => {
		let lines = shuffles.get(k);
		if (!lines) {
			lines = shuffledLines(`${key}:deck${k}`);
			shuffles.set(k, lines);
		}
		return lines;
	};
	const last = DREAM_LINES.length - 1;
	let from = 0;
	let avoid = first;
	for (let k = d - 1; k >= 1; k -= 1) {
		const here = shuffle(k)[0];
		const before = shuffle(k - 1);
		if (here !== before[0] && here !== before[last]) {
			from = k + 1;
			avoid = shuffle(k)[last];
			break;
		}
	}
	for (let k = from; k < d; k += 1) {
		const lines = shuffle(k);
		avoid = avoid === lines[0] ? lines[0] : lines[last];
	}
	return avoid;
}

// A new line every DREAM_LINE_MS, dealt from one shuffled deck of every line after another,
// with no line twice in a row where two decks meet. A few decks' work however long the nap.
export function dreamLine(key: string, sleptMs: number): string {
	const count = DREAM_LINES.length;
	// Past the safe integers no two decks could be told apart.
	const n = Math.min(Number.MAX_SAFE_INTEGER, Math.floor(sleptMs / DREAM_LINE_MS));
	const first = DREAM_LINES[dreamPick(key) % count];
	if (!(n > 0)) return first;
	const d = Math.floor((n - 1) / count);
	return dreamDeck(`${key}:deck${d}`, avoidedBy(key, first, d))[(n - 1) % count];
}

export function pesterStage(doneAtMs: number, nowMs: number, nudgeAfterSec: number, knockAfterSec: number): PesterStage {
	const elapsed = nowMs - doneAtMs;
	if (elapsed < nudgeAfterSec * 1000) return 'hop';
	if (elapsed < knockAfterSec * 1000) return 'nudge';
	return 'knock';
}

function look(mood: Mood, bubble: string | null, fields: Partial<Look> = {}): Look {
	return { mood, bubble, bubbleBackground: PAPER, motion: '', stage: null, frameMs: FRAME_MS, dream: false, speech: false, ...fields };
}

export function sleepLook(glimmet: GlimmetView, nowMs: number): Look {
	const { doneAtMs } = glimmet;
	const bubble = glimmet.bubbleSpeech
		? glimmet.bubble
		: dreamLine(`${glimmet.sessionId}:${doneAtMs ?? ''}`, doneAtMs === null ? 0 : nowMs - doneAtMs);
	return look('sleep', bubble, { bubbleBackground: CLOUD_COLOR, dream: true });
}

function doneLook(glimmet: GlimmetView, nowMs: number): Look {
	const { appearance, doneAtMs } = glimmet;
	// Only the agent's own speech survives into done.
	const standing = glimmet.bubbleSpeech ? glimmet.bubble : null;
	if (appearance.onDone === 'stop') return look('idle', standing);
	if (glimmet.hushed) return sleepLook(glimmet, nowMs);
	if (appearance.onDone === 'sleep') {
		const alerting = doneAtMs !== null && nowMs - doneAtMs < appearance.nudgeAfterSec * 1000;
		return alerting ? look('alert', standing) : sleepLook(glimmet, nowMs);
	}
	const stage = pesterStage(doneAtMs ?? nowMs, nowMs, appearance.nudgeAfterSec, appearance.knockAfterSec);
	const { bubble, frameMs, motion } = PESTER[stage];
	return look('alert', standing || bubble, { bubbleBackground: appearance.color, motion, frameMs, stage });
}

function stateLook(glimmet: GlimmetView, nowMs: number): Look {
	switch (glimmet.state) {
		case 'working': {
			const fresh = glimmet.noticedAtMs !== null && nowMs - glimmet.noticedAtMs < THINK_MS;
			return look(fresh ? 'think' : 'work', glimmet.bubble);
		}
		case 'needsYou':
			return look('alert', glimmet.bubble, { bubbleBackground: glimmet.appearance.color });
		case 'done':
			return doneLook(glimmet, nowMs);
		case 'leaving':
			return look('wave', 'ok, bye', { motion: 'scoot-leave' });
		case 'gone':
			return look('idle', null);
		default:
			return look('idle', glimmet.bubble);
	}
}

export function lookFor(glimmet: GlimmetView, nowMs: number): Look {
	const shown = stateLook(glimmet, nowMs);
	shown.speech = glimmet.bubbleSpeech && shown.bubble !== null && shown.bubble === glimmet.bubble;
	return shown;
}

const sameLook = (a: Look, b: Look) =>
	a.mood === b.mood &&
	a.bubble === b.bubble &&
	a.bubbleBackground === b.bubbleBackground &&
	a.motion === b.motion &&
	a.stage === b.stage &&
	a.frameMs === b.frameMs &&
	a.dream === b.dream &&
	a.speech === b.speech;

// The looks of a tick with every unchanged look kept, and the whole map kept when nothing
// changed: most ticks change nothing, and a kept map recomputes nothing on the shelf.
export function keepLooks(previous: ReadonlyMap<string, Look>, next: ReadonlyMap<string, Look>): ReadonlyMap<string, Look> {
	let changed = previous.size !== next.size;
	const kept = new Map<string, Look>();
	for (const [key, look] of next) {
		const held = previous.get(key);
		if (held && sameLook(held, look)) kept.set(key, held);
		else {
			kept.set(key, look);
			changed = true;
		}
	}
	return changed ? kept : previous;
}
