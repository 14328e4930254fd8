import { describe, expect, it } from 'vitest';
import { shellWords } from './shell-words';

const words = (command: string) => {
	const chars = [...command];
	return shellWords(command).map(({ start, end }) => chars.slice(start, end).join(''));
};

describe('shellWords', () => {
	it.each([
		['cp אבג דהו', ['cp', 'אבג', 'דהו']],
		['  mv\tملف   10\n20 ', ['mv', 'ملف', '10', '20']],
		['', []],
		// Operators stand alone, with or without blanks around them.
		['a&&b||c;d&e|f', ['a', '&&', 'b', '||', 'c', ';', 'd', '&', 'e', '|', 'f']],
		['(cd x)>out<in', ['(', 'cd', 'x', ')', '>', 'out', '<', 'in']],
		['2>&1 ;;', ['2', '>', '&', '1', ';', ';']],
		// Quotes keep blanks and operators inside the word they are part of.
		['echo "שלום עולם" דהו', ['echo', '"שלום עולם"', 'דהו']],
		["x'a b'\"c;d\"e f", ["x'a b'\"c;d\"e", 'f']],
		["echo 'a \\' b", ['echo', "'a \\'", 'b']],
		['echo "a \\" b" c', ['echo', '"a \\" b"', 'c']],
		// A backslash keeps the next character, blank, operator or quote, in its word.
		['a\\ b\\;c \\"d e', ['a\\ b\\;c', '\\"d', 'e']],
		['a\\', ['a\\']],
		// An unclosed quote runs to the end.
		['rm "אבג דהו; ls', ['rm', '"אבג דהו; ls']],
		// Other white space is part of a word to the shell.
		['cp א\u00a0ב ג', ['cp', 'א\u00a0ב', 'ג']],
	])('%j reads as %j', (command, expected) => {
		expect(words(command)).toEqual(expected);
	});

	it('counts positions in code points', () => {
		expect(shellWords('😀 a')).toEqual([
			{ start: 0, end: 1 },
			{ start: 2, end: 3 },
		]);
	});
});
