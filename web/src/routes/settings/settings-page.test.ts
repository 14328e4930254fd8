import { beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke, SETTINGS_CHANGED_EVENT, SNAPSHOT_EVENT, useCore } from '$lib/core';
import { createMockCore, type MockCore } from '$lib/mock-core';
import type { ProjectEntry, ScreenEntry, SettingsOverview, SettingsPatch } from '$lib/types';
import type { PaneChoice, PaneSelection } from './panes';
import { glimmetView } from '$lib/view-fixtures';
import { overviewOf, projectEntry, setupEntry } from './overview-fixtures';
import { PROJECT_GONE } from './projects';
import { SettingsPage } from './settings-page.svelte';

const WORK = '/home/u/.claude-work';
const HOME = '/home/u/.claude';

const screen = (name: string, x: number): ScreenEntry => ({
	primary: x === 0,
	width: 1920,
	height: 1080,
	x,
	y: 0,
	display: { name, token: name, width: 1920, height: 1080, x, y: 0 },
	key: `${name}|1920x1080|${x},0`,
	about: null,
});
const LEFT = screen('Left', 0);
const RIGHT = screen('Right', 1920);

// The core as the page sees it: list_settings answers `stored`, the commands named in `failing`
// fail with their text, and a command given a gate answers only once the test opens it.
interface Core {
	mock: MockCore;
	stored: SettingsOverview;
	failing: Record<string, string>;
	gates: Record<string, (() => void)[]>;
	commands(): string[];
}

function startCore(stored: SettingsOverview): Core {
	const core: Core = {
		mock: undefined as unknown as MockCore,
		stored,
		failing: {},
		gates: {},
		commands: () => core.mock.calls.map((call) => call.command),
	};
	const body = (name: string) => async () => {
		if (core.gates[name]) await new Promise<void>((open) => core.gates[name].push(open));
		if (core.failing[name] !== undefined) throw new Error(core.failing[name]);
		if (name === 'get_snapshot') return { glimmets: [] };
		return name === 'list_settings' ? structuredClone(core.stored) : null;
	};
	const names = [
		'get_snapshot',
		'list_settings',
		'save_setup',
		'save_project',
		'save_defaults',
		'set_screen',
		'set_screen_for',
		'set_autostart',
		'set_paranoid',
		'set_glimmets_hidden',
		'open_disk_access_settings',
		'open_debug_panel',
		'quit_app',
	];
	core.mock = createMockCore({
		label: 'settings',
		commands: Object.fromEntries(names.map((name) => [name, body(name)])),
	});
	useCore(core.mock.object);
	return core;
}

// Waits for the core's replies and events to land; the limit only catches a hang.
const eventually = (check: () => void) => vi.waitFor(check, { timeout: 60_000 });

function gate(core: Core, name: string) {
	core.gates[name] = [];
	return {
		async open() {
			await eventually(() => expect(core.gates[name].length).toBeGreaterThan(0));
			core.gates[name].shift()?.();
		},
	};
}

const setups = [setupEntry({ configDir: HOME, profile: 'default', patch: { color: '#112233' } }), setupEntry({ configDir: WORK, profile: 'work', index: 1 })];

let core: Core;
let page: SettingsPage;
beforeEach(async () => {
	core = startCore(overviewOf(setups, [], { screens: [LEFT, RIGHT] }));
	page = new SettingsPage();
	await page.reloadOverview();
	core.mock.calls.length = 0;
});

