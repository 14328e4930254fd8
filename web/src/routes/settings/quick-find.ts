// The quick find: every setup by name and, once something is typed, every project whose
// folder holds the text, grouped under the setup that lists it.
import type { ProjectEntry, SetupEntry } from '$lib/types';
import type { PaneSelection } from './panes';
import { byFolderName, hasOwnLook, lastPathPart, projectMatches } from './projects';

export interface QuickFindHit {
	kind: 'setup' | 'project';
	id: string;
	configDir?: string;
	name: string;
	detail: string;
	customized: boolean;
}

export interface QuickFindGroup {
	setup: SetupEntry;
	hits: QuickFindHit[];
}

// The overview's projects in folder-name order, sorted once per overview rather than at every key.
const inFolderOrder = new WeakMap<readonly ProjectEntry[], readonly ProjectEntry[]>();

function byFolderNameOnce(projects: readonly ProjectEntry[]): readonly ProjectEntry[] {
	let sorted = inFolderOrder.get(projects);
	if (!sorted) {
		sorted = byFolderName([...projects]);
		inFolderOrder.set(projects, sorted);
	}
	return sorted;
}

export function quickFindGroups(setups: readonly SetupEntry[], projects: readonly ProjectEntry[], query: string): QuickFindGroup[] {
	const wanted = query.trim().toLowerCase();
	const sorted = wanted === '' ? [] : byFolderNameOnce(projects);
	const groups: QuickFindGroup[] = [];
	for (const setup of setups) {
		const hits: QuickFindHit[] = [];
		if (wanted === '' || setup.profile.toLowerCase().includes(wanted)) {
			hits.push({ kind: 'setup', id: setup.configDir, name: setup.profile, detail: setup.configDir, customized: false });
		}
		if (wanted !== '') {
			for (const project of sorted) {
				if (project.configDir !== setup.configDir || !projectMatches(project, wanted)) continue;
				hits.push({
					kind: 'project',
					id: project.projectDir,
					configDir: setup.configDir,
					name: lastPathPart(project.projectDir),
					detail: project.projectDir,
					customized: hasOwnLook(project.patch),
				});
			}
		}
		if (hits.length > 0) groups.push({ setup, hits });
	}
	return groups;
}

export function flatHits(groups: readonly QuickFindGroup[]): QuickFindHit[] {
	return groups.flatMap((group) => group.hits);
}

// Where the highlight goes on a key of the search field; undefined for keys the list ignores.
export function movedActive(key: string, active: number, count: number): number | undefined {
	if (count === 0) return undefined;
	if (key === 'ArrowDown') return (active + 1) % count;
	if (key === 'ArrowUp') return (active - 1 + count) % count;
	return undefined;
}

export function selectionOfHit(hit: QuickFindHit): PaneSelection {
	return hit.kind === 'setup'
		? { kind: 'setup', configDir: hit.id, tab: 'appearance' }
		: { kind: 'project', projectDir: hit.id, configDir: hit.configDir };
}
