// Answers worked out once per input and kept in a memo of bounded size: past its size the memo
// forgets the answers used longest ago, so the texts that come and go all day never make it
// grow. Keys hold the texts answered for, so the size counts the characters of the keys: a long
// text takes the room of many short ones, and one longer than the whole memo is not kept.

// What an entry takes beyond its key, in characters, so that many short keys are bounded too.
export const ENTRY_CHARS = 64;

export interface Memo<V> {
	// The answer kept for `key`, or the one `make` works out, kept from then on.
	get(key: string, make: () => V): V;
	// The characters the kept entries take.
	readonly used: number;
}

export function createMemo<V>(size: number): Memo<V> {
	// A map iterates in the order its keys were set: an answer used again is set again, so the
	// first key is always the one used longest ago.
	const kept = new Map<string, V>();
	let used = 0;
	const cost = (key: string) => key.length + ENTRY_CHARS;
	return {
		get(key, make) {
			if (kept.has(key)) {
				const value = kept.get(key) as V;
				kept.delete(key);
				kept.set(key, value);
				return value;
			}
			const value = make();
			kept.set(key, value);
			used += cost(key);
			for (const oldest of kept.keys()) {
				if (used <= size) break;
				kept.delete(oldest);
				used -= cost(oldest);
			}
			return value;
		},
		get used() {
			return used;
		},
	};
}

const ids = new WeakMap<object, number>();
let lastId = 0;

// A number that stands for an object (a function, say) in a memo's keys: the same object always
// has the same one, two objects never share one, and the object is not kept alive by it.
export function identityOf(value: object): number {
	let id = ids.get(value);
	if (id === undefined) {
		lastId += 1;
		id = lastId;
		ids.set(value, id);
	}
	return id;
}