describe('opening the page', () => {
	it('loads the overview, then listens ("settings-changed" first) and takes the snapshot answer over an earlier event', async () => {
		core = startCore(overviewOf(setups));
		const loadGate = gate(core, 'list_settings');
		const snapshotGate = gate(core, 'get_snapshot');
		const fresh = new SettingsPage();
		expect(fresh.paneChoice).toBe('general');
		const close = fresh.open();
		await eventually(() => expect(core.commands()).toEqual(['list_settings', 'get_snapshot']));
		core.mock.send(SNAPSHOT_EVENT, { glimmets: [glimmetView({ sessionId: 'from-event' })] });
		await eventually(() => expect(fresh.snapshot.glimmets.map((glimmet) => glimmet.sessionId)).toEqual(['from-event']));
		await snapshotGate.open();
		await eventually(() => expect(fresh.snapshot.glimmets).toEqual([]));
		await loadGate.open();
		await eventually(() => expect(fresh.selection).toEqual({ kind: 'setup', configDir: HOME, tab: 'appearance' }));
		expect(fresh.paneChoice).toBe('setup');
		close();
	});

	it('takes a first overview asked for before it opened as its first load, without asking again', async () => {
		core = startCore(overviewOf(setups));
		const loadGate = gate(core, 'list_settings');
		const asked = invoke<SettingsOverview>('list_settings');
		const fresh = new SettingsPage();
		const close = fresh.open(asked);
		await eventually(() => expect(core.commands()).toEqual(['list_settings', 'get_snapshot']));
		expect(fresh.loading).toBe(true);
		await loadGate.open();
		await eventually(() => expect(fresh.selection).toEqual({ kind: 'setup', configDir: HOME, tab: 'appearance' }));
		expect(core.commands()).toEqual(['list_settings', 'get_snapshot']);
		close();
	});

	it.each([
		['answers', undefined],
		['fails', 'cannot read added.json'],
	])('counts as loading until the first list_settings %s', async (_case, failure) => {
		core = startCore(overviewOf([]));
		if (failure) core.failing.list_settings = failure;
		const loadGate = gate(core, 'list_settings');
		const fresh = new SettingsPage();
		const close = fresh.open();
		await eventually(() => expect(core.commands()).toContain('get_snapshot'));
		expect(fresh.loading).toBe(true);
		await loadGate.open();
		await eventually(() => expect(fresh.loading).toBe(false));
		expect([fresh.paneChoice, fresh.message]).toEqual(['general', failure ?? '']);
		close();
	});

	it('selects General when the first overview lists no setup, and keeps it when a setup comes later', async () => {
		core = startCore(overviewOf([]));
		const fresh = new SettingsPage();
		await fresh.reloadOverview();
		expect(fresh.selection).toEqual({ kind: 'general' });
		core.stored = overviewOf(setups);
		await fresh.reloadOverview();
		expect(fresh.selection).toEqual({ kind: 'general' });
	});

	it('shows a failed first load in the message line and keeps the previous overview', async () => {
		core.failing.list_settings = 'cannot read added.json';
		page.reloadUnlessSaving();
		await eventually(() => expect(page.message).toBe('cannot read added.json'));
		expect(page.overview.setups.map((setup) => setup.profile)).toEqual(['default', 'work']);
	});

	it('keeps a vanished setup selected: no pane while setups remain, General once none do', async () => {
		page.selectPane({ kind: 'setup', configDir: WORK, tab: 'appearance' });
		core.stored = overviewOf([setups[0]]);
		await page.reloadOverview();
		expect([page.selection?.kind, page.paneChoice]).toEqual(['setup', 'none']);
		core.stored = overviewOf([]);
		await page.reloadOverview();
		expect([page.selection?.kind, page.paneChoice]).toEqual(['setup', 'general']);
	});
});

