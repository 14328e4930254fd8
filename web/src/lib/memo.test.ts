import { describe, expect, it } from 'vitest';
import { createMemo, ENTRY_CHARS, identityOf, type Memo } from './memo';

describe('createMemo', () => {
	// Which of `keys` the memo had to work out again, in order.
	const remade = (memo: Memo<string>, keys: string[]) => {
		const made: string[] = [];
		for (const key of keys) memo.get(key, () => (made.push(key), key));
		return made;
	};

	it('works an answer out once per key and answers the same one again', () => {
		const memo = createMemo<{ key: string }>(1000);
		const first = memo.get('a', () => ({ key: 'a' }));
		expect(memo.get('a', () => ({ key: 'other' }))).toBe(first);
		expect(memo.get('b', () => ({ key: 'b' }))).toEqual({ key: 'b' });
	});

	it('keeps at most its size, forgetting the answers used longest ago', () => {
		const size = 3 * (1 + ENTRY_CHARS);
		const memo = createMemo<string>(size);
		expect(remade(memo, ['a', 'b', 'c', 'a', 'd'])).toEqual(['a', 'b', 'c', 'd']);
		// "a" was used again after "b", so "b" went when "d" came.
		expect(remade(memo, ['a', 'c', 'd', 'b'])).toEqual(['b']);
		expect(remade(memo, Array.from({ length: 10_000 }, (_, i) => `text ${i}`))).toHaveLength(10_000);
		expect(memo.used).toBeLessThanOrEqual(size);
	});

	it('counts a long key as the room it takes, and keeps none longer than itself', () => {
		const memo = createMemo<string>(1000);
		// Room for it and one short key besides.
		const long = 'x'.repeat(1000 - 2 * ENTRY_CHARS - 1);
		expect(remade(memo, ['a', 'b', long])).toEqual(['a', 'b', long]);
		expect(remade(memo, ['b', long, 'a'])).toEqual(['a']);
		const longer = 'y'.repeat(1000);
		expect(remade(memo, [longer, longer])).toEqual([longer, longer]);
		expect(memo.used).toBe(0);
	});
});

describe('identityOf', () => {
	it('gives an object the same number every time and two objects two numbers', () => {
		const one = () => 1;
		const other = () => 1;
		expect(identityOf(one)).toBe(identityOf(one));
		expect(identityOf(one)).not.toBe(identityOf(other));
	});
});
