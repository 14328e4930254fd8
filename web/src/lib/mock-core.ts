// A stand-in for the shell's channel object, for tests: it admits commands by window label
// like the core does, runs bodies given by the test, records calls and sends events.
import { failureText, type CoreObject } from './core';
import { COMMANDS, SHELL_OPERATIONS, mayCall } from './permissions';

export type CommandBody = (args: Record<string, unknown>) => unknown;

export interface MockCoreOptions {
	// The label of the window whose channel this is.
	label: string;
	// Command bodies by name. An admitted command without a body is unknown to the mock.
	commands?: Record<string, CommandBody>;
}

export interface MockCore {
	object: CoreObject;
	// Every call that reached the mock, refused ones included, in order.
	calls: { command: string; args: unknown }[];
	// Events the page sent.
	emitted: { name: string; payload: unknown }[];
	// Sends an event from the core to this window.
	send(name: string, payload: unknown): void;
	// Keeps replies back until release, which sends them in order.
	hold(): void;
	release(): void;
}

export function createMockCore(options: MockCoreOptions): MockCore {
	const replyHandlers: ((callId: string, ok: boolean, payloadJson: string) => void)[] = [];
	const eventHandlers: ((name: string, payloadJson: string) => void)[] = [];
	const calls: MockCore['calls'] = [];
	const emitted: MockCore['emitted'] = [];
	let held: (() => void)[] | undefined;

	// Like the real channel, answers and events arrive later, never inside the call.
	const later = (deliver: () => void) => {
		if (held) held.push(deliver);
		else setTimeout(deliver, 0);
	};
	const reply = (callId: string, ok: boolean, payload: unknown) =>
		later(() => replyHandlers.forEach((handler) => handler(callId, ok, JSON.stringify(payload ?? null))));
	const send = (name: string, payload: unknown) =>
		setTimeout(() => eventHandlers.forEach((handler) => handler(name, JSON.stringify(payload ?? null))), 0);

	async function run(callId: string, command: string, args: Record<string, unknown>) {
		// Commands go by their name; the shell's own operations by "shell:" and theirs. Both
		// are granted in the one table; emit_event is never invoked.
		const shell = command.startsWith('shell:') ? command.slice('shell:'.length) : undefined;
		const known =
			shell === undefined
				? (COMMANDS as readonly string[]).includes(command)
				: shell !== 'emit_event' && (SHELL_OPERATIONS as readonly string[]).includes(shell);
		if (!known || !mayCall(shell ?? command, options.label)) return reply(callId, false, `Command ${command} not allowed by ACL`);
		const body = options.commands?.[command];
		if (!body) return reply(callId, false, `Command ${command} not found`);
		try {
			reply(callId, true, await body(args));
		} catch (error) {
			reply(callId, false, failureText(error));
		}
	}

	return {
		object: {
			invoke(callId, command, argsJson) {
				const args = JSON.parse(argsJson) as Record<string, unknown>;
				calls.push({ command, args });
				void run(callId, command, args);
			},
			emit_event(name, payloadJson) {
				if (!mayCall('emit_event', options.label)) throw new Error(`emit_event not allowed by ACL for ${options.label}`);
				const payload: unknown = JSON.parse(payloadJson);
				emitted.push({ name, payload });
				send(name, payload);
			},
			reply: { connect: (handler) => void replyHandlers.push(handler) },
			event: { connect: (handler) => void eventHandlers.push(handler) },
		},
		calls,
		emitted,
		send,
		hold() {
			held ??= [];
		},
		release() {
			const waiting = held ?? [];
			held = undefined;
			waiting.forEach((deliver) => deliver());
		},
	};
}
