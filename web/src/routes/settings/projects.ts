// The settings page's project side: which projects a setup lists and how, which running
// sessions could become projects, and the quick find over every setup and project.
import { isolate } from '$lib/bidi';
import { failureText } from '$lib/core';
import type { GlimmetState, GlimmetView, ProjectEntry, SettingsPatch, SetupEntry } from '$lib/types';
import { APPEARANCE_KEYS } from './looks';
import { plural, type SettingsHost } from './setups';

export const STATE_WORDS: Readonly<Record<GlimmetState, string>> = {
	idle: 'waiting',
	working: 'working',
	needsYou: 'needs you',
	done: 'done',
	leaving: 'leaving',
	gone: 'gone',
};

const LEFT_TO_RIGHT_MARK = '\u200e';

export function lastPathPart(path: string): string {
	const parts = path.split('/').filter((part) => part !== '');
	return parts.length > 0 ? parts[parts.length - 1] : path;
}

// Paths are drawn right-to-left so a long one loses its beginning; the marks keep its own
// characters, a leading "/" or "~" included, in their order, and a path holding right-to-left
// names is isolated left to right inside them, so its separators stay between its names.
export function markLeftToRight(path: string): string {
	return LEFT_TO_RIGHT_MARK + isolate(path, 'ltr') + LEFT_TO_RIGHT_MARK;
}

// Whether a patch sets any part of the look; its name and the projects switch do not count.
export function hasOwnLook(patch: SettingsPatch): boolean {
	const source = patch as Record<string, unknown>;
	return APPEARANCE_KEYS.some((key) => source[key] !== undefined && source[key] !== null);
}

export function projectMatches(project: ProjectEntry, filter: string): boolean {
	const wanted = filter.trim().toLowerCase();
	return wanted === '' || project.projectDir.toLowerCase().includes(wanted);
}

export function isCustomized(project: ProjectEntry): boolean {
	return project.error !== null || hasOwnLook(project.patch);
}

// The list's word for a project whose file shows nothing; none while it reads.
export function problemChip(project: ProjectEntry): string | null {
	if (project.error === null) return null;
	return project.folderGone ? 'Folder no longer exists' : "File won't parse";
}

// The locale's comparison, made once and only when first needed: a collator per comparison
// makes sorting slow, and making one costs the page's opening time.
let collator: Intl.Collator | undefined;

// A stable sort by folder name: two folders of one name keep the overview's order.
export function byFolderName(projects: ProjectEntry[]): ProjectEntry[] {
	collator ??= new Intl.Collator();
	const compare = collator.compare;
	return projects
		.map((project) => ({ project, name: lastPathPart(project.projectDir) }))
		.sort((a, b) => compare(a.name, b.name))
		.map((entry) => entry.project);
}

export interface ProjectSplit {
	customized: ProjectEntry[];
	plain: ProjectEntry[];
}

export function splitProjects(projects: readonly ProjectEntry[], configDir: string, filter: string): ProjectSplit {
	const sorted = byFolderName(projects.filter((project) => project.configDir === configDir && projectMatches(project, filter)));
	return { customized: sorted.filter(isCustomized), plain: sorted.filter((project) => !isCustomized(project)) };
}

// The counts alone, without the sort: the pane header and the editor's projects line need
// only these, and the locale's collation is slow to start.
export function countProjects(projects: readonly ProjectEntry[], configDir: string): { customized: number; plain: number } {
	let customized = 0;
	let plain = 0;
	for (const project of projects) {
		if (project.configDir !== configDir) continue;
		if (isCustomized(project)) customized += 1;
		else plain += 1;
	}
	return { customized, plain };
}

export function isWithin(path: string, folder: string): boolean {
	return path === folder || path.startsWith(folder.endsWith('/') ? folder : `${folder}/`);
}

export function runningOutsideProjects(glimmets: readonly GlimmetView[], projects: readonly ProjectEntry[], configDir: string): GlimmetView[] {
	const met = new Set<string>();
	const kept: GlimmetView[] = [];
	for (const glimmet of glimmets) {
		if (glimmet.configDir !== configDir || glimmet.state === 'gone' || met.has(glimmet.cwd)) continue;
		met.add(glimmet.cwd);
		if (!projects.some((project) => isWithin(glimmet.cwd, project.projectDir))) kept.push(glimmet);
	}
	return kept;
}

const SIZE_WORDS = { S: 'Small', M: 'Medium', L: 'Large' } as const;
const ON_DONE_WORDS = { sleep: 'Sleeps when done', pester: 'Pesters when done', stop: 'Just stops when done' } as const;
const TEXT_SIZE_WORDS = { small: 'Small', medium: 'Medium', big: 'Big', huge: 'Huge' } as const;

