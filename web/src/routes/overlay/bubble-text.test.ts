import { describe, expect, it } from 'vitest';
import { BUILT_IN_APPEARANCE, glimmetView, subagentView } from '$lib/view-fixtures';
import type { AskView, GlimmetView } from '$lib/types';
import {
	bubbleEntries,
	cloudPath,
	compactCount,
	contextText,
	lineStats,
	nightBackground,
	pruneDismissed,
	showsBubble,
	type EntryContext,
	type EntrySlot,
} from './bubble-text';
import { lookFor, type Look } from './looks';

describe('compactCount', () => {
	it.each([
		[0, '0'],
		[-3, '0'],
		[999, '999'],
		[999.4, '999'],
		[1000, '1k'],
		[1234, '1.2k'],
		[1250, '1.3k'],
		[9960, '10k'],
		[45_000, '45k'],
		[999_499, '999k'],
		[999_500, '1M'],
		[1_500_000, '1.5M'],
		[12_345_678, '12M'],
	])('%d reads %s', (n, text) => {
		expect(compactCount(n)).toBe(text);
	});
});

describe('contextText', () => {
	it.each([
		[null, 200_000, undefined],
		[45_000, 200_000, '45k (23%)'],
		[160_000, 200_000, '160k (80%)'],
		[1234, 0, '1.2k'],
		[1234, null, '1.2k'],
		[0, 1_000_000, '0 (0%)'],
	])('%s of %s reads %s', (tokens, limit, text) => {
		expect(contextText(tokens, limit)).toBe(text);
	});
});

describe('lineStats', () => {
	it.each([
		[0, 0, undefined],
		[0, 5, { added: '+0', removed: '-5', text: '+0 -5' }],
		[120, 3, { added: '+120', removed: '-3', text: '+120 -3' }],
	])('%i added and %i removed give %j', (added, removed, stats) => {
		expect(lineStats(added, removed)).toEqual(stats);
	});
});

describe('showsBubble', () => {
	it.each([
		['glimmet', {}, false, true],
		['glimmet', { bubblesOnHover: true }, false, false],
		['glimmet', { bubblesOnHover: true }, true, true],
		['subagent', { subagentBubbles: false }, true, false],
		['subagent', { bubblesOnHover: true }, true, true],
		['subagent', { bubblesOnHover: true }, false, false],
		['subagent', {}, false, true],
	] as const)('a %s bubble with %j, hovered %s, shows: %s', (kind, appearance, hovered, shows) => {
		expect(showsBubble(kind, { ...BUILT_IN_APPEARANCE, ...appearance }, hovered)).toBe(shows);
	});
});

describe('nightBackground', () => {
	it.each([
		['#FAF9F5', true, '#2E2D2A'],
		['#E3E1DB', true, '#44423E'],
		['#D97757', true, '#D97757'],
		['#FAF9F5', false, '#FAF9F5'],
	])('%s in the dark (%s) is %s', (color, dark, shown) => {
		expect(nightBackground(color, dark)).toBe(shown);
	});
});

