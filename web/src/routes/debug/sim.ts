// Simulated agent sessions for the debug panel: the hook events an agent would send, built
// step by step, and the scenarios that take a new glimmet straight to one state.
import { failureText } from '$lib/core';
import type { Appearance, ModelFamily } from '$lib/types';

export const MODEL_IDS: Readonly<Record<ModelFamily, string>> = {
	haiku: 'claude-haiku-4-5',
	sonnet: 'claude-sonnet-5',
	opus: 'claude-opus-5',
	fable: 'claude-fable-5-1',
};

export const FAMILIES: readonly ModelFamily[] = ['haiku', 'sonnet', 'opus', 'fable'];

export const SIM_NAMES = ['shop-api', 'dotfiles', 'client-x-web', 'infra', 'docs-site', 'mobile-app', 'data-pipeline', 'billing'] as const;

export const CONTEXT_CHOICES: readonly { tokens: number; label: string }[] = [
	{ tokens: 20000, label: '20k tokens' },
	{ tokens: 120000, label: '120k tokens' },
	{ tokens: 190000, label: '190k tokens' },
	{ tokens: 700000, label: '700k (1M window)' },
];

export const LINES_CHOICES: readonly { added: number; removed: number; label: string }[] = [
	{ added: 0, removed: 0, label: 'no edits' },
	{ added: 12, removed: 3, label: '+12 −3' },
	{ added: 480, removed: 120, label: '+480 −120' },
	{ added: 50000, removed: 2, label: '+50000 −2' },
];

export interface SimSubagent {
	toolUseId: string;
	agentId: string;
	stopped: boolean;
}

export interface SimGlimmet {
	name: string;
	configDir: string;
	generation: number;
	counter: number;
	toolIndex: number;
	pendingTool: string;
	subagents: SimSubagent[];
	family: ModelFamily;
	appearance: Partial<Appearance>;
	contextTokens: number;
	lines: number;
}

export interface SimEvent {
	name: string;
	fields: Record<string, unknown>;
}

export function simGlimmet(number: number, name?: string): SimGlimmet {
	return {
		name: name ?? `${SIM_NAMES[(number - 1) % SIM_NAMES.length]}-${number}`,
		configDir: `~/.claude-sim-${number}`,
		generation: 1,
		counter: 0,
		toolIndex: 0,
		pendingTool: '',
		subagents: [],
		family: 'opus',
		appearance: {},
		contextTokens: 20000,
		lines: 0,
	};
}

export function sessionIdOf(sim: SimGlimmet): string {
	return `sim-${sim.name}-${sim.generation}`;
}

export function folderOf(sim: SimGlimmet): string {
	return `/sim/${sim.name}`;
}

function nextNumber(sim: SimGlimmet): number {
	sim.counter += 1;
	return sim.counter;
}

// The hook JSON an agent hands its hook command for one event.
export function hookJson(sim: SimGlimmet, event: SimEvent): Record<string, unknown> {
	return { session_id: sessionIdOf(sim), hook_event_name: event.name, cwd: folderOf(sim), ...event.fields };
}

// Too long for any bubble, so it shows how a long command is cut.
export const LONG_COMMAND =
	'npx vitest run src/lib/checkout/refunds.test.ts src/lib/checkout/captures.test.ts src/lib/checkout/ledger.test.ts ' +
	'--reporter=verbose --coverage.include=src/lib/checkout --coverage.reporter=text ' +
	'-t "refunds the captured part of a partially captured order and then voids what is left of the hold"';

export const SAMPLE_QUESTIONS = [
	{
		question: 'Which framework should the new page use?',
		header: 'Framework',
		multiSelect: false,
		options: [
			{ label: 'Svelte', description: 'What the app is already written in' },
			{ label: 'Lit', description: 'A second framework to keep up to date beside the first' },
			{ label: 'Plain HTML' },
		],
	},
	{
		question: 'What should come with it?',
		header: 'Extras',
		multiSelect: true,
		options: [{ label: 'Tests' }, { label: 'Docs' }],
	},
];

function nextToolCall(sim: SimGlimmet, folder: string): SimEvent {
	const calls: [string, Record<string, unknown>][] = [
		['Read', { file_path: `${folder}/src/checkout/index.ts` }],
		['Grep', { pattern: 'PaymentClient' }],
		['Edit', { file_path: `${folder}/src/checkout/index.ts` }],
		['Bash', { command: 'npm test' }],
	];
	const [tool, input] = calls[sim.toolIndex % calls.length];
	sim.toolIndex += 1;
	return { name: 'PreToolUse', fields: { tool_name: tool, tool_use_id: `tool-${nextNumber(sim)}`, tool_input: input } };
}

function bash(sim: SimGlimmet, command: string): SimEvent {
	return { name: 'PreToolUse', fields: { tool_name: 'Bash', tool_use_id: `tool-${nextNumber(sim)}`, tool_input: { command } } };
}

