// Setup and project entries as list_settings sends them, for tests and benchmarks: each case
// overrides only the fields it is about.
import type { ProjectEntry, SettingsOverview, SetupEntry } from '$lib/types';

export function setupEntry(fields: Partial<SetupEntry> = {}): SetupEntry {
	return {
		configDir: '/home/u/.claude',
		agent: 'claude-code',
		profile: 'default',
		patch: {},
		warnings: [],
		error: null,
		index: 0,
		status: 'notConnected',
		installError: null,
		speechStatus: 'notConnected',
		...fields,
	};
}

export function projectEntry(fields: Partial<ProjectEntry> & { projectDir: string }): ProjectEntry {
	return {
		file: `${fields.projectDir}/.glimmets.json`,
		configDir: '/home/u/.claude',
		patch: {},
		warnings: [],
		error: null,
		...fields,
	};
}

export function overviewOf(setups: SetupEntry[], projects: ProjectEntry[] = [], fields: Partial<SettingsOverview> = {}): SettingsOverview {
	return {
		setups,
		projects,
		binary: '/usr/bin/glimmmets',
		autostart: false,
		paranoid: false,
		hasDebugPanel: false,
		diskAccess: 'unsupported',
		screens: [],
		screen: null,
		assignments: {},
		defaults: { file: '/home/u/.config/dev.vantrel.glimmmets/defaults.json', patch: {}, warnings: [], error: null },
		...fields,
	};
}
