// The settings window's state and the routines that change it. Everything shown comes from
// one overview, read again after every change; besides it the page keeps only view state and
// the saves in progress.
import { failureText, invoke, listen, SETTINGS_CHANGED_EVENT } from '$lib/core';
import { openPage, type OpenPage } from '$lib/opening';
import type { ProjectEntry, SettingsOverview, SettingsPatch, SetupEntry, Snapshot } from '$lib/types';
import { rebased } from './appearance-editor';
import { resolvePreviewLook } from './looks';
import { PROJECT_GONE, projectRoutines, type ProjectRoutines } from './projects';
import { setupRoutines, type SettingsHost, type SetupRoutines } from './setups';
import {
	currentProject,
	currentSetup,
	currentTab,
	EMPTY_OVERVIEW,
	firstSelection,
	GENERAL_PANE,
	paneChoice,
	projectCounts,
	projectPaneKey,
	setupOf,
	setupPaneKey,
	shownDefaultsPatch,
	shownProjectPatch,
	shownSetupPatch,
	storedPatch,
	type PaneKey,
	type PaneSelection,
	type Pending,
} from './panes';

// A burst of edits to one pane: every save of it carries the stored patch as it stood at the
// burst's first change, so keys changed in the file meanwhile survive.
export interface EditingRun {
	pane: PaneKey;
	base: SettingsPatch;
}

function withMember(set: ReadonlySet<string>, member: string, present: boolean): ReadonlySet<string> {
	const next = new Set(set);
	if (present) next.add(member);
	else next.delete(member);
	return next;
}

export class SettingsPage {
	overview = $state.raw<SettingsOverview>(EMPTY_OVERVIEW);
	selection = $state.raw<PaneSelection | undefined>(undefined);
	message = $state('');
	quickFindOpen = $state(false);
	speechBusyDirs = $state.raw<ReadonlySet<string>>(new Set());
	removingDirs = $state.raw<ReadonlySet<string>>(new Set());
	snapshot = $state.raw<Snapshot>({ glimmets: [] });
	// Until the first list_settings answers or fails, the overview is only the placeholder.
	loading = $state(true);
	bodyElement = $state.raw<HTMLElement | undefined>(undefined);
	// Bumped whenever the selection is set, so the pane body scrolls back to its top.
	selectionCount = $state(0);

	pending = $state.raw<Pending | undefined>(undefined);
	editingRun: EditingRun | undefined = undefined;
	savesInFlight = 0;
	saveChain: Promise<void> = Promise.resolve();

