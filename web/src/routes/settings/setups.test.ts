import { describe, expect, it } from 'vitest';
import { invoke, useCore } from '$lib/core';
import { createMockCore } from '$lib/mock-core';
import type { SettingsOverview, SetupEntry } from '$lib/types';
import { overviewOf, setupEntry } from './overview-fixtures';
import { removeResultText, setupRoutines, speechIsOn, statusText, type SettingsHost } from './setups';

// The mock core answers list_settings with `listed` and fails the commands named in `failing`;
// the trail holds every command and every page effect in the order they happened.
interface HarnessOptions {
	failing?: Partial<Record<string, string>>;
	listed?: SetupEntry[];
	added?: string;
}

function harness(setups: SetupEntry[], options: HarnessOptions = {}) {
	const trail: string[] = [];
	let overview: SettingsOverview = overviewOf(setups);
	const command = (name: string, answer: () => unknown = () => null) => () => {
		trail.push(name);
		const failure = options.failing?.[name];
		if (failure !== undefined) throw new Error(failure);
		return answer();
	};
	const mock = createMockCore({
		label: 'settings',
		commands: {
			connect_setup: command('connect_setup', () => 'connected'),
			disconnect_setup: command('disconnect_setup', () => 'notConnected'),
			connect_speech: command('connect_speech', () => 'notConnected'),
			remove_setup: command('remove_setup'),
			add_folder: command('add_folder', () => options.added),
			list_settings: command('list_settings', () => overviewOf(options.listed ?? setups)),
		},
	});
	useCore(mock.object);
	const host: SettingsHost = {
		invoke: (name, args) => invoke(name, args),
		overview: () => overview,
		setMessage: (text) => void trail.push(`message: ${text}`),
		async reloadOverview() {
			overview = await invoke<SettingsOverview>('list_settings');
		},
		selectPane: (selection) => void trail.push(`select: ${JSON.stringify(selection)}`),
		setSpeechBusy: (configDir, busy) => void trail.push(`speech ${busy ? 'busy' : 'free'}: ${configDir}`),
		setRemoving: (configDir, busy) => void trail.push(`${busy ? 'removing' : 'removed mark'}: ${configDir}`),
	};
	return { trail, mock, routines: setupRoutines(host) };
}

const WORK = '/home/u/.claude-work';
const HOME = '/home/u/.claude';
const bothOn = setupEntry({ configDir: WORK, profile: 'work', status: 'connected', speechStatus: 'connected' });
const bothOff = setupEntry({ configDir: WORK, profile: 'work', status: 'notConnected', speechStatus: 'notConnected' });
const hooksOnly = setupEntry({ configDir: WORK, profile: 'work', status: 'needsRepair', speechStatus: 'foreign' });
const home = setupEntry({ configDir: HOME, profile: 'default' });

describe('the words of a status', () => {
	it.each([
		['connected', 'Connected', true],
		['needsRepair', 'Needs repair', true],
		['notConnected', 'Not connected', false],
		['foreign', 'Not connected', false],
	])('%s reads %j, speech on: %s', (status, text, on) => {
		expect(statusText(status)).toBe(text);
		expect(speechIsOn(status)).toBe(on);
	});

	it('tells a removal whether speech came off too', () => {
		expect(removeResultText(null)).toBe('Hooks and speech removed.');
		expect(removeResultText('claude mcp failed: boom')).toBe('Hooks removed, but speech could not be disconnected: claude mcp failed: boom');
	});
});

