// How every page opens: listeners first, one after the other, then the current snapshot.
import { invoke, subscribeSnapshots, type Unlisten } from './core';
import type { Snapshot } from './types';

export type Registration = () => Promise<Unlisten>;

export interface OpeningOptions {
	// Called with each snapshot the page should now show; each one replaces the last whole.
	onSnapshot(snapshot: Snapshot): void;
	// "unless-heard": the get_snapshot answer is dropped when a snapshot event came first, so an
	// older answer never replaces a newer event. "always": the answer is taken whenever it comes.
	keepAnswer: 'unless-heard' | 'always';
	// Listeners registered before and after the snapshot listener, in this order.
	before?: Registration[];
	after?: Registration[];
}

export interface OpenPage {
	// Settles once the page has asked for its first snapshot; fails with what went wrong.
	opened: Promise<void>;
	// For unmount: removes every listener, including those whose registration is still under way.
	close(): void;
}

export function openPage(options: OpeningOptions): OpenPage {
	let closed = false;
	let heard = false;
	const kept: Unlisten[] = [];

	const snapshotListener: Registration = () =>
		subscribeSnapshots((snapshot) => {
			heard = true;
			options.onSnapshot(snapshot);
		});

	const opened = (async () => {
		for (const register of [...(options.before ?? []), snapshotListener, ...(options.after ?? [])]) {
			const remove = await register();
			if (closed) {
				remove();
				return;
			}
			kept.push(remove);
		}
		const snapshot = await invoke<Snapshot>('get_snapshot');
		if (options.keepAnswer === 'always' || (!closed && !heard)) options.onSnapshot(snapshot);
	})();

	return {
		opened,
		close() {
			closed = true;
			for (const remove of kept.splice(0)) remove();
		},
	};
}