function askEvents(sim: SimGlimmet, command: string, extra: Record<string, unknown> = {}): SimEvent[] {
	sim.pendingTool = `tool-${nextNumber(sim)}`;
	return [
		{ name: 'PreToolUse', fields: { tool_name: 'Bash', tool_use_id: sim.pendingTool, tool_input: { command }, ...extra } },
		{ name: 'PermissionRequest', fields: { tool_name: 'Bash', tool_input: { command }, ...extra } },
		{ name: 'Notification', fields: { notification_type: 'permission_prompt', message: 'Claude needs your permission to use Bash', ...extra } },
	];
}

function spawn(sim: SimGlimmet, family: ModelFamily): SimEvent[] {
	const number = nextNumber(sim);
	const subagent: SimSubagent = { toolUseId: `agent-tool-${number}`, agentId: `agent-${number}`, stopped: false };
	sim.subagents.push(subagent);
	return [
		{
			name: 'PreToolUse',
			fields: {
				tool_name: 'Agent',
				tool_use_id: subagent.toolUseId,
				tool_input: { subagent_type: 'general-purpose', description: `${family} errand` },
			},
		},
		{ name: 'SubagentStart', fields: { agent_id: subagent.agentId, agent_type: 'general-purpose' } },
		{
			name: 'PostToolUse',
			fields: {
				tool_name: 'Agent',
				tool_use_id: subagent.toolUseId,
				tool_response: { agentId: subagent.agentId, resolvedModel: MODEL_IDS[family], isAsync: true, status: 'async_launched' },
			},
		},
	];
}

// A subagent's work handed back: its stop unless it stopped already, then the task notice.
export function deliveryEvents(subagent: SimSubagent): SimEvent[] {
	const events: SimEvent[] = [];
	if (!subagent.stopped) events.push({ name: 'SubagentStop', fields: { agent_id: subagent.agentId } });
	const prompt = [
		'<task-notification>',
		`<task-id>${subagent.agentId}</task-id>`,
		`<tool-use-id>${subagent.toolUseId}</tool-use-id>`,
		'<status>completed</status>',
		'</task-notification>',
	].join('\n');
	events.push({ name: 'UserPromptSubmit', fields: { prompt } });
	return events;
}

export function eventsForStep(sim: SimGlimmet, folder: string, step: string): SimEvent[] {
	const running = () => sim.subagents.filter((subagent) => !subagent.stopped);
	if (step.startsWith('spawn:')) {
		const family = step.slice('spawn:'.length) as ModelFamily;
		return FAMILIES.includes(family) ? spawn(sim, family) : [];
	}
	switch (step) {
		case 'start':
			return [{ name: 'SessionStart', fields: { source: 'startup', model: MODEL_IDS[sim.family] } }];
		case 'prompt':
			return [{ name: 'UserPromptSubmit', fields: { prompt: 'simulated prompt' } }, nextToolCall(sim, folder)];
		case 'tool':
			return [nextToolCall(sim, folder)];
		case 'danger':
			return [bash(sim, 'rm -rf ~/projects/old-site')];
		case 'long':
			return [bash(sim, LONG_COMMAND)];
		case 'ask':
			return askEvents(sim, 'rm build/cache.json');
		case 'dangerAsk':
			return askEvents(sim, 'git push --force origin main');
		case 'subagentAsk': {
			const first = running()[0];
			return first ? askEvents(sim, 'rm build/cache.json', { agent_id: first.agentId }) : [];
		}
		case 'question':
			return [
				{
					name: 'PreToolUse',
					fields: { tool_name: 'AskUserQuestion', tool_use_id: `tool-${nextNumber(sim)}`, tool_input: { questions: SAMPLE_QUESTIONS } },
				},
				{ name: 'PermissionRequest', fields: { tool_name: 'AskUserQuestion', tool_input: { questions: SAMPLE_QUESTIONS } } },
			];
		case 'subagentTools':
			return running().map((subagent) => {
				const call = nextToolCall(sim, folder);
				return { name: call.name, fields: { ...call.fields, agent_id: subagent.agentId } };
			});
		case 'subagentDone': {
			const first = running()[0];
			if (!first) return [];
			first.stopped = true;
			return [{ name: 'SubagentStop', fields: { agent_id: first.agentId } }];
		}
		case 'stopWithSubagentsOut':
			return [
				{
					name: 'Stop',
					fields: { background_tasks: running().map((subagent) => ({ id: subagent.agentId, type: 'subagent', status: 'running' })) },
				},
			];
		case 'finish': {
			const delivered = sim.subagents.flatMap(deliveryEvents);
			sim.subagents = [];
			sim.pendingTool = '';
			return [...delivered, { name: 'Stop', fields: { background_tasks: [] } }];
		}
		case 'idle':
			return [{ name: 'Notification', fields: { notification_type: 'idle_prompt', message: 'Claude is waiting for your input' } }];
		default:
			return [];
	}
}

