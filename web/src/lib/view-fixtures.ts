// Glimmet and subagent views as the core sends them, with its built-in appearance, for tests
// and benchmarks: each test overrides only the fields its case is about.
import type { Appearance, GlimmetView, SubagentView } from './types';

export const BUILT_IN_APPEARANCE: Appearance = {
	color: '#D97757',
	size: 'M',
	character: 'crab',
	onDone: 'sleep',
	sound: false,
	nudgeAfterSec: 6,
	knockAfterSec: 14,
	maxVisibleSubagents: 10,
	sizeByModel: true,
	subagentBubbles: true,
	subagentCommands: true,
	typewriterBubbles: true,
	bubblesOnHover: false,
	bubbleTextSize: 'small',
};

export function glimmetView(fields: Partial<Omit<GlimmetView, 'appearance'>> & { appearance?: Partial<Appearance> } = {}): GlimmetView {
	const { appearance, ...rest } = fields;
	return {
		sessionId: 'session-a',
		configDir: '/home/u/.claude',
		cwd: '/home/u/work/shelf',
		project: 'shelf',
		state: 'idle',
		bubble: null,
		bubbleDanger: false,
		bubbleSpeech: false,
		noticedAtMs: null,
		doneAtMs: null,
		hushed: false,
		ask: null,
		moreAsks: 0,
		claudePid: null,
		family: null,
		otherModel: null,
		contextTokens: null,
		contextLimit: null,
		linesAdded: 0,
		linesRemoved: 0,
		subagents: [],
		hiddenSubagents: 0,
		...rest,
		appearance: { ...BUILT_IN_APPEARANCE, ...appearance },
	};
}

export function subagentView(fields: Partial<SubagentView> = {}): SubagentView {
	return {
		toolUseId: 'toolu-1',
		agentId: null,
		subagentType: 'general-purpose',
		family: 'sonnet',
		state: 'running',
		bubble: null,
		bubbleDanger: false,
		task: null,
		launchedAtMs: 0,
		contextTokens: null,
		contextLimit: null,
		...fields,
	};
}
