// Which pane the settings window shows and which patch each pane works with, derived from the
// overview, the selection and the save in progress.
import type { ProjectEntry, SettingsOverview, SettingsPatch, SetupEntry } from '$lib/types';

// What the settings window shows until the core's first overview arrives.
export const EMPTY_OVERVIEW: SettingsOverview = {
	setups: [],
	projects: [],
	binary: '',
	autostart: false,
	paranoid: false,
	// Nothing to stand in for until the core says that no tray shows.
	trayShown: true,
	glimmetsHidden: false,
	hasDebugPanel: false,
	diskAccess: 'unsupported',
	screens: [],
	screen: null,
	assignments: {},
	defaults: { file: '', patch: {}, warnings: [], error: null },
};

export type SetupTab = 'appearance' | 'projects';

export type PaneSelection =
	| { kind: 'setup'; configDir: string; tab: SetupTab }
	| { kind: 'project'; projectDir: string; configDir?: string }
	| { kind: 'general' };

export type PaneKey = `setup:${string}` | `project:${string}` | 'general';

export const GENERAL_PANE: PaneKey = 'general';

export function setupPaneKey(configDir: string): PaneKey {
	return `setup:${configDir}`;
}

export function projectPaneKey(projectDir: string): PaneKey {
	return `project:${projectDir}`;
}

// The patch being saved for one pane while its saves run.
export interface Pending {
	pane: PaneKey;
	patch: SettingsPatch;
}

export function currentSetup(overview: SettingsOverview, selection: PaneSelection | undefined): SetupEntry | undefined {
	if (selection?.kind !== 'setup') return undefined;
	return overview.setups.find((setup) => setup.configDir === selection.configDir);
}

export function currentTab(selection: PaneSelection | undefined): SetupTab {
	return selection?.kind === 'setup' ? selection.tab : 'appearance';
}

export function currentProject(overview: SettingsOverview, selection: PaneSelection | undefined): ProjectEntry | undefined {
	if (selection?.kind !== 'project') return undefined;
	return overview.projects.find(
		(project) =>
			project.projectDir === selection.projectDir && (selection.configDir === undefined || project.configDir === selection.configDir),
	);
}

export function setupOf(overview: SettingsOverview, project: ProjectEntry | undefined): SetupEntry | undefined {
	return project && overview.setups.find((setup) => setup.configDir === project.configDir);
}

export function projectCounts(overview: SettingsOverview): Map<string, number> {
	const counts = new Map<string, number>();
	for (const project of overview.projects) counts.set(project.configDir, (counts.get(project.configDir) ?? 0) + 1);
	return counts;
}

export function shownSetupPatch(setup: SetupEntry | undefined, pending: Pending | undefined): SettingsPatch {
	if (!setup) return {};
	return pending?.pane === setupPaneKey(setup.configDir) ? pending.patch : setup.patch;
}

export function shownProjectPatch(project: ProjectEntry | undefined, pending: Pending | undefined): SettingsPatch {
	if (!project) return {};
	return pending?.pane === projectPaneKey(project.projectDir) ? pending.patch : project.patch;
}

export function shownDefaultsPatch(overview: SettingsOverview, pending: Pending | undefined): SettingsPatch {
	return pending?.pane === GENERAL_PANE ? pending.patch : overview.defaults.patch;
}

// The stored patch a pane's editing run starts from; empty for a folder the overview no longer lists.
export function storedPatch(overview: SettingsOverview, pane: PaneKey): SettingsPatch {
	if (pane === GENERAL_PANE) return overview.defaults.patch;
	if (pane.startsWith('setup:')) {
		const configDir = pane.slice('setup:'.length);
		return overview.setups.find((setup) => setup.configDir === configDir)?.patch ?? {};
	}
	const projectDir = pane.slice('project:'.length);
	return overview.projects.find((project) => project.projectDir === projectDir)?.patch ?? {};
}

export type PaneChoice = 'setup' | 'project' | 'general' | 'none';

// `lastListed` is the selected project as an earlier overview listed it: its pane stays when the
// project is no longer listed.
export function paneChoice(overview: SettingsOverview, selection: PaneSelection | undefined, lastListed?: ProjectEntry): PaneChoice {
	if (currentSetup(overview, selection)) return 'setup';
	if (currentProject(overview, selection) ?? lastListed) return 'project';
	if (selection?.kind === 'general' || overview.setups.length === 0) return 'general';
	return 'none';
}

// The selection the page makes by itself, once, when nothing is selected yet.
export function firstSelection(overview: SettingsOverview): PaneSelection {
	const first = overview.setups[0];
	return first ? { kind: 'setup', configDir: first.configDir, tab: 'appearance' } : { kind: 'general' };
}
