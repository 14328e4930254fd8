// The project routines as the settings page runs them.
import { invoke } from '$lib/core';
import { projectRoutines, type ProjectRoutines } from './projects';
import type { SettingsPage } from './settings-page.svelte';

export function projectRoutinesOf(page: SettingsPage): ProjectRoutines {
	return projectRoutines({
		invoke: (command, args) => invoke(command, args),
		overview: () => page.overview,
		setMessage: (text) => (page.message = text),
		reloadOverview: () => page.reloadOverview(),
		saveProjectPatch: (projectDir, patch) => page.saveProjectPatch(projectDir, patch),
		assignScreenFor: (folder, key) => page.assignScreenFor(folder, key),
	});
}
