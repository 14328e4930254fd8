// Glimmet and subagent views as the core sends them, with its built-in appearance, for tests
// and benchmarks: each test overrides only the fields its case is about.
import { BUILT_IN_LOOK } from '../routes/settings/looks';
import type { Appearance, GlimmetView, SubagentView } from './types';

export const BUILT_IN_APPEARANCE: Appearance = { ...BUILT_IN_LOOK, color: '#D97757' };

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
