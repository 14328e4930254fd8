// Setup and project entries as list_settings sends them, for tests and benchmarks: each case
// overrides only the fields it is about.
import type { ProjectEntry, SettingsOverview, SetupEntry } from '$lib/types';
import { EMPTY_OVERVIEW } from './panes';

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
		folderGone: false,
		...fields,
	};
}

export function overviewOf(setups: SetupEntry[], projects: ProjectEntry[] = [], fields: Partial<SettingsOverview> = {}): SettingsOverview {
	return {
		...EMPTY_OVERVIEW,
		setups,
		projects,
		binary: '/usr/bin/glimmmets',
		defaults: { ...EMPTY_OVERVIEW.defaults, file: '/home/u/.config/dev.vantrel.glimmmets/defaults.json' },
		...fields,
	};
}

const AGENTS = ['claude-code', 'codex', 'gemini'] as const;
const STATUSES = ['connected', 'needsRepair', 'notConnected'] as const;
const FOLDERS = ['shop-api', 'dotfiles', 'client-web', 'infra', 'docs-site', 'mobile-app', 'data-pipeline', 'billing', 'ledger', 'notes'];

// A crowded machine for benchmarks: setups of every agent and state, each with its projects,
// a fifth of them customized.
export function largeOverview(setupCount: number, projectsPerSetup: number): SettingsOverview {
	const setups: SetupEntry[] = [];
	const projects: ProjectEntry[] = [];
	for (let index = 0; index < setupCount; index += 1) {
		const configDir = `/home/ada/.claude-team-${index}`;
		setups.push(
			setupEntry({
				configDir,
				agent: AGENTS[index % AGENTS.length],
				profile: `team-${index}`,
				index,
				status: STATUSES[index % STATUSES.length],
				speechStatus: STATUSES[(index + 1) % STATUSES.length],
				patch: index % 4 === 0 ? { size: 'L', onDone: 'pester' } : {},
			}),
		);
		for (let number = 0; number < projectsPerSetup; number += 1) {
			const folder = FOLDERS[number % FOLDERS.length];
			projects.push(
				projectEntry({
					projectDir: `/home/ada/src/team-${index}/${folder}-${number}`,
					configDir,
					patch: number % 5 === 0 ? { color: '#7C9BC9', sound: true } : {},
				}),
			);
		}
	}
	return overviewOf(setups, projects);
}
