// What the settings page does with setups: connecting their hooks and speech, adding a folder
// and removing a setup. Each routine sends its command, leaves one message and reloads.
import { isolate } from '$lib/bidi';
import { failureText } from '$lib/core';
import type { AgentKind, ConnectionStatus, SettingsOverview, SetupEntry } from '$lib/types';
import type { PaneSelection } from './panes';

export const AGENT_NAMES: Readonly<Record<AgentKind, string>> = {
	'claude-code': 'Claude',
	codex: 'Codex',
	gemini: 'Gemini',
};

export function agentName(agent: AgentKind | undefined): string {
	return AGENT_NAMES[agent ?? 'claude-code'] ?? AGENT_NAMES['claude-code'];
}

export function statusText(status: string): string {
	if (status === 'connected') return 'Connected';
	if (status === 'needsRepair') return 'Needs repair';
	return 'Not connected';
}

export function speechIsOn(status: ConnectionStatus | string): boolean {
	return status === 'connected' || status === 'needsRepair';
}

export function removeResultText(speechFailure: string | null): string {
	return speechFailure === null ? 'Hooks and speech removed.' : `Hooks removed, but speech could not be disconnected: ${speechFailure}`;
}

export function plural(count: number, word: string): string {
	return `${count} ${word}${count === 1 ? '' : 's'}`;
}

// What the routines need of the page. The page keeps the state; the routines only ask.
export interface SettingsHost {
	invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
	// The overview as it stands at the moment of asking.
	overview(): SettingsOverview;
	setMessage(text: string): void;
	// Fails with list_settings' failure text.
	reloadOverview(): Promise<void>;
	selectPane(selection: PaneSelection): void;
	setSpeechBusy(configDir: string, busy: boolean): void;
	setRemoving(configDir: string, busy: boolean): void;
}

export interface SetupRoutines {
	switchHooks(configDir: string, connect: boolean): Promise<void>;
	switchSpeech(configDir: string, wanted: boolean): Promise<string | null>;
	addSetupFolder(path: string): Promise<boolean>;
	removeSetupFully(configDir: string): Promise<void>;
}

export function setupRoutines(host: SettingsHost): SetupRoutines {
	const setupOf = (configDir: string) => host.overview().setups.find((setup) => setup.configDir === configDir);
	const agentOf = (configDir: string) => agentName(setupOf(configDir)?.agent);
	// After a command the reload's failure shows nothing: the previous overview simply stays.
	const reloadAfterCommand = () => host.reloadOverview().catch(() => undefined);

	async function switchSpeech(configDir: string, wanted: boolean): Promise<string | null> {
		host.setSpeechBusy(configDir, true);
		host.setMessage(wanted ? 'Connecting speech…' : 'Disconnecting speech…');
		let failure: string | null = null;
		try {
			await host.invoke('connect_speech', { configDir, wanted });
			host.setMessage(wanted ? `Speech connected. New ${agentOf(configDir)} sessions can talk through their glimmet.` : 'Speech disconnected.');
		} catch (error) {
			failure = failureText(error);
			host.setMessage(failure);
		}
		host.setSpeechBusy(configDir, false);
		await reloadAfterCommand();
		return failure;
	}

	async function switchHooks(configDir: string, connect: boolean): Promise<void> {
		try {
			await host.invoke(connect ? 'connect_setup' : 'disconnect_setup', { configDir });
		} catch (error) {
			host.setMessage(failureText(error));
			await reloadAfterCommand();
			return;
		}
		host.setMessage(connect ? `Hooks installed. New ${agentOf(configDir)} sessions will show a glimmet.` : 'Hooks removed.');
		const setup = setupOf(configDir);
		if (!connect && setup && speechIsOn(setup.speechStatus)) {
			host.setMessage(removeResultText(await switchSpeech(configDir, false)));
		}
		await reloadAfterCommand();
	}

	async function addSetupFolder(path: string): Promise<boolean> {
		try {
			const added = await host.invoke('add_folder', { path });
			await host.reloadOverview();
			if (host.overview().setups.some((setup) => setup.configDir === added)) {
				host.selectPane({ kind: 'setup', configDir: added as string, tab: 'appearance' });
				host.setMessage('Setup added. Connect its hooks to see its sessions.');
			}
			return true;
		} catch (error) {
			host.setMessage(failureText(error));
			return false;
		}
	}

	// A removal up to its end; however it stops, the caller then clears the mark and reloads.
	async function takeSetupAway(configDir: string, setup: SetupEntry): Promise<void> {
		// A speech server left connected would outlive the setup, so its failure stops the removal.
		if (speechIsOn(setup.speechStatus) && (await switchSpeech(configDir, false)) !== null) return;
		try {
			if (setup.status !== 'notConnected') await host.invoke('disconnect_setup', { configDir });
			await host.invoke('remove_setup', { configDir });
		} catch (error) {
			host.setMessage(failureText(error));
			return;
		}
		host.setMessage(`${isolate(setup.profile)} removed. Its files are untouched; add the folder again to bring it back.`);
		const next = host.overview().setups.find((other) => other.configDir !== configDir);
		host.selectPane(next ? { kind: 'setup', configDir: next.configDir, tab: 'appearance' } : { kind: 'general' });
	}

	async function removeSetupFully(configDir: string): Promise<void> {
		const setup = setupOf(configDir);
		if (!setup) return;
		host.setRemoving(configDir, true);
		await takeSetupAway(configDir, setup);
		host.setRemoving(configDir, false);
		await reloadAfterCommand();
	}

	return { switchHooks, switchSpeech, addSetupFolder, removeSetupFully };
}
