// How big glimmets and subagents are drawn, how fast subagents walk, and what a subagent's
// header and bubble say; shared by the overlay and the settings previews.
import { unitHash } from './animation';

export type Size = 'S' | 'M' | 'L';
export type ModelFamily = 'haiku' | 'sonnet' | 'opus' | 'fable';

export const SIZE_WIDTHS: Readonly<Record<Size, number>> = { S: 54, M: 72, L: 90 };
// At glimmet size M: a bigger model walks as a bigger subagent.
export const FAMILY_WIDTHS: Readonly<Record<ModelFamily, number>> = { haiku: 36, sonnet: 54, opus: 72, fable: 90 };
export const FAMILY_LABELS: Readonly<Record<ModelFamily, string>> = { haiku: 'Haiku', sonnet: 'Sonnet', opus: 'Opus', fable: 'Fable' };
// Smaller models scurry, bigger ones amble.
export const FAMILY_PACE: Readonly<Record<ModelFamily, number>> = { haiku: 3, sonnet: 2.5, opus: 2, fable: 1.5 };
// How far one subagent's pace may stray from its family's, so siblings never walk in step.
export const PACE_SPREAD = 0.25;
// Subagents stay in the background of their glimmet.
export const SUBAGENT_OPACITY = 0.65;

// The art is 32 wide and 31 tall.
export function spriteHeight(width: number): number {
	return Math.round((width * 31) / 32);
}

export function smallerSize(size: string): Size | undefined {
	return size === 'L' ? 'M' : size === 'M' ? 'S' : undefined;
}

export function subagentSize(family: ModelFamily, sizeByModel: boolean, glimmetSize: Size = 'M'): { width: number; height: number } {
	const width = Math.round((FAMILY_WIDTHS[sizeByModel ? family : 'sonnet'] * SIZE_WIDTHS[glimmetSize]) / SIZE_WIDTHS.M);
	return { width, height: spriteHeight(width) };
}

export function familyLabel(family: ModelFamily, state: string): string {
	return state === 'done' ? `${FAMILY_LABELS[family]} · done` : FAMILY_LABELS[family];
}

export function subagentPace(family: ModelFamily, toolUseId: string): number {
	return FAMILY_PACE[family] + (unitHash(`${toolUseId}:pace`) * 2 - 1) * PACE_SPREAD;
}

export interface SubagentLine {
	state: string;
	bubble: string | null;
	task: string | null;
}

export interface SubagentBubble {
	text: string;
	command?: string;
}

export function subagentBubble(subagent: SubagentLine, showCommands = true): SubagentBubble | undefined {
	if (subagent.state === 'done') return undefined;
	const command = showCommands ? (subagent.bubble ?? undefined) : undefined;
	const task = subagent.task ?? undefined;
	if (task === undefined) return command === undefined ? undefined : { text: command };
	return command === undefined ? { text: task } : { text: task, command };
}
