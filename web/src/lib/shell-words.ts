// The words of a shell command line as the shell reads them, so that a command can be drawn
// word by word in the order it runs. Unquoted blanks part words; the control and redirection
// operators are words of their own; a quoted phrase stays inside its word; a backslash keeps
// the next character in its word (outside quotes and inside double quotes, as the shell reads
// it); an unclosed quote runs to the end. Positions count code points.

export interface ShellWord {
	start: number;
	end: number;
}

// The shell's blanks; other white space is part of a word to it.
const BLANKS = new Set([' ', '\t', '\n']);
const OPERATOR_PAIRS = new Set(['&&', '||']);
const OPERATORS = new Set([';', '&', '|', '(', ')', '<', '>']);

export function shellWords(command: string): ShellWord[] {
	const chars = [...command];
	const words: ShellWord[] = [];
	let start = -1;
	let quote: string | undefined;
	const endWord = (end: number) => {
		if (start >= 0) words.push({ start, end });
		start = -1;
	};
	for (let at = 0; at < chars.length; at += 1) {
		const char = chars[at];
		if (quote !== undefined) {
			if (char === quote) quote = undefined;
			else if (char === '\\' && quote === '"') at += 1;
			continue;
		}
		if (BLANKS.has(char)) {
			endWord(at);
			continue;
		}
		if (OPERATORS.has(char)) {
			endWord(at);
			const length = OPERATOR_PAIRS.has(char + chars[at + 1]) ? 2 : 1;
			words.push({ start: at, end: at + length });
			at += length - 1;
			continue;
		}
		if (start < 0) start = at;
		if (char === '\\') at += 1;
		else if (char === '"' || char === "'") quote = char;
	}
	endWord(chars.length);
	return words;
}
