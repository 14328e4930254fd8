import { describe, expect, it, vi } from 'vitest';
import { unitHash } from '$lib/animation';
import { glimmetView } from '$lib/view-fixtures';
import type { Appearance, GlimmetView } from '$lib/types';
import { DREAM_LINES, DREAM_LINE_MS, dreamDeck, dreamLine, dreamPick, keepLooks, lookFor, pesterStage, type Look } from './looks';

// The same hash, counted: a dream line's cost is the hashes it takes.
const hashes = vi.hoisted(() => ({ count: 0 }));
vi.mock('$lib/animation', async (original) => {
	const engine = await original<typeof import('$lib/animation')>();
	return {
		...engine,
		unitHash: (text: string) => {
			hashes.count += 1;
			return engine.unitHash(text);
		},
	};
});

const T = 1_700_000_000_000;
const COLOR = '#5E9E96';

type Case = [name: string, view: Partial<Omit<GlimmetView, 'appearance'>> & { appearance?: Partial<Appearance> }, elapsedMs: number, look: Partial<Look>];

const done = (onDone: Appearance['onDone'], fields: Partial<GlimmetView> = {}) =>
	({ state: 'done', doneAtMs: T, ...fields, appearance: { onDone, color: COLOR } }) as const;
const dream = (sessionId: string, doneAtMs: number | null, elapsed: number) =>
	dreamLine(`${sessionId}:${doneAtMs ?? ''}`, doneAtMs === null ? 0 : elapsed);

describe('lookFor', () => {
	const cases: Case[] = [
		['working, noticed 1199 ms ago', { state: 'working', bubble: 'Read a.ts', noticedAtMs: T }, 1199, { mood: 'think', bubble: 'Read a.ts' }],
		['working, noticed 1200 ms ago', { state: 'working', bubble: 'Read a.ts', noticedAtMs: T }, 1200, { mood: 'work', bubble: 'Read a.ts' }],
		['working, never noticed', { state: 'working', noticedAtMs: null }, 0, { mood: 'work', bubble: null }],
		['needing the user', { state: 'needsYou', bubble: 'Bash', appearance: { color: COLOR } }, 0, { mood: 'alert', bubble: 'Bash', bubbleBackground: COLOR }],
		['idle', { state: 'idle', bubble: 'hm' }, 0, { mood: 'idle', bubble: 'hm', bubbleBackground: '#FAF9F5' }],
		['leaving', { state: 'leaving', bubble: 'x' }, 0, { mood: 'wave', bubble: 'ok, bye', motion: 'scoot-leave' }],
		['gone', { state: 'gone', bubble: 'x' }, 0, { mood: 'idle', bubble: null, motion: '' }],
		['done, stop', done('stop', { bubble: 'Edit a.ts' }), 60_000, { mood: 'idle', bubble: null, dream: false }],
		['done, stop, hushed, speaking', done('stop', { hushed: true, bubble: 'hi', bubbleSpeech: true }), 0, { mood: 'idle', bubble: 'hi', speech: true }],
		['done, sleep, 5999 ms', done('sleep', { bubble: 'Edit a.ts' }), 5999, { mood: 'alert', bubble: null, dream: false }],
		['done, sleep, 6000 ms', done('sleep'), 6000, { mood: 'sleep', bubble: dream('session-a', T, 6000), bubbleBackground: '#E3E1DB', dream: true }],
		['done, sleep, speech stands', done('sleep', { bubble: '<wave>hi</wave>', bubbleSpeech: true }), 60_000, { mood: 'sleep', bubble: '<wave>hi</wave>', dream: true, speech: true }],
		['done, sleep, no doneAtMs', done('sleep', { doneAtMs: null }), 0, { mood: 'sleep', bubble: dream('session-a', null, 0), dream: true }],
		['done, sleep, hushed at once', done('sleep', { hushed: true }), 0, { mood: 'sleep', dream: true }],
		['done, pester, 5999 ms', done('pester'), 5999, { mood: 'alert', bubble: 'done! take a look', stage: 'hop', frameMs: 100, motion: '', bubbleBackground: COLOR }],
		['done, pester, 6000 ms', done('pester'), 6000, { stage: 'nudge', bubble: 'psst… still done', frameMs: 80, motion: 'scoot-nudge' }],
		['done, pester, 13999 ms', done('pester'), 13_999, { stage: 'nudge' }],
		['done, pester, 14000 ms', done('pester'), 14_000, { stage: 'knock', bubble: 'HELLO? review me', frameMs: 55, motion: 'scoot-knock' }],
		['done, pester, speech stands', done('pester', { bubble: 'said', bubbleSpeech: true }), 20_000, { stage: 'knock', bubble: 'said', speech: true }],
		['done, pester, no doneAtMs', done('pester', { doneAtMs: null }), 100_000, { stage: 'hop', bubble: 'done! take a look' }],
		['done, pester, hushed', done('pester', { hushed: true }), 20_000, { mood: 'sleep', stage: null, motion: '', frameMs: 100, dream: true }],
		['working, speech equal to the bubble', { state: 'working', bubble: 'yo', bubbleSpeech: true }, 0, { bubble: 'yo', speech: true }],
	];

	it.each(cases)('%s', (_, view, elapsed, expected) => {
		expect(lookFor(glimmetView(view), T + elapsed)).toMatchObject(expected);
	});

	it('gives every look a full record', () => {
		expect(lookFor(glimmetView({ state: 'idle' }), T)).toEqual({
			mood: 'idle',
			bubble: null,
			bubbleBackground: '#FAF9F5',
			motion: '',
			stage: null,
			frameMs: 100,
			dream: false,
			speech: false,
		});
	});
});

