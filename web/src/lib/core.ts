// The one module that talks to the core. In the app each web view carries a web channel with
// one object, "core": pages call commands through it and hear the core's events from it.
// Tests and the browser harness hand in a stand-in with useCore.
import type { Snapshot } from './types';

export const SNAPSHOT_EVENT = 'glimmets://snapshot';
export const DEV_APPEARANCE_EVENT = 'glimmets://dev-appearance';
export const SETTINGS_CHANGED_EVENT = 'settings-changed';

export type Unlisten = () => void;

export interface CoreEvent<T = unknown> {
	event: string;
	payload: T;
}

interface Signal<Handler> {
	connect(handler: Handler): void;
}

// The channel object as the shell publishes it. A reply that is not ok carries the
// command's error text as a JSON string.
export interface CoreObject {
	invoke(callId: string, command: string, argsJson: string): void;
	emit_event(name: string, payloadJson: string): void;
	reply: Signal<(callId: string, ok: boolean, payloadJson: string) => void>;
	event: Signal<(name: string, payloadJson: string) => void>;
}

interface Connection {
	invoke(command: string, args: Record<string, unknown> | undefined): Promise<unknown>;
	listen(name: string, handler: (event: CoreEvent) => void): Unlisten;
	emit(name: string, payload: unknown): void;
}

interface PendingCall {
	resolve(value: unknown): void;
	reject(reason: string): void;
}

// What a failure says: a command's failure is the core's own sentence, anything else its
// message or its text.
export function failureText(error: unknown): string {
	return error instanceof Error ? error.message : String(error);
}

function wire(core: CoreObject): Connection {
	let lastCallId = 0;
	const pending = new Map<string, PendingCall>();
	const handlers = new Map<string, Set<(event: CoreEvent) => void>>();

	core.reply.connect((callId, ok, payloadJson) => {
		const call = pending.get(callId);
		if (!call) return;
		pending.delete(callId);
		let payload: unknown;
		try {
			payload = JSON.parse(payloadJson);
		} catch (error) {
			call.reject(`the core's answer could not be read: ${failureText(error)}`);
			return;
		}
		if (ok) call.resolve(payload);
		else call.reject(typeof payload === 'string' ? payload : JSON.stringify(payload));
	});

	core.event.connect((name, payloadJson) => {
		const listeners = handlers.get(name);
		if (!listeners || listeners.size === 0) return;
		let payload: unknown;
		try {
			payload = JSON.parse(payloadJson);
		} catch (error) {
			console.error(`[glimmets] the event ${name} could not be read: ${failureText(error)}`);
			return;
		}
		// A copy, so that a listener removed by another one during this delivery still hears it,
		// and one failing listener does not keep the event from the rest.
		for (const handler of [...listeners]) {
			try {
				handler({ event: name, payload });
			} catch (error) {
				console.error(`[glimmets] a listener of ${name} failed:`, error);
			}
		}
	});

	return {
		invoke(command, args) {
			return new Promise((resolve, reject) => {
				let argsJson: string;
				try {
					argsJson = JSON.stringify(args ?? {});
				} catch (error) {
					reject(`the arguments of ${command} could not be sent: ${failureText(error)}`);
					return;
				}
				const callId = String(++lastCallId);
				pending.set(callId, { resolve, reject });
				core.invoke(callId, command, argsJson);
			});
		},
		listen(name, handler) {
			let listeners = handlers.get(name);
			if (!listeners) handlers.set(name, (listeners = new Set()));
			// Each registration is its own entry, so the same function registered twice is removed once.
			const entry = (event: CoreEvent) => handler(event);
			listeners.add(entry);
			return () => listeners.delete(entry);
		},
		emit(name, payload) {
			core.emit_event(name, JSON.stringify(payload ?? null));
		},
	};
}

interface ChannelConstructor {
	new (transport: unknown, ready: (channel: { objects: Record<string, unknown> }) => void): unknown;
}

// The shell serves its channel library at /qwebchannel.js and the entry document loads it first.
function connectShell(): Promise<CoreObject> {
	return new Promise((resolve, reject) => {
		const scope = globalThis as { qt?: { webChannelTransport?: unknown }; QWebChannel?: ChannelConstructor };
		const transport = scope.qt?.webChannelTransport;
		const Channel = scope.QWebChannel;
		if (!transport || typeof Channel !== 'function') {
			reject('the core connection is not available: this page is not shown by the Glimmmets app');
			return;
		}
		new Channel(transport, (channel) => {
			const core = channel.objects.core as CoreObject | undefined;
			if (core) resolve(core);
			else reject('the core connection is not available: the web channel has no core object');
		});
	});
}

let current: Promise<Connection> | undefined;

function connection(): Promise<Connection> {
	current ??= connectShell().then(wire);
	return current;
}

// Opens the channel ahead of the first command, so that its set-up overlaps the page's loading.
// A failure reaches the page with its first command.
export function connectCore(): void {
	connection().catch(() => undefined);
}

// Replaces the shell's channel object, for tests and mock cores.
export function useCore(core: CoreObject | Promise<CoreObject>): void {
	current = Promise.resolve(core).then(wire);
}

// Calls a command with one object of camelCase arguments (none: an empty object). Completes
// with the command's JSON result or fails with its error text; never retried.
export async function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
	return (await connection()).invoke(command, args) as Promise<T>;
}

// The channel hands each web view what is addressed to its window or to every window, so one
// kind of listener serves both the page's own window and app-wide events.
export async function listen<T = unknown>(name: string, handler: (event: CoreEvent<T>) => void): Promise<Unlisten> {
	return (await connection()).listen(name, handler as (event: CoreEvent) => void);
}

// Sends an event with a JSON payload to every window.
export async function emit(name: string, payload: unknown): Promise<void> {
	(await connection()).emit(name, payload);
}

// The one way a page receives snapshots: the handler gets each snapshot itself.
export function subscribeSnapshots(handler: (snapshot: Snapshot) => void): Promise<Unlisten> {
	return listen<Snapshot>(SNAPSHOT_EVENT, (event) => handler(event.payload));
}

// One entry of a native menu: an item answers its id when chosen; a separator is a line.
export type NativeMenuItem = { id: string; text: string; enabled: boolean } | { separator: true };

// Pops a native menu up at the pointer in this window; completes when it closes with the
// chosen item's id, or null when none was chosen.
export function popupMenu(items: readonly NativeMenuItem[]): Promise<string | null> {
	return invoke<string | null>('shell:popup_menu', { items });
}
