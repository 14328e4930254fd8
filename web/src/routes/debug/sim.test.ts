import { describe, expect, it } from 'vitest';
import { invoke, useCore } from '$lib/core';
import { createMockCore } from '$lib/mock-core';
import type { DevAppearance } from '$lib/types';
import { DebugDesk } from './desk.svelte';
import { eventsForStep, folderOf, LONG_COMMAND, SCENARIOS, secondsValue, simGlimmet, withLogLine, type SimGlimmet } from './sim';

// What one step sends, as "Event:tool_name" (or just the event's name).
function names(sim: SimGlimmet, step: string): string[] {
	return eventsForStep(sim, folderOf(sim), step).map((event) => (event.fields.tool_name ? `${event.name}:${event.fields.tool_name}` : event.name));
}

describe('simulated glimmets', () => {
	it('take their name and folder from the creation number, and their session from the generation', () => {
		expect(simGlimmet(1)).toMatchObject({ name: 'shop-api-1', configDir: '~/.claude-sim-1', generation: 1, family: 'opus', contextTokens: 20000 });
		expect(simGlimmet(9).name).toBe('shop-api-9');
		expect(simGlimmet(3, 'question-3').name).toBe('question-3');
	});

	it('number their ids per glimmet and cycle through four tool calls', () => {
		const sim = simGlimmet(1);
		const calls = ['tool', 'tool', 'tool', 'tool', 'tool'].map((step) => eventsForStep(sim, '/sim/x', step)[0].fields);
		expect(calls.map((fields) => [fields.tool_name, fields.tool_use_id])).toEqual([
			['Read', 'tool-1'],
			['Grep', 'tool-2'],
			['Edit', 'tool-3'],
			['Bash', 'tool-4'],
			['Read', 'tool-5'],
		]);
		expect(calls[0].tool_input).toEqual({ file_path: '/sim/x/src/checkout/index.ts' });
	});

	it.each([
		['start', ['SessionStart']],
		['prompt', ['UserPromptSubmit', 'PreToolUse:Read']],
		['danger', ['PreToolUse:Bash']],
		['ask', ['PreToolUse:Bash', 'PermissionRequest:Bash', 'Notification']],
		['question', ['PreToolUse:AskUserQuestion', 'PermissionRequest:AskUserQuestion']],
		['spawn:haiku', ['PreToolUse:Agent', 'SubagentStart', 'PostToolUse:Agent']],
		['subagentAsk', []],
		['subagentDone', []],
		['stopWithSubagentsOut', ['Stop']],
		['finish', ['Stop']],
		['idle', ['Notification']],
		['spawn:gpt', []],
		['dance', []],
	])('a fresh glimmet’s %s sends %j', (step, expected) => {
		expect(names(simGlimmet(1), step)).toEqual(expected);
	});

	it('sends a long command that no bubble fits', () => {
		const [event] = eventsForStep(simGlimmet(1), '/sim/x', 'long');
		expect(event.fields.tool_input).toEqual({ command: LONG_COMMAND });
		expect(LONG_COMMAND).toHaveLength(294);
		expect(LONG_COMMAND).not.toMatch(/\n/);
	});

	it('asks from the first running subagent, and spawns, stops and delivers subagents in order', () => {
		const sim = simGlimmet(1);
		eventsForStep(sim, '/sim/x', 'spawn:sonnet');
		eventsForStep(sim, '/sim/x', 'spawn:opus');
		expect(sim.subagents).toEqual([
			{ toolUseId: 'agent-tool-1', agentId: 'agent-1', stopped: false },
			{ toolUseId: 'agent-tool-2', agentId: 'agent-2', stopped: false },
		]);
		expect(eventsForStep(sim, '/sim/x', 'subagentDone')).toEqual([{ name: 'SubagentStop', fields: { agent_id: 'agent-1' } }]);
		const ask = eventsForStep(sim, '/sim/x', 'subagentAsk');
		expect(ask.map((event) => event.fields.agent_id)).toEqual(['agent-2', 'agent-2', 'agent-2']);
		expect(sim.pendingTool).toBe('tool-3');

		const finish = eventsForStep(sim, '/sim/x', 'finish');
		// The stopped subagent is only delivered; the running one stops first.
		expect(finish.map((event) => event.name)).toEqual(['UserPromptSubmit', 'SubagentStop', 'UserPromptSubmit', 'Stop']);
		expect(finish[0].fields.prompt).toBe(
			'<task-notification>\n<task-id>agent-1</task-id>\n<tool-use-id>agent-tool-1</tool-use-id>\n<status>completed</status>\n</task-notification>',
		);
		expect(finish[3].fields).toEqual({ background_tasks: [] });
		expect(sim).toMatchObject({ subagents: [], pendingTool: '' });
	});

	it('reports the subagents still out when the turn stops with them running', () => {
		const sim = simGlimmet(1);
		eventsForStep(sim, '/sim/x', 'spawn:opus');
		eventsForStep(sim, '/sim/x', 'spawn:haiku');
		eventsForStep(sim, '/sim/x', 'subagentDone');
		expect(eventsForStep(sim, '/sim/x', 'stopWithSubagentsOut')[0].fields).toEqual({
			background_tasks: [{ id: 'agent-2', type: 'subagent', status: 'running' }],
		});
	});
});

