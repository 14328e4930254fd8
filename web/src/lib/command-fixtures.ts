// Shell commands holding syntax of every kind, for the tests that check that a command's words
// are drawn in the order they run: with each, the words the shell receives from it (its
// arguments and the files it redirects to) as they stand in the text, one after the other, each
// word of a brace expansion on its own. Written by hand, so no splitter stands behind them.
export const COMMAND_WORDS: [command: string, words: string[]][] = [
	['cat <<EOF\nit\'s done\nEOF\nmv אבג דהו', ['cat', 'mv', 'אבג', 'דהו']],
	["cat <<'EOF' > הערה\nשלום, it's עולם\nEOF\ncp אבג דהו", ['cat', 'הערה', 'cp', 'אבג', 'דהו']],
	["echo hi # don't\nmv אבג דהו", ['echo', 'hi', 'mv', 'אבג', 'דהו']],
	['mv "$(echo "it\'s")" אבג דהו', ['mv', "it's", 'אבג', 'דהו']],
	['mv "`echo "it\'s"`" אבג דהו', ['mv', "it's", 'אבג', 'דהו']],
	["mv $'\\'' אבג דהו", ['mv', "$'\\''", 'אבג', 'דהו']],
	["mv $'it\\'s' אבג דהו", ['mv', "$'it\\'s'", 'אבג', 'דהו']],
	['cp {אבג,דהו} x', ['cp', 'אבג', 'דהו', 'x']],
	['cp ./{אבג,דהו}/ ותז', ['cp', 'אבג', 'דהו', 'ותז']],
	['[[ -f אבג && ! -e דהו ]] && mv אבג דהו', ['-f', 'אבג', '-e', 'דהו', 'mv', 'אבג', 'דהו']],
	['case "$f" in אבג|דהו) rm ותז זחט ;; esac', ['case', '$f', 'in', 'אבג', 'דהו', 'rm', 'ותז', 'זחט', 'esac']],
	['cp אבג "דהו$((1 + 2))" ותז', ['cp', 'אבג', 'דהו$((1 + 2))', 'ותז']],
	['diff <(sort אבג) <(sort דהו) > ותז', ['diff', 'sort', 'אבג', 'sort', 'דהו', 'ותז']],
	['mv אבג \\\n  דהו \\\n  ותז', ['mv', 'אבג', 'דהו', 'ותז']],
	['cp אב\\\nג דהו', ['cp', 'אב\\\nג', 'דהו']],
	// Commands drawn in the order they run before any of the syntax above was.
	['cp אבג דהו', ['cp', 'אבג', 'דהו']],
	['mv ملف 10 20', ['mv', 'ملف', '10', '20']],
	['cp אבג 1 2 דהו', ['cp', 'אבג', '1', '2', 'דהו']],
	['kill -9 שלום 1234 1', ['kill', '-9', 'שלום', '1234', '1']],
	['mv קובץ -- יעד', ['mv', 'קובץ', '--', 'יעד']],
	['rm -rf ./אבג ./דהו', ['rm', '-rf', './אבג', './דהו']],
	['echo "שלום עולם" דהו', ['echo', 'שלום עולם', 'דהו']],
	['mv ملف ١٠ ٢٠', ['mv', 'ملف', '١٠', '٢٠']],
	['cat אבג|grep דהו>ותז', ['cat', 'אבג', 'grep', 'דהו', 'ותז']],
	// Long enough to wrap in every box.
	[
		'cp ./מסמכים/דוח.pdf ./גיבוי && mv ./גיבוי ./ארכיון 2024 ; rm -rf ./זמני ./אבג ./דהו "קובץ ישן" ملف ١٠ ٢٠ && echo סוף',
		['cp', './מסמכים/דוח.pdf', './גיבוי', 'mv', './גיבוי', './ארכיון', '2024', 'rm', '-rf', './זמני', './אבג', './דהו', 'קובץ ישן', 'ملف', '١٠', '٢٠', 'echo', 'סוף'],
	],
];

// The code point positions [start, end) of the words in the text, each found after the one before.
export function wordSpans(text: string, words: readonly string[]): [number, number][] {
	let from = 0;
	return words.map((word) => {
		const found = text.indexOf(word, from);
		if (found < 0) throw new Error(`${JSON.stringify(word)} is not in ${JSON.stringify(text)} after ${from}`);
		from = found + word.length;
		return [[...text.slice(0, found)].length, [...text.slice(0, from)].length];
	});
}