// "Approve in terminal": the ask answered where the agent runs.
export function approveInTerminal(sim: SimGlimmet): SimEvent[] {
	if (sim.pendingTool === '') return [];
	const toolUseId = sim.pendingTool;
	sim.pendingTool = '';
	return [{ name: 'PostToolUse', fields: { tool_name: 'Bash', tool_use_id: toolUseId, tool_response: { stdout: '', stderr: '' } } }];
}

export function deliverOldest(sim: SimGlimmet): SimEvent[] {
	const oldest = sim.subagents.shift();
	return oldest ? deliveryEvents(oldest) : [];
}

export const SESSION_END: SimEvent = { name: 'SessionEnd', fields: { reason: 'other' } };

// After its SessionEnd went out, the card's next start is a new session.
export function startNextSession(sim: SimGlimmet): void {
	sim.generation += 1;
	sim.subagents = [];
	sim.pendingTool = '';
}

export interface Scenario {
	id: string;
	label: string;
	hint: string;
	steps: string[];
	appearance?: Partial<Appearance>;
}

const OVERFLOW_SPAWNS = Array.from({ length: 12 }, (_, index) => `spawn:${FAMILIES[index % FAMILIES.length]}`);

export const SCENARIOS: readonly Scenario[] = [
	{ id: 'idle', label: 'Idle', hint: 'Session open, no turn yet', steps: ['start'] },
	{ id: 'working', label: 'Working', hint: 'Mid-turn, reading a file', steps: ['start', 'prompt'] },
	{ id: 'danger', label: 'Danger bubble', hint: 'Runs rm -rf', steps: ['start', 'prompt', 'danger'] },
	{ id: 'long', label: 'Long bubble', hint: 'A command too long to fit', steps: ['start', 'prompt', 'long'] },
	{ id: 'ask', label: 'Permission', hint: 'Allow / deny on the shelf', steps: ['start', 'prompt', 'ask'] },
	{ id: 'danger-ask', label: 'Dangerous ask', hint: 'Asks to force-push', steps: ['start', 'prompt', 'dangerAsk'] },
	{ id: 'question', label: 'Question', hint: 'Two questions, one multi-select', steps: ['start', 'prompt', 'question'] },
	{ id: 'subagent-ask', label: 'Subagent asks', hint: 'The ask comes from a helper', steps: ['start', 'prompt', 'spawn:sonnet', 'subagentAsk'] },
	{
		id: 'subagents',
		label: 'Subagents',
		hint: 'One of each family, each talking',
		steps: ['start', 'prompt', 'spawn:haiku', 'spawn:sonnet', 'spawn:opus', 'spawn:fable', 'subagentTools'],
	},
	{ id: 'overflow', label: 'Subagent overflow', hint: 'More helpers than the shelf shows', steps: ['start', 'prompt', ...OVERFLOW_SPAWNS] },
	{
		id: 'waiting-on-subagents',
		label: 'Waiting on helpers',
		hint: 'Turn ended, subagents still out',
		steps: ['start', 'prompt', 'spawn:opus', 'spawn:haiku', 'stopWithSubagentsOut'],
	},
	{ id: 'sleep', label: 'Done · sleep', hint: 'Finished, dozes and dreams', steps: ['start', 'prompt', 'finish'], appearance: { onDone: 'sleep' } },
	{
		id: 'pester',
		label: 'Done · pester',
		hint: 'Hops, nudges at 5 s, knocks at 10 s',
		steps: ['start', 'prompt', 'finish'],
		appearance: { onDone: 'pester', nudgeAfterSec: 5, knockAfterSec: 10 },
	},
	{ id: 'stop', label: 'Done · stop', hint: 'Finished, stands still', steps: ['start', 'prompt', 'finish'], appearance: { onDone: 'stop' } },
	{ id: 'idle-prompt', label: 'Idle prompt', hint: "Finished by Claude's idle notice", steps: ['start', 'prompt', 'idle'] },
];

// A seconds field previews only a finite number of at least 0.
export function secondsValue(text: string): number | undefined {
	if (text.trim() === '') return undefined;
	const value = Number(text);
	return Number.isFinite(value) && value >= 0 ? value : undefined;
}

// The newest lines first, at most this many.
export const LOG_LINES = 8;

export function withLogLine(log: readonly string[], line: string): string[] {
	return [line, ...log].slice(0, LOG_LINES);
}

export interface SimulateDesk {
	invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
	log(line: string): void;
}

// Each event waits for the one before it; a failure is logged and the rest still go out.
export async function sendEvents(desk: SimulateDesk, sim: SimGlimmet, events: readonly SimEvent[]): Promise<void> {
	for (const event of events) {
		const head = `${sim.name} · ${event.name}`;
		try {
			const changed = await desk.invoke('simulate', { configDir: sim.configDir, event: hookJson(sim, event) });
			desk.log(changed === false ? `${head} (no change)` : head);
		} catch (error) {
			desk.log(`${head} failed: ${failureText(error)}`);
		}
	}
}