	currentSetup: SetupEntry | undefined = $derived(currentSetup(this.overview, this.selection));
	currentTab = $derived(currentTab(this.selection));
	currentProject: ProjectEntry | undefined = $derived(currentProject(this.overview, this.selection));
	// The selected project as the overview last listed it. A folder removed or a .glimmets.json
	// gone drops a session's project from the overview; its pane stays open and says so.
	#lastListedProject = $state.raw<ProjectEntry | undefined>(undefined);
	// Listed no more, or listed with its folder gone: nothing to compare, reset or pick a screen for.
	projectGone = $derived(this.currentProject ? this.currentProject.folderGone : this.#lastListedProject !== undefined);
	// Of a project no longer listed the pane keeps where it was and its setup, none of its file.
	shownProject: ProjectEntry | undefined = $derived(
		this.currentProject ?? (this.#lastListedProject && { ...this.#lastListedProject, patch: {}, warnings: [], error: null }),
	);
	// Why the project's editor is off, said after its file's path.
	projectProblem: string | null = $derived(this.currentProject ? this.currentProject.error : this.projectGone ? PROJECT_GONE : null);
	projectSetup: SetupEntry | undefined = $derived(setupOf(this.overview, this.shownProject));
	highlightedSetupDir: string | undefined = $derived(this.currentSetup?.configDir ?? this.projectSetup?.configDir);
	projectCounts = $derived(projectCounts(this.overview));
	paneChoice = $derived(paneChoice(this.overview, this.selection, this.#lastListedProject));
	shownDefaultsPatch = $derived(shownDefaultsPatch(this.overview, this.pending));
	shownSetupPatch = $derived(shownSetupPatch(this.currentSetup, this.pending));
	shownProjectPatch = $derived(shownProjectPatch(this.currentProject, this.pending));
	projectLook = $derived(
		resolvePreviewLook(this.projectSetup?.index ?? 0, this.shownDefaultsPatch, this.projectSetup?.patch ?? {}, this.shownProjectPatch),
	);

	#opening: OpenPage | undefined;

	// What both kinds of routines ask of the page.
	readonly #host: Pick<SettingsHost, 'invoke' | 'overview' | 'setMessage' | 'reloadOverview'> = {
		invoke: (command, args) => invoke(command, args),
		overview: () => this.overview,
		setMessage: (text) => (this.message = text),
		reloadOverview: () => this.reloadOverview(),
	};

	readonly routines: SetupRoutines = setupRoutines({
		...this.#host,
		selectPane: (selection) => this.selectPane(selection),
		setSpeechBusy: (configDir, busy) => (this.speechBusyDirs = withMember(this.speechBusyDirs, configDir, busy)),
		setRemoving: (configDir, busy) => (this.removingDirs = withMember(this.removingDirs, configDir, busy)),
	});

	readonly projectRoutines: ProjectRoutines = projectRoutines({
		...this.#host,
		saveProjectPatch: (projectDir, patch) => this.saveProjectPatch(projectDir, patch),
		assignScreenFor: (folder, key) => this.assignScreenFor(folder, key),
	});

	// On mount: the first load, then the listeners ("settings-changed" first), then the snapshot.
	// The first load may already have been asked for.
	open(firstOverview?: Promise<SettingsOverview>): () => void {
		this.reloadOverview(firstOverview).catch((failure) => {
			this.showFailure(failure);
			this.loading = false;
		});
		this.#opening = openPage({
			keepAnswer: 'always',
			before: [() => listen(SETTINGS_CHANGED_EVENT, () => this.reloadUnlessSaving())],
			onSnapshot: (snapshot) => (this.snapshot = snapshot),
		});
		this.#opening.opened.catch((failure) => this.showFailure(failure));
		return () => this.#opening?.close();
	}

	// A file-watch event or the window's focus: skipped while saves run, so a half-saved file
	// never replaces the patch under the editor; each save reloads on its own chain instead.
	reloadUnlessSaving(): void {
		if (this.savesInFlight === 0) this.reloadOverview().catch((failure) => this.showFailure(failure));
	}

	async reloadOverview(answer?: Promise<SettingsOverview>): Promise<void> {
		const overview = await (answer ?? invoke<SettingsOverview>('list_settings'));
		this.overview = overview;
		this.#lastListedProject = currentProject(overview, this.selection) ?? this.#lastListedProject;
		this.loading = false;
		if (!this.selection) this.#setSelection(firstSelection(overview));
		if (this.savesInFlight === 0) this.#endEditingRun();
	}

	// The reload after a command routine: its failure shows nothing and the previous overview stays.
	async reloadAfterCommand(): Promise<void> {
		await this.reloadOverview().catch(() => undefined);
	}

	selectPane(selection: PaneSelection): void {
		this.#setSelection(selection);
		this.quickFindOpen = false;
		if (this.savesInFlight === 0) this.#endEditingRun();
	}

	showFailure(failure: unknown): void {
		this.message = failureText(failure);
	}

	setupLook(setup: SetupEntry): ReturnType<typeof resolvePreviewLook> {
		return resolvePreviewLook(setup.index, this.shownDefaultsPatch, shownSetupPatch(setup, this.pending));
	}

	// Saving: one at a time, each followed by a reload.

	// `from` is the patch an edit made earlier (a paused name, a colour commit) was built on;
	// without it the patch is taken to be built on what the pane shows now.
	saveSetupPatch(configDir: string, patch: SettingsPatch, from?: SettingsPatch): Promise<void> {
		const save = this.#settleRun(setupPaneKey(configDir), patch, from);
		return this.queueSave(() => invoke('save_setup', { configDir, ...save }));
	}

	saveProjectPatch(projectDir: string, patch: SettingsPatch, from?: SettingsPatch): Promise<void> {
		const save = this.#settleRun(projectPaneKey(projectDir), patch, from);
		return this.queueSave(() => invoke('save_project', { projectDir, ...save }));
	}

	saveDefaultsPatch(patch: SettingsPatch, from?: SettingsPatch): Promise<void> {
		const save = this.#settleRun(GENERAL_PANE, patch, from);
		return this.queueSave(() => invoke('save_defaults', save));
	}

	queueSave(command: () => Promise<unknown>): Promise<void> {
		this.savesInFlight += 1;
		const step = this.saveChain.then(async () => {
			try {
				await command();
			} catch (failure) {
				this.showFailure(failure);
			}
			this.savesInFlight -= 1;
			try {
				await this.reloadOverview();
			} catch (failure) {
				this.showFailure(failure);
			}
		});
		this.saveChain = step;
		return step;
	}

	// The patch to send goes with the run's base. An edit built on an older patch brings only
	// its own change: a reload or another change that came during its wait is kept.
	#settleRun(pane: PaneKey, patch: SettingsPatch, from?: SettingsPatch): { patch: SettingsPatch; base: SettingsPatch } {
		const shown = this.pending?.pane === pane ? this.pending.patch : storedPatch(this.overview, pane);
		const next = from === undefined ? patch : rebased(patch, from, shown);
		if (this.editingRun?.pane !== pane) this.editingRun = { pane, base: storedPatch(this.overview, pane) };
		this.pending = { pane, patch: next };
		return { patch: next, base: this.editingRun.base };
	}

