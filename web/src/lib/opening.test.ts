import { beforeEach, describe, expect, it } from 'vitest';
import { SNAPSHOT_EVENT, useCore, type Unlisten } from './core';
import { createMockCore, type MockCore } from './mock-core';
import { openPage, type Registration } from './opening';
import type { Snapshot } from './types';
import { glimmetView } from './view-fixtures';

const settle = () => new Promise((resolve) => setTimeout(resolve, 5));
const snapshotOf = (...ids: string[]): Snapshot => ({ glimmets: ids.map((sessionId) => glimmetView({ sessionId })) });

let mock: MockCore;
let answer: Snapshot;
beforeEach(() => {
	answer = snapshotOf('from-answer');
	mock = createMockCore({ label: 'overlay-0', commands: { get_snapshot: () => answer } });
	useCore(mock.object);
});

describe('the first snapshot', () => {
	it.each([
		['unless-heard', [['from-event']]],
		['always', [['from-event'], ['from-answer']]],
	] as const)('with %s, an event that comes before the answer leaves %j', async (keepAnswer, expected) => {
		const shown: string[][] = [];
		mock.hold();
		const page = openPage({ keepAnswer, onSnapshot: (s) => shown.push(s.glimmets.map((g) => g.sessionId)) });
		await settle();
		expect(mock.calls.map((call) => call.command)).toEqual(['get_snapshot']);
		mock.send(SNAPSHOT_EVENT, snapshotOf('from-event'));
		await settle();
		mock.release();
		await page.opened;
		expect(shown).toEqual(expected);
	});

	it('takes the answer when no event came, and each later snapshot replaces it whole', async () => {
		let shown: Snapshot | undefined;
		const page = openPage({ keepAnswer: 'unless-heard', onSnapshot: (s) => (shown = s) });
		await page.opened;
		expect(shown).toEqual(snapshotOf('from-answer'));
		mock.send(SNAPSHOT_EVENT, snapshotOf());
		await settle();
		expect(shown).toEqual(snapshotOf());
	});

	it('fails the opening with the error text when get_snapshot fails', async () => {
		mock = createMockCore({ label: 'overlay-0', commands: { get_snapshot: () => { throw new Error('sessions lock was poisoned'); } } });
		useCore(mock.object);
		await expect(openPage({ keepAnswer: 'unless-heard', onSnapshot: () => {} }).opened).rejects.toBe('sessions lock was poisoned');
	});
});

describe('listeners', () => {
	// A registration that completes when the test says so, recording what happened to it.
	function deferred(name: string, log: string[]) {
		let complete: () => void = () => {};
		const register: Registration = () =>
			new Promise<Unlisten>((resolve) => {
				log.push(`register ${name}`);
				complete = () => resolve(() => log.push(`remove ${name}`));
			});
		return { register, complete: () => complete() };
	}

	it('registers before, snapshot and after listeners one at a time, then asks for the snapshot', async () => {
		const log: string[] = [];
		const first = deferred('settings-changed', log);
		const last = deferred('dev-appearance', log);
		const page = openPage({ keepAnswer: 'always', onSnapshot: (s) => log.push(`snapshot ${s.glimmets[0]?.sessionId}`), before: [first.register], after: [last.register] });
		await settle();
		mock.send(SNAPSHOT_EVENT, snapshotOf('too-early'));
		await settle();
		expect(log).toEqual(['register settings-changed']);
		first.complete();
		await settle();
		mock.send(SNAPSHOT_EVENT, snapshotOf('between'));
		await settle();
		expect(log).toEqual(['register settings-changed', 'register dev-appearance', 'snapshot between']);
		expect(mock.calls).toEqual([]);
		last.complete();
		await page.opened;
		expect(log.slice(3)).toEqual(['snapshot from-answer']);
		page.close();
		mock.send(SNAPSHOT_EVENT, snapshotOf('after-close'));
		await settle();
		expect(log.slice(4)).toEqual(['remove settings-changed', 'remove dev-appearance']);
	});

	it('removes a listener whose registration completes after the page closed, and asks nothing', async () => {
		const log: string[] = [];
		const slow = deferred('settings-changed', log);
		const page = openPage({ keepAnswer: 'always', onSnapshot: () => log.push('snapshot'), before: [slow.register] });
		await settle();
		page.close();
		slow.complete();
		await page.opened;
		mock.send(SNAPSHOT_EVENT, snapshotOf('late'));
		await settle();
		expect(log).toEqual(['register settings-changed', 'remove settings-changed']);
		expect(mock.calls).toEqual([]);
	});

	it('drops the answer that arrives after the page closed', async () => {
		const shown: Snapshot[] = [];
		mock.hold();
		const page = openPage({ keepAnswer: 'unless-heard', onSnapshot: (s) => shown.push(s) });
		await settle();
		page.close();
		mock.release();
		await page.opened;
		expect(shown).toEqual([]);
	});
});
