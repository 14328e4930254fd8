import { describe, expect, it } from 'vitest';
import { projectEntry, setupEntry } from './overview-fixtures';
import { flatHits, movedActive, quickFindGroups, selectionOfHit } from './quick-find';

const home = setupEntry({ configDir: '/home/u/.claude', profile: 'default' });
const work = setupEntry({ configDir: '/home/u/.claude-work', profile: 'work', index: 1 });
const projects = [
	projectEntry({ projectDir: '/src/shop-web', configDir: work.configDir, patch: { color: '#112233' } }),
	projectEntry({ projectDir: '/src/api', configDir: work.configDir }),
	projectEntry({ projectDir: '/src/shop-web', configDir: home.configDir }),
	projectEntry({ projectDir: '/src/dotfiles', configDir: home.configDir, patch: { profile: 'only a name' } }),
];
const names = (query: string) => flatHits(quickFindGroups([home, work], projects, query)).map((hit) => `${hit.kind}:${hit.name}`);

describe('quickFindGroups', () => {
	it.each([
		['', ['setup:default', 'setup:work']],
		['   ', ['setup:default', 'setup:work']],
		['WORK', ['setup:work']],
		['shop', ['project:shop-web', 'project:shop-web']],
		['src', ['project:dotfiles', 'project:shop-web', 'project:api', 'project:shop-web']],
		['/src/dot', ['project:dotfiles']],
		['e', ['setup:default', 'project:dotfiles', 'project:shop-web', 'project:shop-web']],
		['nothing like it', []],
	])('%j finds %j', (query, expected) => {
		expect(names(query)).toEqual(expected);
	});

	it('puts a folder listed by two setups under each, with the setup it was found under', () => {
		const groups = quickFindGroups([home, work], projects, 'shop');
		expect(groups.map((group) => group.setup.profile)).toEqual(['default', 'work']);
		expect(groups.map((group) => group.hits[0])).toEqual([
			{ kind: 'project', id: '/src/shop-web', configDir: home.configDir, name: 'shop-web', detail: '/src/shop-web', customized: false },
			{ kind: 'project', id: '/src/shop-web', configDir: work.configDir, name: 'shop-web', detail: '/src/shop-web', customized: true },
		]);
	});

	it('opens a setup hit on its Appearance tab and a project hit under the setup it was found in', () => {
		const [setupHit, projectHit] = flatHits(quickFindGroups([work], projects, 'w'));
		expect(selectionOfHit(setupHit)).toEqual({ kind: 'setup', configDir: work.configDir, tab: 'appearance' });
		expect(selectionOfHit(projectHit)).toEqual({ kind: 'project', projectDir: '/src/shop-web', configDir: work.configDir });
	});
});

describe('moving through the hits', () => {
	it.each([
		['ArrowDown', 0, 3, 1],
		['ArrowDown', 2, 3, 0],
		['ArrowUp', 0, 3, 2],
		['ArrowUp', 2, 3, 1],
		['ArrowDown', 0, 0, undefined],
		['ArrowUp', 0, 0, undefined],
		['Home', 1, 3, undefined],
	])('%s from %i of %i goes to %s', (key, active, count, expected) => {
		expect(movedActive(key, active, count)).toBe(expected);
	});
});