	#endEditingRun(): void {
		this.editingRun = undefined;
		this.pending = undefined;
	}

	#setSelection(selection: PaneSelection): void {
		this.selection = selection;
		this.#lastListedProject = currentProject(this.overview, selection);
		this.selectionCount += 1;
	}

	// Screens and app switches. Each command's failure shows as the message.

	async #send(command: string, args: Record<string, unknown> = {}): Promise<void> {
		try {
			await invoke(command, args);
		} catch (failure) {
			this.showFailure(failure);
		}
	}

	async assignDefaultScreen(key: string | null): Promise<void> {
		await this.#send('set_screen', { cleared: key === null, display: this.#displayOf(key) });
		await this.reloadAfterCommand();
	}

	async assignScreenFor(folder: string, key: string | null): Promise<void> {
		await this.#send('set_screen_for', { path: folder, cleared: key === null, display: this.#displayOf(key) });
		await this.reloadAfterCommand();
	}

	#displayOf(key: string | null) {
		if (key === null) return null;
		return this.overview.screens.find((screen) => screen.key === key)?.display ?? null;
	}

	async switchAutostart(enabled: boolean): Promise<void> {
		await this.#send('set_autostart', { enabled });
		await this.reloadAfterCommand();
	}

	async switchParanoid(enabled: boolean): Promise<void> {
		await this.#send('set_paranoid', { enabled });
		await this.reloadAfterCommand();
	}

	// The tray's items, where no tray shows.
	async switchGlimmetsHidden(hidden: boolean): Promise<void> {
		await this.#send('set_glimmets_hidden', { hidden });
		await this.reloadAfterCommand();
	}

	quitApp(): Promise<void> {
		return this.#send('quit_app');
	}

	// No reload: the window's focus, when the user comes back, reloads.
	openDiskAccess(): Promise<void> {
		return this.#send('open_disk_access_settings');
	}

	openDebugPanel(): Promise<void> {
		return this.#send('open_debug_panel');
	}
}