describe('switchHooks', () => {
	it.each([
		{
			case: 'connecting',
			setup: bothOff,
			connect: true,
			trail: ['connect_setup', 'message: Hooks installed. New Claude sessions will show a glimmet.', 'list_settings'],
		},
		{
			case: 'connecting a Codex setup names Codex',
			setup: { ...bothOff, agent: 'codex' as const },
			connect: true,
			trail: ['connect_setup', 'message: Hooks installed. New Codex sessions will show a glimmet.', 'list_settings'],
		},
		{
			case: 'connecting a Gemini setup names Gemini',
			setup: { ...bothOff, agent: 'gemini' as const },
			connect: true,
			trail: ['connect_setup', 'message: Hooks installed. New Gemini sessions will show a glimmet.', 'list_settings'],
		},
		{
			case: 'disconnecting with speech off',
			setup: hooksOnly,
			connect: false,
			trail: ['disconnect_setup', 'message: Hooks removed.', 'list_settings'],
		},
		{
			case: 'disconnecting with speech on takes speech off too',
			setup: bothOn,
			connect: false,
			trail: [
				'disconnect_setup',
				'message: Hooks removed.',
				`speech busy: ${WORK}`,
				'message: Disconnecting speech…',
				'connect_speech',
				'message: Speech disconnected.',
				`speech free: ${WORK}`,
				'list_settings',
				'message: Hooks and speech removed.',
				'list_settings',
			],
		},
		{
			case: 'disconnecting when the speech disconnect fails',
			setup: bothOn,
			connect: false,
			failing: { connect_speech: 'claude mcp failed: exit 1' },
			trail: [
				'disconnect_setup',
				'message: Hooks removed.',
				`speech busy: ${WORK}`,
				'message: Disconnecting speech…',
				'connect_speech',
				'message: claude mcp failed: exit 1',
				`speech free: ${WORK}`,
				'list_settings',
				'message: Hooks removed, but speech could not be disconnected: claude mcp failed: exit 1',
				'list_settings',
			],
		},
		{
			case: 'a failed disconnect leaves speech alone',
			setup: bothOn,
			connect: false,
			failing: { disconnect_setup: 'settings.json is not a JSON object' },
			trail: ['disconnect_setup', 'message: settings.json is not a JSON object', 'list_settings'],
		},
	])('$case', async ({ setup, connect, failing, trail }) => {
		const page = harness([setup], { failing });
		await page.routines.switchHooks(WORK, connect);
		expect(page.trail).toEqual(trail);
		expect(page.mock.calls.filter((call) => call.command !== 'list_settings').map((call) => call.args)[0]).toEqual({ configDir: WORK });
	});
});

describe('switchSpeech', () => {
	it.each([
		{ wanted: true, failing: undefined, answer: null, words: ['Connecting speech…', 'Speech connected. New Claude sessions can talk through their glimmet.'] },
		{
			wanted: true,
			agent: 'codex' as const,
			failing: undefined,
			answer: null,
			words: ['Connecting speech…', 'Speech connected. New Codex sessions can talk through their glimmet.'],
		},
		{
			wanted: true,
			agent: 'gemini' as const,
			failing: undefined,
			answer: null,
			words: ['Connecting speech…', 'Speech connected. New Gemini sessions can talk through their glimmet.'],
		},
		{ wanted: false, failing: undefined, answer: null, words: ['Disconnecting speech…', 'Speech disconnected.'] },
		{
			wanted: true,
			failing: { connect_speech: "Couldn't find the claude command. Run a session in this setup once, then try again." },
			answer: "Couldn't find the claude command. Run a session in this setup once, then try again.",
			words: ['Connecting speech…', "Couldn't find the claude command. Run a session in this setup once, then try again."],
		},
	])('wanted $wanted, agent $agent, failing $failing', async ({ wanted, agent, failing, answer, words }) => {
		const page = harness([{ ...bothOff, agent: agent ?? 'claude-code' }], { failing });
		await expect(page.routines.switchSpeech(WORK, wanted)).resolves.toBe(answer);
		expect(page.trail).toEqual([
			`speech busy: ${WORK}`,
			`message: ${words[0]}`,
			'connect_speech',
			`message: ${words[1]}`,
			`speech free: ${WORK}`,
			'list_settings',
		]);
		expect(page.mock.calls[0].args).toEqual({ configDir: WORK, wanted });
	});
});