describe('pesterStage', () => {
	it.each([
		[5999, 6, 14, 'hop'],
		[6000, 6, 14, 'nudge'],
		[14_000, 6, 14, 'knock'],
		[9999, 10, 5, 'hop'],
		[10_000, 10, 5, 'knock'],
	])('%i ms after done with nudge %i s and knock %i s is %s', (elapsed, nudge, knock, stage) => {
		expect(pesterStage(T, T + elapsed, nudge, knock)).toBe(stage);
	});
});

describe('dream lines', () => {
	const key = 'session-a:1700000000000';
	const N = DREAM_LINES.length;

	it('keep the first line for 120 s, then change exactly every 120 s', () => {
		expect(dreamLine(key, 119_999)).toBe(dreamLine(key, 0));
		expect(dreamLine(key, 120_000)).not.toBe(dreamLine(key, 119_999));
		expect(dreamLine(key, 239_999)).toBe(dreamLine(key, 120_000));
		expect(dreamLine(key, 240_000)).not.toBe(dreamLine(key, 239_999));
		expect(dreamLine(key, -5000)).toBe(dreamLine(key, 0));
	});

	it.each(['session-a:1700000000000', 'b:', 'c:42', 'd:7'])('run through every line once per deck and never repeat across decks (%s)', (seed) => {
		const shown = Array.from({ length: 3 * N + 1 }, (_, n) => dreamLine(seed, n * 120_000));
		for (let d = 0; d < 3; d += 1) expect(new Set(shown.slice(1 + d * N, 1 + (d + 1) * N)).size).toBe(N);
		shown.slice(1).forEach((line, i) => expect(line).not.toBe(shown[i]));
	});

	it('move a deck’s first line to the end when it is the one to avoid', () => {
		const deck = dreamDeck('s', '');
		const avoided = dreamDeck('s', deck[0]);
		expect(avoided).toEqual([...deck.slice(1), deck[0]]);
	});

	it('dream the same sequence for the same glimmet asleep from the same moment', () => {
		expect(dreamLine('x:1', 3_600_000)).toBe(dreamLine('x:1', 3_600_000));
		expect(N).toBe(53);
	});

	// Every line from the first, deck after deck, each deck avoiding the last one's last line;
	// with the decks whose first line had to move to the end.
	function replayed(seed: string, decks: number) {
		const lines = [DREAM_LINES[dreamPick(seed) % N]];
		const moved: number[] = [];
		for (let d = 0; d < decks; d += 1) {
			const avoid = lines[lines.length - 1];
			const deck = dreamDeck(`${seed}:deck${d}`, avoid);
			if (dreamDeck(`${seed}:deck${d}`, '')[0] === avoid) moved.push(d);
			lines.push(...deck);
		}
		return { lines, moved };
	}

	// walk-360 and walk-541 move the first lines of two decks in a row (decks 5 and 6, 23 and 24).
	const SEEDS = [key, 'b:', 'c:42', 'walk-360:1700000000000', 'walk-541:1700000000000', 'walk-98:1700000000000'];

	// Every line of the first decks, then the lines where each later deck meets its neighbours.
	const checked = (n: number) => n <= 3 * N || (n - 1) % N < 2 || (n - 1) % N === N - 1;

	it('show at every moment the line that replaying every deck from the start shows', () => {
		const moved = SEEDS.map((seed) => {
			const replay = replayed(seed, 60);
			replay.lines.forEach((line, n) => {
				if (!checked(n)) return;
				const within = Math.floor(unitHash(`${seed}:${n}`) * DREAM_LINE_MS);
				expect(dreamLine(seed, n * DREAM_LINE_MS + within), `${seed}, line ${n}`).toBe(line);
			});
			return replay.moved;
		});
		expect(moved.some((decks) => decks.some((d) => decks.includes(d + 1)))).toBe(true);
	});

	it('answer a nap of twenty years with the hashes of a few decks', () => {
		const count = (slept: number) => {
			hashes.count = 0;
			dreamLine(key, slept);
			return hashes.count;
		};
		const oneDeck = count(N * DREAM_LINE_MS);
		const twentyYears = count(20 * 365.25 * 24 * 3_600_000);
		expect(twentyYears).toBeLessThanOrEqual(8 * oneDeck);
	});
});