describe('bubbleEntries', () => {
	const T = 1_700_000_000_000;
	const ask: AskView = { id: 7, tool: 'Bash', text: 'ls', danger: false, allowable: true, allowUnseen: false, questions: [], fromSubagent: false, cut: false };
	const context = (fields: Partial<EntryContext> = {}): EntryContext => ({
		advance12: 7.2,
		advance11: 6.6,
		room: 340,
		dark: false,
		hovered: undefined,
		dismissed: new Map(),
		askProgress: new Map(),
		...fields,
	});
	const slot = (view: GlimmetView, look: Look | undefined = lookFor(view, T)): EntrySlot => ({
		glimmet: view,
		look,
		ownerX: 500,
		spriteHeight: 70,
		subagents: view.subagents.map((subagent, i) => ({ subagent, ownerX: 400 - 50 * i, height: 52 })),
	});
	const kinds = (slots: EntrySlot[], fields?: Partial<EntryContext>) => bubbleEntries(slots, context(fields)).map((entry) => `${entry.kind}:${entry.key}`);

	const helper = subagentView({ toolUseId: 't1', task: 'find the bug', bubble: 'grep -r x' });
	const finished = subagentView({ toolUseId: 't2', state: 'done', task: 'x' });
	const silent = subagentView({ toolUseId: 't3', bubble: 'ls' });

	it.each([
		['an ask instead of the bubble, subagents keep theirs', { state: 'needsYou', bubble: 'Bash', ask, subagents: [helper] }, {}, ['ask:session-a', 'subagent:t1']],
		['the leaving bubble over an open ask', { state: 'leaving', ask }, {}, ['glimmet:session-a']],
		['no bubble for an empty text', { state: 'working', bubble: '' }, {}, []],
		['a dismissed text stays hidden', { state: 'working', bubble: 'Read a.ts' }, { dismissed: new Map([['session-a', 'Read a.ts']]) }, []],
		['a changed text shows again', { state: 'working', bubble: 'Read b.ts' }, { dismissed: new Map([['session-a', 'Read a.ts']]) }, ['glimmet:session-a']],
		['no bubble for a done subagent', { state: 'working', subagents: [finished] }, {}, []],
		['on hover: only the hovered subagent', { state: 'working', bubble: 'x', subagents: [helper, silent], appearance: { bubblesOnHover: true } }, { hovered: 't3' }, ['subagent:t3']],
		['on hover: asks still show', { state: 'needsYou', ask, appearance: { bubblesOnHover: true } }, {}, ['ask:session-a']],
	] as const)('%s', (_, view, fields, expected) => {
		expect(kinds([slot(glimmetView(view as Partial<GlimmetView>))], fields as Partial<EntryContext>)).toEqual(expected);
	});

	it('keeps no panel or bubble for a glimmet without a look', () => {
		const view = glimmetView({ state: 'needsYou', ask, bubble: 'x' });
		expect(kinds([{ ...slot(view), look: undefined }])).toEqual([]);
	});

	it('lists slot by slot, each glimmet before its subagents', () => {
		const a = glimmetView({ sessionId: 'a', state: 'working', bubble: 'one', subagents: [helper] });
		const b = glimmetView({ sessionId: 'b', state: 'working', bubble: 'two', subagents: [silent] });
		expect(kinds([slot(a), slot(b)])).toEqual(['glimmet:a', 'subagent:t1', 'glimmet:b', 'subagent:t3']);
	});

	it('composes a glimmet bubble: header, gauge, tally, danger, label, zoomed box', () => {
		const view = glimmetView({
			state: 'working',
			bubble: 'rm -rf build',
			bubbleDanger: true,
			family: 'opus',
			contextTokens: 45_000,
			contextLimit: 200_000,
			linesAdded: 12,
			linesRemoved: 3,
			hiddenSubagents: 2,
			appearance: { bubbleTextSize: 'huge' },
		});
		const [entry] = bubbleEntries([slot(view)], context());
		expect(entry).toMatchObject({ kind: 'glimmet', ownerTop: 96, restBottom: 108 });
		if (entry.kind !== 'glimmet') return;
		expect(entry.drawn).toMatchObject({
			header: 'Opus',
			tokens: '45k (23%)',
			contextShare: 0.225,
			stats: { text: '+12 -3' },
			danger: true,
			label: 'shelf: rm -rf build',
			// Each glyph is drawn in a box of 692/64 px at 1.5 × 7.2 px: 49 fill the 360 px of a line.
			lineChars: 49,
			zoom: 1.5,
			box: { width: 107, lines: 1, height: 53 },
		});
		expect([entry.width, entry.height]).toEqual([161, 80]);
	});

	it('shows the direction controls of agent texts, and keeps a danger bubble dangerous', () => {
		const view = glimmetView({
			state: 'working',
			bubble: 'rm \u202eb',
			bubbleDanger: true,
			project: 'p\u202e',
			otherModel: 'm\u2066',
			subagents: [subagentView({ toolUseId: 't1', task: 't\u202a', bubble: 'rm \u2069', bubbleDanger: true })],
		});
		const [glimmet, subagent] = bubbleEntries([slot(view)], context());
		expect(glimmet.kind === 'glimmet' && glimmet.drawn).toMatchObject({ text: 'rm \ufffdb', header: 'm\ufffd', label: 'p\ufffd: rm \ufffdb', danger: true });
		expect(subagent.kind === 'subagent' && subagent.drawn).toMatchObject({ text: 't\ufffd', command: 'rm \ufffd', label: 'Sonnet: t\ufffd, rm \ufffd', danger: true });
	});

	it('strips markup from a dream for measuring and the label, but draws it', () => {
		const view = glimmetView({ state: 'done', doneAtMs: T, hushed: true, bubble: '<shake>hi</shake>', bubbleSpeech: true, project: '' });
		const [entry] = bubbleEntries([slot(view)], context({ dark: true }));
		expect(entry.kind === 'glimmet' && entry.drawn).toMatchObject({
			text: '<shake>hi</shake>',
			plain: 'hi',
			label: 'session-a: dreaming: hi',
			dream: true,
			speech: true,
			background: '#44423E',
			box: { width: 47 },
		});
	});

	it('composes a subagent bubble with its task, command line and ring', () => {
		const view = glimmetView({ state: 'working', subagents: [subagentView({ toolUseId: 't1', family: 'haiku', task: 'tests', bubble: 'npm test' })] });
		const [entry] = bubbleEntries([slot(view)], context());
		expect(entry).toMatchObject({ kind: 'subagent', ownerX: 400, ownerTop: 52, restBottom: 76 });
		expect(entry.kind === 'subagent' && entry.drawn).toMatchObject({
			header: 'Haiku',
			text: 'tests',
			command: 'npm test',
			label: 'Haiku: tests, npm test',
			ring: '#D97757',
			quiet: true,
			commandLines: 1,
			lineChars: 24,
			// A command glyph is drawn in a box of 346/64 px at 5.4 px: 29 fill the 162 px of a line.
			commandLineChars: 29,
		});
	});

	// A text starting "Bash " is the shell tool's call, unless it is speech or a dream, or a task.
	it.each([
		['a command', { state: 'working', bubble: 'Bash cp א ב' }, [true]],
		['another tool', { state: 'working', bubble: 'Read a.ts' }, [false]],
		['speech', { state: 'idle', bubble: 'Bash is fun', bubbleSpeech: true }, [false]],
		['a dream', { state: 'done', doneAtMs: T, hushed: true, bubble: 'Bash is fun', bubbleSpeech: true }, [false]],
		[
			'subagents: a task over a command, a command alone, a task alone, a task over another tool',
			{
				state: 'working',
				bubble: 'Read a.ts',
				subagents: [
					subagentView({ toolUseId: 't1', task: 'Bash it', bubble: 'Bash cp א ב' }),
					subagentView({ toolUseId: 't2', bubble: 'Bash cp א ב' }),
					subagentView({ toolUseId: 't3', task: 'Bash it' }),
					subagentView({ toolUseId: 't4', task: 'Bash it', bubble: 'Read a.ts' }),
				],
			},
			[false, false, true, true, false, false, false, false, false],
		],
	] as const)('tells a shell command in %s', (_, view, shell) => {
		const entries = bubbleEntries([slot(glimmetView(view as Partial<GlimmetView>))], context());
		expect(entries.flatMap((entry) => (entry.kind === 'ask' ? [] : entry.kind === 'glimmet' ? [entry.drawn.shellText] : [entry.drawn.shellText, entry.drawn.shellCommand]))).toEqual(shell);
	});

	describe('with a memo', () => {
		const view = glimmetView({ state: 'needsYou', bubble: 'Bash', ask, subagents: [helper] });
		const talker = glimmetView({ sessionId: 'b', state: 'working', bubble: 'Read a.ts' });
		const look = lookFor(view, T);
		const drawnOf = (entries: ReturnType<typeof bubbleEntries>) => entries.map((entry) => entry.drawn);

		it('keeps what each entry draws while its owners only move', () => {
			const memo = new Map();
			const first = bubbleEntries([slot(view, look), slot(talker)], context(), memo);
			const moved = [slot(view, look), slot(talker)].map((s) => ({ ...s, ownerX: s.ownerX + 3, subagents: s.subagents.map((sub) => ({ ...sub, ownerX: sub.ownerX + 3 })) }));
			const second = bubbleEntries(moved, context(), memo);
			expect(drawnOf(second).slice(0, 2)).toEqual(drawnOf(first).slice(0, 2));
			expect(second[0].drawn).toBe(first[0].drawn);
			expect(second[1].drawn).toBe(first[1].drawn);
			expect(second.map((entry) => entry.ownerX)).toEqual(first.map((entry) => entry.ownerX + 3));
			// Without a memo every entry is made anew, with the same content.
			expect(drawnOf(bubbleEntries(moved, context()))).toEqual(drawnOf(second));
		});

		it.each([
			['another room', { room: 300 }],
			['the dark scheme', { dark: true }],
			['another measured advance', { advance12: 8, advance11: 7 }],
			['glyph widths measured anew', { textWidth: (text: string) => [...text].length }],
			['progress on the ask', { askProgress: new Map([[7, { picks: [[0]], ticked: [] }]]) }],
		] as const)('makes an entry anew for %s', (_, fields) => {
			const memo = new Map();
			const [askFirst, subFirst] = bubbleEntries([slot(view, look)], context(), memo);
			const [askThen, subThen] = bubbleEntries([slot(view, look)], context(fields as Partial<EntryContext>), memo);
			if ('askProgress' in fields) {
				expect(askThen.drawn).not.toBe(askFirst.drawn);
				expect(subThen.drawn).toBe(subFirst.drawn);
			} else {
				expect(askThen.drawn).not.toBe(askFirst.drawn);
				expect(subThen.drawn).not.toBe(subFirst.drawn);
			}
		});

		it('makes an entry anew for a new snapshot of its glimmet, and forgets entries no longer shown', () => {
			const memo = new Map();
			const [first] = bubbleEntries([slot(talker)], context(), memo);
			const [again] = bubbleEntries([slot({ ...talker, bubble: 'Read b.ts' })], context(), memo);
			expect(again.drawn).not.toBe(first.drawn);
			expect(again.kind === 'glimmet' && again.drawn.text).toBe('Read b.ts');
			bubbleEntries([], context(), memo);
			expect(memo.size).toBe(0);
		});
	});
});

describe('pruneDismissed', () => {
	it('drops texts the looks no longer show', () => {
		const dismissed = new Map([
			['a', 'same'],
			['b', 'old'],
			['c', 'gone'],
		]);
		const look = (bubble: string | null) => ({ bubble }) as Look;
		pruneDismissed(dismissed, new Map([['a', look('same')], ['b', look('new')]]));
		expect([...dismissed]).toEqual([['a', 'same']]);
	});
});

describe('cloudPath', () => {
	it('puts round bumps along the inset outline, at least eight', () => {
		const bumps = (path: string) => path.split(' A').length - 1;
		expect(bumps(cloudPath(100, 40))).toBe(12);
		expect(bumps(cloudPath(20, 20))).toBe(8);
		expect(cloudPath(100, 40)).toMatch(/^M3\.0 \d+\.\d( A\d+\.\d \d+\.\d 0 0 1 \d+\.\d \d+\.\d)+ Z$/);
	});
});
