import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CoreObject } from './core';

type CoreModule = typeof import('./core');

// A channel object whose replies and events the test sends by hand.
function rawCore() {
	const sent: { callId: string; command: string; argsJson: string }[] = [];
	const emitted: { name: string; payloadJson: string }[] = [];
	let reply: (callId: string, ok: boolean, payloadJson: string) => void = () => {};
	let event: (name: string, payloadJson: string) => void = () => {};
	const object: CoreObject = {
		invoke: (callId, command, argsJson) => void sent.push({ callId, command, argsJson }),
		emit_event: (name, payloadJson) => void emitted.push({ name, payloadJson }),
		reply: { connect: (handler) => void (reply = handler) },
		event: { connect: (handler) => void (event = handler) },
	};
	return { object, sent, emitted, reply: (...a: Parameters<typeof reply>) => reply(...a), event: (...a: Parameters<typeof event>) => event(...a) };
}

// Each test gets the module afresh, so the connection it makes is its own.
let core: CoreModule;
beforeEach(async () => {
	vi.resetModules();
	core = await import('./core');
});
afterEach(() => {
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('calling a command', () => {
	it('sends the arguments as JSON and answers each call by its id, in any order', async () => {
		const raw = rawCore();
		core.useCore(raw.object);
		const first = core.invoke('save_setup', { configDir: '/home/u/.claude', patch: { size: 'large' } });
		const second = core.invoke('get_snapshot');
		await settle();
		expect(raw.sent.map((call) => [call.command, JSON.parse(call.argsJson)])).toEqual([
			['save_setup', { configDir: '/home/u/.claude', patch: { size: 'large' } }],
			['get_snapshot', {}],
		]);
		expect(new Set(raw.sent.map((call) => call.callId)).size).toBe(2);
		raw.reply(raw.sent[1].callId, true, '{"glimmets":[]}');
		raw.reply(raw.sent[0].callId, true, 'null');
		await expect(second).resolves.toEqual({ glimmets: [] });
		await expect(first).resolves.toBeNull();
	});

	it.each([
		['an error text, verbatim', false, JSON.stringify('Command answer_ask not allowed by ACL'), 'Command answer_ask not allowed by ACL'],
		['an answer that is not JSON', true, '{"glimmets":', /^the core's answer could not be read: /],
		['a failure that is not a text, as its JSON', false, '{"code":3}', '{"code":3}'],
	])('fails with %s', async (_case, ok, payloadJson, expected) => {
		const raw = rawCore();
		core.useCore(raw.object);
		const call = core.invoke('answer_ask', { askId: 4, reply: { decision: 'allow' } });
		await settle();
		raw.reply(raw.sent[0].callId, ok, payloadJson);
		const failure = await call.then(
			() => expect.fail('the call should fail'),
			(reason: unknown) => reason,
		);
		expect(typeof failure).toBe('string');
		if (typeof expected === 'string') expect(failure).toBe(expected);
		else expect(failure).toMatch(expected);
	});

	it('ignores replies to calls it did not make', async () => {
		const raw = rawCore();
		core.useCore(raw.object);
		const call = core.invoke('shelf_room');
		await settle();
		raw.reply('no-such-call', true, '1');
		raw.reply(raw.sent[0].callId, true, '240');
		await expect(call).resolves.toBe(240);
	});

	it('fails without sending when the arguments cannot be written as JSON', async () => {
		const raw = rawCore();
		core.useCore(raw.object);
		await expect(core.invoke('answer_ask', { askId: 1n })).rejects.toMatch(/^the arguments of answer_ask could not be sent: /);
		expect(raw.sent).toEqual([]);
	});
});

describe('events', () => {
	it('hands each listener of that name the event record, until it is removed', async () => {
		const raw = rawCore();
		core.useCore(raw.object);
		const heard: unknown[] = [];
		const unlisten = await core.listen('settings-changed', (event) => heard.push(event));
		await core.listen(core.DEV_APPEARANCE_EVENT, () => heard.push('wrong listener'));
		raw.event('settings-changed', 'null');
		unlisten();
		unlisten();
		raw.event('settings-changed', 'null');
		expect(heard).toEqual([{ event: 'settings-changed', payload: null }]);
	});

	it('subscribeSnapshots hands over the snapshot itself', async () => {
		const raw = rawCore();
		core.useCore(raw.object);
		const snapshots: unknown[] = [];
		await core.subscribeSnapshots((snapshot) => snapshots.push(snapshot));
		raw.event('glimmets://snapshot', '{"glimmets":[{"sessionId":"a"}]}');
		raw.event('glimmets://snapshot', '{"glimmets":[]}');
		expect(snapshots).toEqual([{ glimmets: [{ sessionId: 'a' }] }, { glimmets: [] }]);
	});

	it('keeps delivering when a listener throws or a payload is unreadable', async () => {
		const raw = rawCore();
		core.useCore(raw.object);
		const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
		const heard: unknown[] = [];
		await core.listen('x', () => {
			throw new Error('listener broke');
		});
		await core.listen('x', (event) => heard.push(event.payload));
		raw.event('x', '{broken');
		raw.event('x', '7');
		expect(heard).toEqual([7]);
		expect(errors.mock.calls.map((call) => String(call[0]))).toEqual([
			expect.stringMatching(/^\[glimmets\] the event x could not be read: /),
			'[glimmets] a listener of x failed:',
		]);
	});

	it('emits to the core with the payload as JSON', async () => {
		const raw = rawCore();
		core.useCore(raw.object);
		await core.emit(core.DEV_APPEARANCE_EVENT, { configDir: '/c', patch: { colors: {} } });
		await core.emit('ping', undefined);
		expect(raw.emitted).toEqual([
			{ name: 'glimmets://dev-appearance', payloadJson: '{"configDir":"/c","patch":{"colors":{}}}' },
			{ name: 'ping', payloadJson: 'null' },
		]);
	});
});

describe("the shell's channel", () => {
	it('connects through the web channel once, opened ahead of the first call, and uses its core object', async () => {
		const raw = rawCore();
		const transports: unknown[] = [];
		vi.stubGlobal('qt', { webChannelTransport: 'transport' });
		vi.stubGlobal(
			'QWebChannel',
			class {
				constructor(transport: unknown, ready: (channel: { objects: Record<string, unknown> }) => void) {
					transports.push(transport);
					setTimeout(() => ready({ objects: { core: raw.object } }), 0);
				}
			},
		);
		core.connectCore();
		const call = core.invoke('get_snapshot');
		await core.listen('settings-changed', () => {});
		await settle();
		expect(transports).toEqual(['transport']);
		raw.reply(raw.sent[0].callId, true, '{"glimmets":[]}');
		await expect(call).resolves.toEqual({ glimmets: [] });
	});

	it.each([
		['no web channel', undefined, /this page is not shown by the Glimmmets app/],
		['a channel without a core object', {}, /the web channel has no core object/],
	])('fails every call with a clear text given %s, also when opened ahead', async (_case, objects, expected) => {
		if (objects) {
			vi.stubGlobal('qt', { webChannelTransport: {} });
			vi.stubGlobal(
				'QWebChannel',
				class {
					constructor(_transport: unknown, ready: (channel: { objects: Record<string, unknown> }) => void) {
						ready({ objects: objects ?? {} });
					}
				},
			);
		}
		core.connectCore();
		await settle();
		await expect(core.invoke('get_snapshot')).rejects.toMatch(expected);
		await expect(core.subscribeSnapshots(() => {})).rejects.toMatch(expected);
	});
});