describe('keepLooks', () => {
	const T = 1_700_000_000_000;
	const views = [glimmetView({ sessionId: 'a', state: 'working', bubble: 'Read a.ts' }), glimmetView({ sessionId: 'b', state: 'done', doneAtMs: T })];
	const looksAt = (t: number) => new Map(views.map((view) => [view.sessionId, lookFor(view, t)]));

	it('keeps the whole map while every look stays the same', () => {
		const first = looksAt(T);
		expect(keepLooks(first, looksAt(T + 250))).toBe(first);
	});

	it('answers a new map for any field that changed, keeping the looks that did not', () => {
		const first = looksAt(T);
		const a = first.get('a')!;
		const other: Record<string, unknown> = { mood: 'sleep', bubble: 'x', bubbleBackground: '#000000', motion: 'scoot-knock', stage: 'knock', frameMs: 55, dream: !a.dream, speech: !a.speech };
		expect(Object.keys(other).sort()).toEqual(Object.keys(a).sort());
		for (const [field, value] of Object.entries(other)) {
			const next = new Map([...looksAt(T)].map(([key, look]) => [key, key === 'a' ? ({ ...look, [field]: value } as Look) : look]));
			const kept = keepLooks(first, next);
			expect(kept, field).not.toBe(first);
			expect(kept.get('a')).toBe(next.get('a'));
			expect(kept.get('b')).toBe(first.get('b'));
		}
	});

	it('answers a new map when a glimmet comes or goes', () => {
		const first = looksAt(T);
		const fewer = new Map([...looksAt(T)].slice(0, 1));
		expect(keepLooks(first, fewer)).not.toBe(first);
		expect([...keepLooks(first, fewer).keys()]).toEqual(['a']);
	});
});