function present<T>(value: T | null | undefined): value is T {
	return value !== undefined && value !== null;
}

function either(value: boolean, on: string, off: string): string {
	return value ? on : off;
}

export function describePatch(patch: SettingsPatch): string[] {
	const chips: string[] = [];
	if (present(patch.color)) chips.push(`Colour ${patch.color.toUpperCase()}`);
	if (present(patch.size)) chips.push(SIZE_WORDS[patch.size] ?? patch.size);
	if (present(patch.character)) chips.push(`Drawn as ${patch.character}`);
	if (present(patch.onDone)) chips.push(ON_DONE_WORDS[patch.onDone] ?? patch.onDone);
	if (present(patch.sound)) chips.push(either(patch.sound, 'Sound on', 'Silent'));
	if (present(patch.nudgeAfterSec) || present(patch.knockAfterSec)) chips.push('Own pester timing');
	if (present(patch.maxVisibleSubagents)) chips.push(`Up to ${plural(patch.maxVisibleSubagents, 'subagent')}`);
	if (present(patch.sizeByModel)) chips.push(either(patch.sizeByModel, 'Subagents sized by model', 'Subagents all one size'));
	if (present(patch.subagentBubbles)) chips.push(either(patch.subagentBubbles, 'Subagents speak', 'Subagents say nothing'));
	if (present(patch.subagentCommands)) chips.push(either(patch.subagentCommands, 'Subagents show commands', 'Subagents keep to their task'));
	if (present(patch.typewriterBubbles)) chips.push(either(patch.typewriterBubbles, 'Bubbles type themselves', 'Bubbles appear whole'));
	if (present(patch.bubblesOnHover)) chips.push(either(patch.bubblesOnHover, 'Bubbles on hover', 'Bubbles always shown'));
	if (present(patch.bubbleTextSize)) chips.push(`${TEXT_SIZE_WORDS[patch.bubbleTextSize] ?? patch.bubbleTextSize} bubbles`);
	return chips;
}

export function changesLabel(patch: SettingsPatch, screenAssigned: boolean): string {
	const count = Object.values(patch).filter(present).length + (screenAssigned ? 1 : 0);
	return count === 0 ? '' : plural(count, 'change');
}

// The profiles of the other setups that list the same folder, in the order the setups come.
export function otherSetupsInSetupOrder(setups: readonly SetupEntry[], projects: readonly ProjectEntry[], projectDir: string, configDir: string): string[] {
	return setups
		.filter((setup) => setup.configDir !== configDir && projects.some((project) => project.projectDir === projectDir && project.configDir === setup.configDir))
		.map((setup) => setup.profile);
}

// The same, each profile once, in the order the projects come.
export function otherSetupNames(setups: readonly SetupEntry[], projects: readonly ProjectEntry[], projectDir: string, configDir: string | undefined): string[] {
	const names: string[] = [];
	for (const project of projects) {
		if (project.projectDir !== projectDir || project.configDir === configDir) continue;
		const setup = setups.find((candidate) => candidate.configDir === project.configDir);
		if (setup && !names.includes(setup.profile)) names.push(setup.profile);
	}
	return names;
}

// The note under a project that other setups list too; empty when none does.
export function alsoUsedBy(profiles: readonly string[]): string {
	return profiles.length > 0 ? `Also used by ${profiles.map((profile) => isolate(profile)).join(', ')}` : '';
}

// Said, after the file's path, of an open project that the overview no longer lists. The core
// lists a session's project while the lookup from the session's folder finds that file, so the
// page cannot tell which of these happened.
export const PROJECT_GONE = "is no longer there or no longer a file, or this project's sessions now use a nearer one, so its settings can't be shown or changed here.";

export interface ProjectHost extends Pick<SettingsHost, 'invoke' | 'overview' | 'setMessage' | 'reloadOverview'> {
	saveProjectPatch(projectDir: string, patch: SettingsPatch): unknown;
	assignScreenFor(folder: string, key: string | null): unknown;
}

export interface ProjectRoutines {
	addProjectFromSession(cwd: string, configDir: string): Promise<void>;
	resetProject(projectDir: string): void;
}

export function projectRoutines(host: ProjectHost): ProjectRoutines {
	return {
		// No message on success: the project shows up in the lists.
		async addProjectFromSession(cwd, configDir) {
			try {
				await host.invoke('add_project', { cwd, configDir });
			} catch (error) {
				host.setMessage(failureText(error));
			}
			await host.reloadOverview().catch(() => undefined);
		},
		// The empty patch joins the save queue; the screen choice is cleared beside it, at once.
		resetProject(projectDir) {
			void host.saveProjectPatch(projectDir, {});
			if (Object.hasOwn(host.overview().assignments, projectDir)) void host.assignScreenFor(projectDir, null);
		},
	};
}