describe('small rules', () => {
	it.each([
		['5', 5],
		['0', 0],
		['', undefined],
		['-1', undefined],
		['abc', undefined],
		['Infinity', undefined],
	])('the seconds field %j previews %s', (text, value) => {
		expect(secondsValue(text)).toBe(value);
	});

	it('keeps the newest eight log lines, newest first', () => {
		let log: string[] = [];
		for (let line = 1; line <= 10; line += 1) log = withLogLine(log, `line ${line}`);
		expect(log).toEqual(['line 10', 'line 9', 'line 8', 'line 7', 'line 6', 'line 5', 'line 4', 'line 3']);
	});
});

describe('the debug desk with the mock core', () => {
	function desk(failing: Partial<Record<string, string>> = {}) {
		const emitted: DevAppearance[] = [];
		const mock = createMockCore({
			label: 'main',
			commands: Object.fromEntries(
				['simulate', 'simulate_reading', 'click_glimmet', 'dismiss'].map((command) => [
					command,
					() => {
						if (failing[command] !== undefined) throw new Error(failing[command]);
						return command === 'click_glimmet' ? null : false;
					},
				]),
			),
		});
		useCore(mock.object);
		return { mock, emitted, desk: new DebugDesk({ invoke: (command, args) => invoke(command, args), emitAppearance: (payload) => void emitted.push(payload) }) };
	}
	const simulated = (calls: { command: string; args: unknown }[]) =>
		calls.filter((call) => call.command === 'simulate').map((call) => {
			const args = call.args as { configDir: string; event: { session_id: string; hook_event_name: string } };
			return `${args.configDir} ${args.event.session_id} ${args.event.hook_event_name}`;
		});

	it('opens with shop-api-1, adds dotfiles-2, and names a scenario after its id and the next number', async () => {
		const { desk: page, mock } = desk();
		page.addGlimmet();
		await page.runScenario(SCENARIOS.find((scenario) => scenario.id === 'question')!);
		expect(page.cards.map((card) => `${card.name} ${card.configDir}`)).toEqual([
			'shop-api-1 ~/.claude-sim-1',
			'dotfiles-2 ~/.claude-sim-2',
			'question-3 ~/.claude-sim-3',
		]);
		expect(simulated(mock.calls)).toEqual([
			'~/.claude-sim-3 sim-question-3-1 SessionStart',
			'~/.claude-sim-3 sim-question-3-1 UserPromptSubmit',
			'~/.claude-sim-3 sim-question-3-1 PreToolUse',
			'~/.claude-sim-3 sim-question-3-1 PreToolUse',
			'~/.claude-sim-3 sim-question-3-1 PermissionRequest',
		]);
		expect(page.log[0]).toBe('question-3 · PermissionRequest (no change)');
		expect(page.log).toHaveLength(5);
	});

	it('previews a scenario’s look before its first event', async () => {
		const { desk: page, mock, emitted } = desk();
		await page.runScenario(SCENARIOS.find((scenario) => scenario.id === 'pester')!);
		expect(emitted).toEqual([{ configDir: '~/.claude-sim-2', patch: { onDone: 'pester', nudgeAfterSec: 5, knockAfterSec: 10 } }]);
		expect(simulated(mock.calls)[0]).toBe('~/.claude-sim-2 sim-pester-2-1 SessionStart');
	});

	it('ends a session so that the next start is the next generation', async () => {
		const { desk: page, mock } = desk();
		const [card] = page.cards;
		await page.step(card, 'start');
		await page.endSession(card);
		await page.step(card, 'start');
		expect(simulated(mock.calls)).toEqual([
			'~/.claude-sim-1 sim-shop-api-1-1 SessionStart',
			'~/.claude-sim-1 sim-shop-api-1-1 SessionEnd',
			'~/.claude-sim-1 sim-shop-api-1-2 SessionStart',
		]);
	});

	it('logs a failed event and still sends the rest of the step', async () => {
		const { desk: page, mock } = desk({ simulate: 'sessions lock was poisoned' });
		await page.step(page.cards[0], 'ask');
		expect(simulated(mock.calls)).toHaveLength(3);
		expect(page.log).toEqual([
			'shop-api-1 · Notification failed: sessions lock was poisoned',
			'shop-api-1 · PermissionRequest failed: sessions lock was poisoned',
			'shop-api-1 · PreToolUse failed: sessions lock was poisoned',
		]);
	});

	it.each([
		[{}, ['shop-api-1 · reading (no change)', 'shop-api-1 · clicked', 'sim-shop-api-1-1 · dismiss (no change)']],
		[
			{ simulate_reading: 'bad reading', click_glimmet: 'no window', dismiss: 'gone' },
			['shop-api-1 · reading failed: bad reading', 'shop-api-1 · click failed: no window', 'sim-shop-api-1-1 · dismiss (no change)'],
		],
	])('logs the card buttons’ answers (failing %j)', async (failing, lines) => {
		const { desk: page, mock } = desk(failing);
		const [card] = page.cards;
		card.family = 'haiku';
		card.contextTokens = 190000;
		card.lines = 2;
		await page.applyReading(card);
		await page.click(card);
		await page.dismiss('sim-shop-api-1-1');
		expect([...page.log].reverse()).toEqual(lines);
		expect(mock.calls[0].args).toEqual({
			sessionId: 'sim-shop-api-1-1',
			reading: { model: 'claude-haiku-4-5', contextTokens: 190000, linesAdded: 480, linesRemoved: 120 },
		});
	});

	it('sends every card home at once, then drops them all', async () => {
		const { desk: page, mock } = desk();
		page.addGlimmet();
		await page.sendAllHome();
		expect(page.cards).toEqual([]);
		expect(simulated(mock.calls)).toEqual(['~/.claude-sim-1 sim-shop-api-1-1 SessionEnd', '~/.claude-sim-2 sim-dotfiles-2-1 SessionEnd']);
	});
});
