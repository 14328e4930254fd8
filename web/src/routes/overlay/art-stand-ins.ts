// Stand-ins for the sprite module's size tables and hash until it lands; same names, same values.
import type { GlimmetSize, ModelFamily } from '$lib/types';

export const SIZE_WIDTHS: Record<GlimmetSize, number> = { S: 54, M: 72, L: 90 };
const FAMILY_WIDTHS: Record<ModelFamily, number> = { haiku: 36, sonnet: 54, opus: 72, fable: 90 };
const FAMILY_PACE: Record<ModelFamily, number> = { haiku: 3, sonnet: 2.5, opus: 2, fable: 1.5 };
export const SUBAGENT_OPACITY = 0.65;

export function unitHash(text: string): number {
	let h = 2166136261;
	for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
	return h / 4294967296;
}

export function spriteHeight(width: number): number {
	return Math.round((width * 31) / 32);
}

export function smallerSize(size: string): GlimmetSize | undefined {
	return size === 'L' ? 'M' : size === 'M' ? 'S' : undefined;
}

export function subagentSize(family: ModelFamily, sizeByModel: boolean, size: GlimmetSize = 'M') {
	const width = Math.round(((sizeByModel ? FAMILY_WIDTHS[family] : FAMILY_WIDTHS.sonnet) * SIZE_WIDTHS[size]) / 72);
	return { width, height: spriteHeight(width) };
}

export function subagentPace(family: ModelFamily, toolUseId: string): number {
	return FAMILY_PACE[family] + (unitHash(`${toolUseId}:pace`) * 2 - 1) * 0.25;
}
