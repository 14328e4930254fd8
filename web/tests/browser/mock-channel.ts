// Served as /qwebchannel.js in the browser tests: puts a mock core where the shell's web
// channel would be. The test sets window.mockCoreOptions before the page loads.
import { createMockCore, type MockCore } from '../../src/lib/mock-core';
import type { SettingsOverview, SettingsPatch, Snapshot } from '../../src/lib/types';
import { rebased } from '../../src/routes/settings/appearance-editor';
import { EMPTY_OVERVIEW } from '../../src/routes/settings/panes';

export interface MockPageOptions {
	label: string;
	snapshot: Snapshot;
	// When set, get_snapshot fails with this text.
	snapshotFailure?: string;
	// What list_settings answers (an empty overview when unset). Read at each call, so a test
	// may change it, the answers and the failures through window.mockCoreOptions.
	overview?: SettingsOverview;
	// The answers of the settings window's and the overlay's other commands (null when unset),
	// and failure texts.
	answers?: Record<string, unknown>;
	failures?: Record<string, string>;
}

const SETTINGS_COMMANDS = [
	'save_setup',
	'save_project',
	'save_defaults',
	'connect_setup',
	'disconnect_setup',
	'connect_speech',
	'add_folder',
	'add_project',
	'remove_setup',
	'set_screen',
	'set_screen_for',
	'set_paranoid',
	'set_autostart',
	'set_glimmets_hidden',
	'quit_app',
	'open_disk_access_settings',
	'open_debug_panel',
];

const OVERLAY_COMMANDS = [
	'shelf_room',
	'bench_enabled',
	'bench_report',
	'set_hit_boxes',
	'set_shelf_extent',
	'hold_below_menus',
	'click_glimmet',
	'dismiss',
	'answer_ask',
	'shell:popup_menu',
];

const DEBUG_COMMANDS = ['simulate', 'simulate_reading'];

declare global {
	interface Window {
		mockCoreOptions: MockPageOptions;
		mockCore: MockCore;
		qt: { webChannelTransport: unknown };
		QWebChannel: unknown;
	}
}

const options = window.mockCoreOptions;

// The saves land in the overview the next list_settings answers, as the core writes the file:
// only the keys whose presence or value differ between base and patch change there.
function store(command: string, args: Record<string, unknown>): void {
	const overview = window.mockCoreOptions.overview;
	const patch = args.patch as SettingsPatch;
	const saved = (stored: SettingsPatch) => rebased(patch, args.base as SettingsPatch, stored);
	if (!overview) return;
	if (command === 'save_defaults') overview.defaults.patch = saved(overview.defaults.patch);
	for (const setup of command === 'save_setup' ? overview.setups : []) if (setup.configDir === args.configDir) setup.patch = saved(setup.patch);
	for (const project of command === 'save_project' ? overview.projects : []) if (project.projectDir === args.projectDir) project.patch = saved(project.patch);
}

function answer(command: string, args: Record<string, unknown>): unknown {
	const failure = window.mockCoreOptions.failures?.[command];
	if (failure !== undefined) throw new Error(failure);
	if (command === 'list_settings') return window.mockCoreOptions.overview ?? EMPTY_OVERVIEW;
	store(command, args);
	return window.mockCoreOptions.answers?.[command] ?? null;
}

const mock = createMockCore({
	label: options.label,
	commands: {
		get_snapshot: () => {
			if (options.snapshotFailure !== undefined) throw new Error(options.snapshotFailure);
			return options.snapshot;
		},
		...Object.fromEntries(['list_settings', ...SETTINGS_COMMANDS, ...OVERLAY_COMMANDS, ...DEBUG_COMMANDS].map((command) => [command, (args: Record<string, unknown>) => answer(command, args)])),
	},
});

window.mockCore = mock;
window.qt = { webChannelTransport: {} };
window.QWebChannel = class {
	constructor(_transport: unknown, ready: (channel: { objects: Record<string, unknown> }) => void) {
		setTimeout(() => ready({ objects: { core: mock.object } }), 0);
	}
};