describe('addSetupFolder', () => {
	it.each([
		{
			case: 'a folder that becomes a setup is selected',
			added: WORK,
			listed: [home, bothOff],
			failing: undefined,
			answer: true,
			trail: [
				'add_folder',
				'list_settings',
				`select: ${JSON.stringify({ kind: 'setup', configDir: WORK, tab: 'appearance' })}`,
				'message: Setup added. Connect its hooks to see its sessions.',
			],
		},
		{ case: 'a folder the overview does not list is taken quietly', added: '/home/u/notes', listed: [home], failing: undefined, answer: true, trail: ['add_folder', 'list_settings'] },
		{
			case: 'a folder the core refuses keeps the text',
			added: undefined,
			listed: [home],
			failing: { add_folder: '~/nope is not a folder' },
			answer: false,
			trail: ['add_folder', 'message: ~/nope is not a folder'],
		},
		{
			case: 'a failed reload after adding',
			added: WORK,
			listed: [home],
			failing: { list_settings: 'registry lock was poisoned' },
			answer: false,
			trail: ['add_folder', 'list_settings', 'message: registry lock was poisoned'],
		},
	])('$case', async ({ added, listed, failing, answer, trail }) => {
		const page = harness([home], { added, listed, failing });
		await expect(page.routines.addSetupFolder('~/.claude-work')).resolves.toBe(answer);
		expect(page.trail).toEqual(trail);
		expect(page.mock.calls[0].args).toEqual({ path: '~/.claude-work' });
	});
});

describe('removeSetupFully', () => {
	const selectHome = `select: ${JSON.stringify({ kind: 'setup', configDir: HOME, tab: 'appearance' })}`;
	const removed = 'message: work removed. Its files are untouched; add the folder again to bring it back.';
	it.each([
		{
			case: 'speech, then hooks, then the setup',
			setups: [home, bothOn],
			failing: undefined,
			trail: [
				`removing: ${WORK}`,
				`speech busy: ${WORK}`,
				'message: Disconnecting speech…',
				'connect_speech',
				'message: Speech disconnected.',
				`speech free: ${WORK}`,
				'list_settings',
				'disconnect_setup',
				'remove_setup',
				removed,
				selectHome,
				`removed mark: ${WORK}`,
				'list_settings',
			],
		},
		{
			case: 'nothing connected: only remove_setup, and the only setup leaves General',
			setups: [bothOff],
			failing: undefined,
			trail: [`removing: ${WORK}`, 'remove_setup', removed, `select: ${JSON.stringify({ kind: 'general' })}`, `removed mark: ${WORK}`, 'list_settings'],
		},
		{
			case: 'hooks needing repair are disconnected; foreign speech is not ours to touch',
			setups: [hooksOnly, home],
			failing: undefined,
			trail: [`removing: ${WORK}`, 'disconnect_setup', 'remove_setup', removed, selectHome, `removed mark: ${WORK}`, 'list_settings'],
		},
		{
			case: 'a failed speech disconnect stops before the hooks',
			setups: [home, bothOn],
			failing: { connect_speech: 'Couldn\'t run claude: not found' },
			trail: [
				`removing: ${WORK}`,
				`speech busy: ${WORK}`,
				'message: Disconnecting speech…',
				'connect_speech',
				"message: Couldn't run claude: not found",
				`speech free: ${WORK}`,
				'list_settings',
				`removed mark: ${WORK}`,
				'list_settings',
			],
		},
		{
			case: 'a failed remove keeps the selection',
			setups: [home, hooksOnly],
			failing: { remove_setup: 'cannot remember the folder: disk full' },
			trail: [`removing: ${WORK}`, 'disconnect_setup', 'remove_setup', 'message: cannot remember the folder: disk full', `removed mark: ${WORK}`, 'list_settings'],
		},
	])('$case', async ({ setups, failing, trail }) => {
		const page = harness(setups, { failing });
		await page.routines.removeSetupFully(WORK);
		expect(page.trail).toEqual(trail);
	});

	it('does nothing for a setup the overview does not list', async () => {
		const page = harness([home]);
		await page.routines.removeSetupFully(WORK);
		expect(page.trail).toEqual([]);
	});
});