describe('a selected project whose folder or file goes away', () => {
	const KITE = projectEntry({ projectDir: '/home/u/src/kite', configDir: WORK, patch: { color: '#C9A74A' }, warnings: ['"glimmet.size" is "XL"; it was ignored'] });
	const FOLDER_GONE = { ...KITE, error: 'could not be read: the project folder no longer exists', folderGone: true };
	const listed = (...projects: ProjectEntry[]) => overviewOf(setups, projects);
	type Step = [SettingsOverview | PaneSelection, [PaneChoice, string | undefined, string | null, boolean]];
	// Each step reloads an overview or selects a pane, then reads what the page would draw:
	// the pane, the project it shows, why its editor is off (said after the file's path) and
	// whether its reset and screen choice are off too.
	it.each<[string, Step[]]>([
		[
			'a session’s project drops out of the overview and its pane stays, saying so',
			[
				[listed(KITE), ['project', KITE.projectDir, null, false]],
				[listed(), ['project', KITE.projectDir, PROJECT_GONE, true]],
			],
		],
		[
			'it stays through later reloads and takes its entry back when the file returns',
			[
				[listed(), ['project', KITE.projectDir, PROJECT_GONE, true]],
				[listed(projectEntry({ projectDir: '/home/u/src/kite/app', configDir: WORK })), ['project', KITE.projectDir, PROJECT_GONE, true]],
				[listed(KITE), ['project', KITE.projectDir, null, false]],
			],
		],
		[
			'an entry listed again with an error shows the error',
			[
				[listed(), ['project', KITE.projectDir, PROJECT_GONE, true]],
				[listed({ ...KITE, error: 'could not be read: Is a directory (os error 21)' }), ['project', KITE.projectDir, 'could not be read: Is a directory (os error 21)', false]],
			],
		],
		[
			'an added project listed with its folder gone says so, also when selected again, and not once it is back',
			[
				[listed(FOLDER_GONE), ['project', KITE.projectDir, FOLDER_GONE.error, true]],
				[{ kind: 'setup', configDir: WORK, tab: 'projects' }, ['setup', undefined, null, false]],
				[{ kind: 'project', projectDir: KITE.projectDir, configDir: WORK }, ['project', KITE.projectDir, FOLDER_GONE.error, true]],
				[listed(KITE), ['project', KITE.projectDir, null, false]],
			],
		],
		[
			'the same folder under another setup does not stand in for it',
			[[listed({ ...KITE, configDir: HOME }), ['project', KITE.projectDir, PROJECT_GONE, true]]],
		],
		[
			'selecting another pane leaves it as usual, and selecting it again finds nothing to show',
			[
				[listed(), ['project', KITE.projectDir, PROJECT_GONE, true]],
				[{ kind: 'setup', configDir: WORK, tab: 'projects' }, ['setup', undefined, null, false]],
				[{ kind: 'project', projectDir: KITE.projectDir, configDir: WORK }, ['none', undefined, null, false]],
				[{ kind: 'general' }, ['general', undefined, null, false]],
			],
		],
	])('%s', async (_case, steps) => {
		core.stored = listed(KITE);
		await page.reloadOverview();
		page.selectPane({ kind: 'project', projectDir: KITE.projectDir, configDir: WORK });
		for (const [change, expected] of steps) {
			if ('kind' in change) {
				page.selectPane(change);
			} else {
				core.stored = change;
				await page.reloadOverview();
			}
			expect([page.paneChoice, page.shownProject?.projectDir, page.projectProblem, page.projectGone]).toEqual(expected);
		}
	});

	it('keeps only where a project no longer listed was: no settings, warnings or look of its own', async () => {
		core.stored = listed(KITE);
		await page.reloadOverview();
		page.selectPane({ kind: 'project', projectDir: KITE.projectDir, configDir: WORK });
		core.stored = listed();
		await page.reloadOverview();
		expect(page.shownProject).toEqual({ ...KITE, patch: {}, warnings: [] });
		expect([page.shownProjectPatch, page.projectSetup?.configDir, page.projectLook.color]).toEqual([{}, WORK, page.setupLook(setups[1]).color]);
	});
});

