import { describe, expect, it } from 'vitest';
import { invoke, useCore } from '$lib/core';
import { createMockCore } from '$lib/mock-core';
import { glimmetView } from '$lib/view-fixtures';
import { overviewOf, projectEntry, setupEntry } from './overview-fixtures';
import {
	changesLabel,
	countProjects,
	describePatch,
	hasOwnLook,
	isWithin,
	lastPathPart,
	markLeftToRight,
	otherSetupNames,
	otherSetupsInSetupOrder,
	problemChip,
	projectRoutines,
	runningOutsideProjects,
	splitProjects,
} from './projects';

const HOME = '/home/u/.claude';
const WORK = '/home/u/.claude-work';

describe('path helpers', () => {
	it.each([
		['/home/u/src/shop-api', 'shop-api'],
		['/home/u/src/shop-api/', 'shop-api'],
		['/', '/'],
		['', ''],
		['relative', 'relative'],
	])('the last part of %j is %j', (path, part) => {
		expect(lastPathPart(path)).toBe(part);
	});

	it.each([
		['/a/b', '/a/b', true],
		['/a/b/c', '/a/b', true],
		['/a/b/c', '/a/b/', true],
		['/a/bc', '/a/b', false],
		['/a', '/a/b', false],
	])('%j within %j: %s', (path, folder, within) => {
		expect(isWithin(path, folder)).toBe(within);
	});

	it('wraps a path in left-to-right marks so its leading "/" or "~" stays in front', () => {
		expect(markLeftToRight('~/src/x')).toBe('\u200e~/src/x\u200e');
		// Right-to-left names are isolated inside the marks, and overrides shown, not obeyed.
		expect(markLeftToRight('~/פרויקט/bidi\u202etxt.exe')).toBe('\u200e\u2066~/פרויקט/bidi\ufffdtxt.exe\u2069\u200e');
	});
});

describe('a project patch in words', () => {
	it('gives one chip per key in a fixed order, the two pester times as one', () => {
		expect(
			describePatch({
				bubbleTextSize: 'huge',
				knockAfterSec: 20,
				nudgeAfterSec: 4,
				color: '#abcdef',
				maxVisibleSubagents: 1,
				sound: false,
				size: 'L',
				onDone: 'stop',
				character: 'bee',
				sizeByModel: false,
				subagentBubbles: true,
				subagentCommands: false,
				typewriterBubbles: false,
				bubblesOnHover: true,
				profile: 'ignored',
			}),
		).toEqual([
			'Colour #ABCDEF',
			'Large',
			'Drawn as bee',
			'Just stops when done',
			'Silent',
			'Own pester timing',
			'Up to 1 subagent',
			'Subagents all one size',
			'Subagents speak',
			'Subagents keep to their task',
			'Bubbles appear whole',
			'Bubbles on hover',
			'Huge bubbles',
		]);
		expect(describePatch({ maxVisibleSubagents: 4, sound: true })).toEqual(['Sound on', 'Up to 4 subagents']);
	});

	it.each([
		[{}, false, ''],
		[{ nudgeAfterSec: 5 }, false, '1 change'],
		[{}, true, '1 change'],
		[{ nudgeAfterSec: 5, knockAfterSec: 9 }, true, '3 changes'],
	])('%j with a screen %s is labelled %j', (patch, screen, label) => {
		expect(changesLabel(patch, screen)).toBe(label);
	});

	it.each([
		['reads', {}, null],
		['will not parse', { error: 'is not valid JSON: expected an object' }, "File won't parse"],
		['cannot be read', { error: 'could not be read: Is a directory (os error 21)' }, "File won't parse"],
		['has no folder', { error: 'could not be read: the project folder no longer exists', folderGone: true }, 'Folder no longer exists'],
	] as const)('a project whose file %s is marked %j in the list', (_case, fields, chip) => {
		expect(problemChip(projectEntry({ projectDir: '/w/app', ...fields }))).toBe(chip);
	});

	it('counts only look keys as an own look', () => {
		expect(hasOwnLook({ profile: 'x', projectOverrides: false })).toBe(false);
		expect(hasOwnLook({ sound: false })).toBe(true);
	});
});

describe('splitProjects', () => {
	const projects = [
		projectEntry({ projectDir: '/w/zeta', patch: { size: 'S' } }),
		projectEntry({ projectDir: '/w/alpha' }),
		projectEntry({ projectDir: '/other/alpha', error: 'is not valid JSON' }),
		projectEntry({ projectDir: '/w/beta', configDir: WORK, patch: { size: 'L' } }),
		projectEntry({ projectDir: '/w/mid', patch: { profile: 'named only' } }),
	];
	const dirs = (list: { projectDir: string }[]) => list.map((project) => project.projectDir);

	it('keeps the setup’s own projects, sorted by folder name, customized by look or by a broken file', () => {
		const split = splitProjects(projects, HOME, '');
		expect(dirs(split.customized)).toEqual(['/other/alpha', '/w/zeta']);
		expect(dirs(split.plain)).toEqual(['/w/alpha', '/w/mid']);
	});

	it('sorts by folder name only, so two folders of one name keep the overview order', () => {
		const twins = [projectEntry({ projectDir: '/b/app' }), projectEntry({ projectDir: '/a/app' })];
		expect(dirs(splitProjects(twins, HOME, '').plain)).toEqual(['/b/app', '/a/app']);
	});

	it('counts what it would split', () => {
		const split = splitProjects(projects, HOME, '');
		expect(countProjects(projects, HOME)).toEqual({ customized: split.customized.length, plain: split.plain.length });
	});

	it('filters on the whole path, trimmed and in any case', () => {
		expect(dirs(splitProjects(projects, HOME, '  OTHER ').customized)).toEqual(['/other/alpha']);
		expect(splitProjects(projects, HOME, 'nowhere')).toEqual({ customized: [], plain: [] });
	});
});

