// A settings overview as list_settings answers it on a working machine: three setups of three
// agents in different states, projects under them (one customized, one shared, one whose file
// does not parse), two screens side by side and a few screen choices.
import type { ScreenEntry, SettingsOverview } from '../../src/lib/types';

export const HOME = '/home/ada';

export const SCREENS: ScreenEntry[] = [
	{
		primary: true,
		width: 2560,
		height: 1600,
		x: 0,
		y: 0,
		display: { name: 'Built-in Retina Display', token: 'Built-in Retina Display', width: 2560, height: 1600, x: 0, y: 0 },
		key: 'Built-in Retina Display|2560x1600|0,0',
		about: { name: 'Built-in Retina Display', maker: 'Apple', id: 1, builtin: true, refreshHz: 120 },
	},
	{
		primary: false,
		width: 3840,
		height: 2160,
		x: 2560,
		y: -280,
		display: { name: 'DELL U2723QE', token: 'DELL U2723QE', width: 3840, height: 2160, x: 2560, y: -280 },
		key: 'DELL U2723QE|3840x2160|2560,-280',
		about: { name: 'DELL U2723QE', maker: 'Dell', id: 2, builtin: false, refreshHz: 60 },
	},
];

export function settingsOverview(): SettingsOverview {
	return {
		setups: [
			{
				configDir: `${HOME}/.claude`,
				agent: 'claude-code',
				profile: 'default',
				patch: { color: '#5E9E96', onDone: 'pester', nudgeAfterSec: 8 },
				warnings: [],
				error: null,
				index: 0,
				status: 'connected',
				installError: null,
				speechStatus: 'connected',
			},
			{
				configDir: `${HOME}/.codex-work`,
				agent: 'codex',
				profile: 'codex-work',
				patch: { profile: 'Work', size: 'L', character: 'shiba' },
				warnings: ['"glimmet.size" is "XL", which is none of S, M, L; it was ignored'],
				error: null,
				index: 1,
				status: 'needsRepair',
				installError: null,
				speechStatus: 'foreign',
			},
			{
				configDir: `${HOME}/.gemini`,
				agent: 'gemini',
				profile: 'gemini',
				patch: {},
				warnings: [],
				error: null,
				index: 2,
				status: 'notConnected',
				installError: null,
				speechStatus: 'notConnected',
			},
		],
		projects: [
			{
				projectDir: `${HOME}/src/lighthouse`,
				file: `${HOME}/src/lighthouse/.glimmets.json`,
				configDir: `${HOME}/.claude`,
				patch: { color: '#C9A74A', sound: true },
				warnings: [],
				error: null,
				folderGone: false,
			},
			{
				projectDir: `${HOME}/src/notes`,
				file: `${HOME}/src/notes/.glimmets.json`,
				configDir: `${HOME}/.claude`,
				patch: {},
				warnings: [],
				error: null,
				folderGone: false,
			},
			{
				projectDir: `${HOME}/src/ledger`,
				file: `${HOME}/src/ledger/.glimmets.json`,
				configDir: `${HOME}/.claude`,
				patch: {},
				warnings: [],
				error: 'is not valid JSON: expected `,` or `}` at line 3 column 5',
				folderGone: false,
			},
			{
				projectDir: `${HOME}/src/notes`,
				file: `${HOME}/src/notes/.glimmets.json`,
				configDir: `${HOME}/.codex-work`,
				patch: {},
				warnings: [],
				error: null,
				folderGone: false,
			},
		],
		binary: '/opt/glimmmets/glimmmets',
		autostart: true,
		paranoid: false,
		trayShown: true,
		glimmetsHidden: false,
		hasDebugPanel: false,
		diskAccess: 'missing',
		screens: SCREENS,
		screen: SCREENS[1].key,
		assignments: { [`${HOME}/.codex-work`]: SCREENS[0].key, [`${HOME}/src/lighthouse`]: 'Studio Display|5120x2880|0,0' },
		defaults: {
			file: `${HOME}/.config/dev.vantrel.glimmmets/defaults.json`,
			patch: { bubbleTextSize: 'medium', maxVisibleSubagents: 6 },
			warnings: [],
			error: null,
		},
	};
}