describe('saving', () => {
	const saves = () => core.mock.calls.filter((call) => call.command === 'save_setup').map((call) => call.args);

	it('runs a burst one save at a time, each with the same base and followed by a reload, then ends the run', async () => {
		const saveGate = gate(core, 'save_setup');
		const first: SettingsPatch = { color: '#112233', size: 'L' };
		const second: SettingsPatch = { ...first, sound: true };
		const third: SettingsPatch = { ...second, onDone: 'pester' };
		page.selectPane({ kind: 'setup', configDir: HOME, tab: 'appearance' });
		void page.saveSetupPatch(HOME, first);
		void page.saveSetupPatch(HOME, second);
		const last = page.saveSetupPatch(HOME, third);
		// The editor shows the latest patch while the saves run.
		expect(page.shownSetupPatch).toEqual(third);
		for (let i = 0; i < 3; i++) await saveGate.open();
		await last;
		expect(core.commands()).toEqual(['save_setup', 'list_settings', 'save_setup', 'list_settings', 'save_setup', 'list_settings']);
		expect(saves()).toEqual([first, second, third].map((patch) => ({ configDir: HOME, patch, base: { color: '#112233' } })));
		expect([page.pending, page.editingRun, page.savesInFlight]).toEqual([undefined, undefined, 0]);
	});

	it('starts a new run with its own base when another pane changes while saves run', async () => {
		const saveGate = gate(core, 'save_setup');
		void page.saveSetupPatch(HOME, { size: 'S' });
		const done = page.saveDefaultsPatch({ sound: true });
		await saveGate.open();
		await done;
		expect(core.mock.calls.filter((call) => call.command.startsWith('save_')).map((call) => call.args)).toEqual([
			{ configDir: HOME, patch: { size: 'S' }, base: { color: '#112233' } },
			{ patch: { sound: true }, base: {} },
		]);
	});

	// A name typed or a colour nudged on the patch shown then is delivered 400 ms later; meanwhile
	// another program wrote "sound" (the reload shows it), or another change reached the pane.
	it.each<[string, (page: SettingsPage) => Promise<void> | void, SettingsPatch, SettingsPatch, { patch: SettingsPatch; base: SettingsPatch }]>([
		[
			'a reload that landed during the wait keeps the other writer’s key',
			async (p) => {
				core.stored = overviewOf([setupEntry({ ...setups[0], patch: { color: '#112233', sound: true } }), setups[1]]);
				await p.reloadOverview();
			},
			{ color: '#112233' },
			{ color: '#112233', profile: 'H' },
			{ patch: { color: '#112233', sound: true, profile: 'H' }, base: { color: '#112233', sound: true } },
		],
		[
			'a change made during the wait is not undone',
			(p) => void p.saveSetupPatch(HOME, { color: '#112233', size: 'L' }),
			{ color: '#112233' },
			{ color: '#445566' },
			{ patch: { color: '#445566', size: 'L' }, base: { color: '#112233' } },
		],
		[
			'an emptied name drops only the name',
			async (p) => {
				core.stored = overviewOf([setupEntry({ ...setups[0], patch: { profile: 'Home', color: '#112233', onDone: 'stop' } }), setups[1]]);
				await p.reloadOverview();
			},
			{ profile: 'Home', color: '#112233' },
			{ color: '#112233' },
			{ patch: { color: '#112233', onDone: 'stop' }, base: { profile: 'Home', color: '#112233', onDone: 'stop' } },
		],
	])('a delayed edit brings only its own change: %s', async (_case, meanwhile, from, made, sent) => {
		await meanwhile(page);
		await page.saveSetupPatch(HOME, made, from);
		await page.saveChain;
		expect(saves().at(-1)).toEqual({ configDir: HOME, ...sent });
	});

	it('skips reloads on "settings-changed" and on focus while a save runs; the save reloads on its own chain', async () => {
		const close = page.open();
		await eventually(() => expect(core.commands()).toContain('get_snapshot'));
		core.mock.calls.length = 0;
		const saveGate = gate(core, 'save_setup');
		const saved = page.saveSetupPatch(HOME, { size: 'S' });
		core.mock.send(SETTINGS_CHANGED_EVENT, null);
		page.reloadUnlessSaving();
		await saveGate.open();
		await saved;
		expect(core.commands()).toEqual(['save_setup', 'list_settings']);
		core.mock.send(SETTINGS_CHANGED_EVENT, null);
		await eventually(() => expect(core.commands()).toEqual(['save_setup', 'list_settings', 'list_settings']));
		close();
	});

	it('shows a failed save and ends the run with the stored patch after its reload', async () => {
		core.failing.save_setup = '/home/u/.claude/glimmets.json is not valid JSON — fix the file before editing it here';
		page.selectPane({ kind: 'setup', configDir: HOME, tab: 'appearance' });
		await page.saveSetupPatch(HOME, { size: 'L' });
		expect(page.message).toBe(core.failing.save_setup);
		expect(core.commands()).toEqual(['save_setup', 'list_settings']);
		expect(page.shownSetupPatch).toEqual({ color: '#112233' });
	});

	it('keeps the run through a pane change while saves run, and ends it on a pane change when none do', async () => {
		const saveGate = gate(core, 'save_setup');
		const saved = page.saveSetupPatch(HOME, { size: 'L' });
		page.selectPane({ kind: 'general' });
		expect(page.pending?.patch).toEqual({ size: 'L' });
		await saveGate.open();
		await saved;
		void page.saveSetupPatch(HOME, { size: 'S' });
		await saveGate.open();
		await page.saveChain;
		page.selectPane({ kind: 'general' });
		expect(page.editingRun).toBeUndefined();
	});
});

