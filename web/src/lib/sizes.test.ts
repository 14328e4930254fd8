import { describe, expect, it } from 'vitest';
import { FAMILY_PACE, familyLabel, smallerSize, spriteHeight, subagentBubble, subagentPace, subagentSize, type ModelFamily, type Size } from './sizes';

describe('spriteHeight', () => {
	it.each([
		[54, 52],
		[72, 70],
		[90, 87],
		[36, 35],
		[26, 25],
		[113, 109],
		[16, 16],
	])('a sprite %i wide is %i tall', (width, height) => {
		expect(spriteHeight(width)).toBe(height);
	});
});

describe('subagentSize', () => {
	const families: ModelFamily[] = ['haiku', 'sonnet', 'opus', 'fable'];
	it.each([
		['S', ['27 x 26', '41 x 40', '54 x 52', '68 x 66'], '41 x 40'],
		['M', ['36 x 35', '54 x 52', '72 x 70', '90 x 87'], '54 x 52'],
		['L', ['45 x 44', '68 x 66', '90 x 87', '113 x 109'], '68 x 66'],
	] as const)('beside a glimmet of size %s', (size, byModel, switchedOff) => {
		const text = ({ width, height }: { width: number; height: number }) => `${width} x ${height}`;
		expect(families.map((family) => text(subagentSize(family, true, size as Size)))).toEqual(byModel);
		for (const family of families) expect(text(subagentSize(family, false, size as Size))).toBe(switchedOff);
	});

	it('takes size M when the glimmet size is not given', () => {
		expect(subagentSize('opus', true)).toEqual({ width: 72, height: 70 });
	});
});

describe('smallerSize and familyLabel', () => {
	it.each([
		['L', 'M'],
		['M', 'S'],
		['S', undefined],
		['XL', undefined],
		['m', undefined],
	])('one size down from %j is %j', (size, smaller) => {
		expect(smallerSize(size)).toBe(smaller);
	});

	it.each([
		['opus', 'done', 'Opus · done'],
		['haiku', 'running', 'Haiku'],
		['fable', 'running', 'Fable'],
		['sonnet', 'done', 'Sonnet · done'],
	] as const)('%s %s reads %j', (family, state, label) => {
		expect(familyLabel(family, state)).toBe(label);
	});
});

describe('subagentPace', () => {
	it('stays within a quarter of the family’s pace and is the same every time', () => {
		// unitHash("session-a:pace") is 0x8cad024a / 2^32.
		expect(subagentPace('sonnet', 'session-a')).toBeCloseTo(2.5 + (0x8cad024a / 2 ** 32) * 0.5 - 0.25, 12);
		for (const family of Object.keys(FAMILY_PACE) as ModelFamily[]) {
			for (const id of ['toolu_01', 'toolu_02', 'toolu_03', '']) {
				const pace = subagentPace(family, id);
				expect(Math.abs(pace - FAMILY_PACE[family])).toBeLessThanOrEqual(0.25);
				expect(subagentPace(family, id)).toBe(pace);
			}
		}
	});
});

describe('subagentBubble', () => {
	it.each([
		['running', 'task', 'npm test', true, { text: 'task', command: 'npm test' }],
		['running', 'task', 'npm test', false, { text: 'task' }],
		['running', null, 'npm test', true, { text: 'npm test' }],
		['running', null, 'npm test', false, undefined],
		['running', 'task', null, true, { text: 'task' }],
		['running', null, null, true, undefined],
		['done', 'task', 'npm test', true, undefined],
	] as const)('%s with task %j and bubble %j, commands %s: %o', (state, task, bubble, showCommands, result) => {
		expect(subagentBubble({ state, task, bubble }, showCommands)).toEqual(result);
	});

	it('shows commands unless told not to', () => {
		expect(subagentBubble({ state: 'running', task: null, bubble: 'ls' })).toEqual({ text: 'ls' });
	});
});