describe('runningOutsideProjects', () => {
	const projects = [projectEntry({ projectDir: '/w/shop', configDir: WORK })];
	it('offers each folder once, not for gone sessions, other setups or folders inside any setup’s project', () => {
		const glimmets = [
			glimmetView({ sessionId: 'a', cwd: '/w/shop/api', configDir: HOME }),
			glimmetView({ sessionId: 'b', cwd: '/w/notes', configDir: HOME, state: 'working' }),
			glimmetView({ sessionId: 'c', cwd: '/w/notes', configDir: HOME }),
			glimmetView({ sessionId: 'd', cwd: '/w/old', configDir: HOME, state: 'gone' }),
			glimmetView({ sessionId: 'e', cwd: '/w/other', configDir: WORK }),
			glimmetView({ sessionId: 'f', cwd: '/w/shopping', configDir: HOME }),
		];
		expect(runningOutsideProjects(glimmets, projects, HOME).map((glimmet) => glimmet.sessionId)).toEqual(['b', 'f']);
	});

	it('lets the first session of a folder decide, even when a later one is live', () => {
		const glimmets = [
			glimmetView({ sessionId: 'a', cwd: '/w/x', configDir: WORK }),
			glimmetView({ sessionId: 'b', cwd: '/w/x', configDir: HOME }),
		];
		// The folder counts as met only by a session of this setup that is not gone.
		expect(runningOutsideProjects(glimmets, [], HOME).map((glimmet) => glimmet.sessionId)).toEqual(['b']);
	});
});

it('names the other setups of a folder in setup order for the list, and once each in project order for the pane', () => {
	const setups = [setupEntry({ configDir: HOME, profile: 'default' }), setupEntry({ configDir: WORK, profile: 'work' }), setupEntry({ configDir: '/c', profile: 'work' })];
	const projects = [
		projectEntry({ projectDir: '/p', configDir: '/c' }),
		projectEntry({ projectDir: '/p', configDir: HOME }),
		projectEntry({ projectDir: '/p', configDir: WORK }),
		projectEntry({ projectDir: '/q', configDir: WORK }),
	];
	expect(otherSetupsInSetupOrder(setups, projects, '/p', WORK)).toEqual(['default', 'work']);
	expect(otherSetupsInSetupOrder(setups, projects, '/p', HOME)).toEqual(['work', 'work']);
	expect(otherSetupNames(setups, projects, '/p', HOME)).toEqual(['work']);
	expect(otherSetupNames(setups, projects, '/p', WORK)).toEqual(['work', 'default']);
});

describe('project routines', () => {
	function harness(failing?: string, assignments: Record<string, string> = {}) {
		const trail: string[] = [];
		const mock = createMockCore({
			label: 'settings',
			commands: {
				add_project: () => {
					trail.push('add_project');
					if (failing) throw new Error(failing);
					return null;
				},
				list_settings: () => {
					trail.push('list_settings');
					return overviewOf([]);
				},
			},
		});
		useCore(mock.object);
		const routines = projectRoutines({
			invoke: (command, args) => invoke(command, args),
			overview: () => overviewOf([], [], { assignments }),
			setMessage: (text) => void trail.push(`message: ${text}`),
			reloadOverview: () => invoke('list_settings').then(() => undefined),
			saveProjectPatch: (projectDir, patch) => void trail.push(`save ${projectDir} ${JSON.stringify(patch)}`),
			assignScreenFor: (folder, key) => void trail.push(`screen ${folder} ${key}`),
		});
		return { trail, mock, routines };
	}

	it.each([
		[undefined, ['add_project', 'list_settings']],
		['/w/gone is not a folder', ['add_project', 'message: /w/gone is not a folder', 'list_settings']],
	])('adding a session’s folder, failing with %j', async (failing, trail) => {
		const page = harness(failing);
		await page.routines.addProjectFromSession('/w/notes', HOME);
		expect(page.trail).toEqual(trail);
		expect(page.mock.calls[0]).toEqual({ command: 'add_project', args: { cwd: '/w/notes', configDir: HOME } });
	});

	it.each([
		[{}, ['save /w/p {}']],
		[{ '/w/p': 'DP-1|2560x1440|0,0' }, ['save /w/p {}', 'screen /w/p null']],
	])('a reset with assignments %j', (assignments, trail) => {
		const page = harness(undefined, assignments);
		page.routines.resetProject('/w/p');
		expect(page.trail).toEqual(trail);
	});
});