describe('screens and app switches', () => {
	type Routine = (page: SettingsPage) => Promise<void>;
	// Each routine's one command; with a failure, the core refuses it with that text.
	it.each<[string, Routine, { command: string; args: unknown }, string?]>([
		['a default screen', (p) => p.assignDefaultScreen(RIGHT.key), { command: 'set_screen', args: { cleared: false, display: RIGHT.display } }],
		['no default screen', (p) => p.assignDefaultScreen(null), { command: 'set_screen', args: { cleared: true, display: null } }],
		[
			'a key that names no screen',
			(p) => p.assignDefaultScreen('Gone|1x1|0,0'),
			{ command: 'set_screen', args: { cleared: false, display: null } },
			'no display was given and nothing said to clear it; nothing was changed',
		],
		['a setup’s screen', (p) => p.assignScreenFor(WORK, LEFT.key), { command: 'set_screen_for', args: { path: WORK, cleared: false, display: LEFT.display } }],
		[
			'a folder’s screen that fails to save',
			(p) => p.assignScreenFor(WORK, null),
			{ command: 'set_screen_for', args: { path: WORK, cleared: true, display: null } },
			'cannot remember the screen: disk full',
		],
		['launch at login', (p) => p.switchAutostart(true), { command: 'set_autostart', args: { enabled: true } }],
		['launch at login that the system refuses', (p) => p.switchAutostart(true), { command: 'set_autostart', args: { enabled: true } }, 'the login item could not be written'],
		['paranoid mode', (p) => p.switchParanoid(true), { command: 'set_paranoid', args: { enabled: true } }],
		['paranoid mode that fails to save', (p) => p.switchParanoid(false), { command: 'set_paranoid', args: { enabled: false } }, 'cannot remember paranoid mode: read-only'],
		['hiding the glimmets', (p) => p.switchGlimmetsHidden(true), { command: 'set_glimmets_hidden', args: { hidden: true } }],
		[
			'hiding the glimmets where windows cannot hide',
			(p) => p.switchGlimmetsHidden(true),
			{ command: 'set_glimmets_hidden', args: { hidden: true } },
			'this desktop cannot hide windows',
		],
	])('%s: the command, then a reload, and its failure text', async (_case, routine, sent, failure) => {
		core.failing = failure === undefined ? {} : { [sent.command]: failure };
		await routine(page);
		expect(core.mock.calls).toEqual([sent, { command: 'list_settings', args: {} }]);
		expect(page.message).toBe(failure ?? '');
	});

	it.each<[string, Routine, string]>([
		['open_disk_access_settings', (p) => p.openDiskAccess(), 'no URL opener'],
		['open_debug_panel', (p) => p.openDebugPanel(), 'no debug panel'],
		['quit_app', (p) => p.quitApp(), 'this desktop cannot end the app'],
	])('%s shows its failure and does not reload', async (command, routine, failure) => {
		core.failing[command] = failure;
		await routine(page);
		expect([core.commands(), page.message]).toEqual([[command], failure]);
	});

	it('leaves the overview and the message alone when the reload after a switch fails', async () => {
		core.failing.list_settings = 'registry lock was poisoned';
		core.stored = overviewOf([]);
		await page.switchParanoid(true);
		expect([page.message, page.overview.setups.length]).toEqual(['', 2]);
	});
});
