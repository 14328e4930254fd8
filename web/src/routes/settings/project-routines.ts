// The settings page as the setup and project routines see it.
import { invoke } from '$lib/core';
import type { ProjectHost } from './projects';
import type { SettingsPage } from './settings-page.svelte';
import type { SettingsHost } from './setups';

function toggled(dirs: ReadonlySet<string>, configDir: string, on: boolean): ReadonlySet<string> {
	const next = new Set(dirs);
	if (on) next.add(configDir);
	else next.delete(configDir);
	return next;
}

export function pageHost(page: SettingsPage): SettingsHost & ProjectHost {
	return {
		invoke: (command, args) => invoke(command, args),
		overview: () => page.overview,
		setMessage: (text) => (page.message = text),
		reloadOverview: () => page.reloadOverview(),
		selectPane: (selection) => page.selectPane(selection),
		// Each mark replaces the set, so what reads it redraws.
		setSpeechBusy: (configDir, busy) => (page.speechBusyDirs = toggled(page.speechBusyDirs, configDir, busy)),
		setRemoving: (configDir, busy) => (page.removingDirs = toggled(page.removingDirs, configDir, busy)),
		saveProjectPatch: (projectDir, patch) => page.saveProjectPatch(projectDir, patch),
		assignScreenFor: (folder, key) => page.assignScreenFor(folder, key),
	};
}
