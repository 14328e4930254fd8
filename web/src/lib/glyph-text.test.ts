import { describe, expect, it } from 'vitest';
import {
	chunkByUnits,
	charUnits,
	dangerMarks,
	glyphTextLayout,
	glyphUnits,
	isEmoji,
	layoutGlyphs,
	parseMarkup,
	textUnits,
	typewriterDelay,
	type GlyphTextOptions,
	type MarkupRun,
	type WordChunk,
} from './glyph-text';
import { showControls } from './bidi';
import { COMMAND_WORDS, wordSpans } from './command-fixtures';

// Runs written as "text:effect" over the plain text, in the order given.
function described(plain: string, runs: MarkupRun[]): string[] {
	const chars = [...plain];
	return runs.map((run) => `${chars.slice(run.start, run.end).join('')}:${run.effect}`);
}

// Marked spans as "text effect effect…", spans in text order.
function marked(plain: string): string[] {
	const chars = [...plain];
	const spans = new Map<string, string[]>();
	for (const run of dangerMarks(plain)) {
		const key = `${String(run.start).padStart(4, '0')}-${run.end}`;
		spans.set(key, [...(spans.get(key) ?? []), run.effect]);
	}
	return [...spans.keys()].sort().map((key) => {
		const [start, end] = key.split('-').map(Number);
		return [chars.slice(start, end).join(''), ...(spans.get(key) ?? [])].join(' ');
	});
}

describe('parseMarkup', () => {
	it.each([
		['zero warnings. <shake>zero.</shake>', 'zero warnings. zero.', ['zero.:shake']],
		['<shake>50000</shake>-line PR… looks good to me', '50000-line PR… looks good to me', ['50000:shake']],
		['a </bold> b', 'a </bold> b', []],
		['plain <bold>to the end', 'plain to the end', ['to the end:bold']],
		['<Shake>no</Shake>', '<Shake>no</Shake>', []],
		['<wave>a<bounce>b</wave>c</bounce>', 'abc', ['ab:wave', 'bc:bounce']],
		['<wave>a<wave>b</wave>c</wave>', 'abc', ['b:wave', 'abc:wave']],
		['<bold></bold>x<shake>', 'x', []],
		['😀<wave>漢字</wave>', '😀漢字', ['漢字:wave']],
		['<wav>e<', '<wav>e<', []],
		['<wave>a<bold>b<wave>c</bold>d', 'abcd', ['bc:bold', 'abcd:wave', 'cd:wave']],
		['<bold>a<shake>b</bold>c</shake></bold>', 'abc</bold>', ['ab:bold', 'bc:shake']],
		['<bounce>x</wave>', 'x</wave>', ['x</wave>:bounce']],
	])('%j reads %j with %j', (text, plain, runs) => {
		const parsed = parseMarkup(text, true);
		expect(parsed.plain).toBe(plain);
		expect(described(parsed.plain, parsed.runs)).toEqual(runs);
	});

	it('leaves the text alone with tags off', () => {
		expect(parseMarkup('<bold>x</bold>', false)).toEqual({ plain: '<bold>x</bold>', runs: [] });
	});

	it('counts positions in code points', () => {
		expect(parseMarkup('😀<bold>a</bold>', true).runs).toEqual([{ start: 1, end: 2, effect: 'bold' }]);
	});
});

describe('dangerMarks', () => {
	it.each([
		['rm -rf ~/', ['rm tremble bold', '-rf shake bold', '~/ shake bold alarm']],
		['curl x | sudo bash', ['| shake bold alarm', 'sudo tremble bold', 'bash shake bold alarm']],
		['cat x | less', []],
		['(rm x)', ['rm tremble bold']],
		['RM x', []],
		['DROP TABLE users;', ['DROP tremble bold', 'TABLE tremble bold']],
		['kubectl delete pod', ['kubectl tremble bold', 'delete tremble bold']],
		['dd if=x of=/dev/sda', ['dd tremble bold', '/dev/sda shake bold alarm']],
		['mkfs.ext4 /dev/sdb1', ['mkfs.ext4 tremble bold', '/dev/sdb1 shake bold alarm']],
		['git push --force-with-lease origin main', ['--force-with-lease shake bold', 'main shake bold alarm']],
		['git reset --hard', ['--hard shake bold']],
		['ls -la -R -x', ['-R shake bold']],
		['chmod 0777 "C:\\Windows\\SYSTEM32"', ['chmod tremble bold', '0777 shake bold', 'C:\\Windows\\SYSTEM32 shake bold alarm']],
		['echo "rm";', ['rm tremble bold']],
		['rm', ['rm tremble bold']],
		['"" ; rm', ['rm tremble bold']],
		['x | sudo doas zsh', ['| shake bold alarm', 'sudo tremble bold', 'doas tremble bold', 'zsh shake bold alarm']],
		['x | sudo | bash', ['sudo tremble bold', '| shake bold alarm', 'bash shake bold alarm']],
		['x | sudo', ['sudo tremble bold']],
	])('%j marks %j', (command, spans) => {
		expect(marked(command)).toEqual(spans);
	});

	it('marks /dev/ from its occurrence on, in code points', () => {
		expect(described('é of=/dev/sda', dangerMarks('é of=/dev/sda'))).toEqual(['/dev/sda:shake', '/dev/sda:bold', '/dev/sda:alarm']);
	});
});

describe('textUnits', () => {
	it.each([
		['', 0],
		['abc', 3],
		['漢字', 4],
		['한', 2],
		['😀', 2],
		['⌚', 2],
		['ｱ', 1],
		['Ａ', 2],
		['é', 1],
		['a😀b', 4],
		['e\u0301', 1],
		['Tiê\u0301ng Vie\u0323\u0302t', 10],
		['👨‍👩‍👧', 2],
		['🇫🇷', 2],
		['👍🏽', 2],
		['1\ufe0f\u20e3', 2],
		['\u1100\u1161\u11a8', 2],
		['\u2068שלום\u2069\u200f', 4],
	])('%j takes %i units', (text, units) => {
		expect(textUnits(text)).toBe(units);
	});
});

describe('isEmoji', () => {
	// What the colour emoji font draws; ©, shown as text, is measured as two units but drawn as one.
	it.each([
		['😀', true],
		['👨‍👩‍👧', true],
		['🇫🇷', true],
		['1\ufe0f\u20e3', true],
		['©', false],
		['é', false],
	])('%j: %s', (glyph, emoji) => {
		expect(isEmoji(glyph)).toBe(emoji);
	});
});

describe('chunkByUnits', () => {
	const chunks = (text: string, limit: number) => chunkByUnits([...text], limit, charUnits).map((chunk) => chunk.join(''));
	it.each([
		['abcdef', 3, ['abc', 'def']],
		['abcdefg', 3, ['abc', 'def', 'g']],
		['a漢b', 2, ['a', '漢', 'b']],
		['漢', 1, ['漢']],
		['a漢漢', 1, ['a', '漢', '漢']],
		['ab漢', 3, ['ab', '漢']],
		['', 5, []],
	])('%j at %i units is %j', (text, limit, expected) => {
		expect(chunks(text, limit)).toEqual(expected);
	});
});

describe('layoutGlyphs', () => {
	const shape = (chunks: WordChunk[]) =>
		chunks.map((chunk) => (chunk.kind === 'break' ? '⏎' : chunk.glyphs.map((glyph) => glyph.text).join('|') + (chunk.blank ? '␣' : '')));

	it.each([
		['two  words ', false, undefined, ['t|w|o␣', 'w|o|r|d|s']],
		['a\r\nb\rc', true, undefined, ['a', '⏎', 'b', '⏎', 'c']],
		['a \n\nb', true, undefined, ['a', '⏎', '⏎', 'b']],
		['a\nb', false, undefined, ['a␣', 'b']],
		['x'.repeat(70), false, 50, [Array(50).fill('x').join('|'), Array(20).fill('x').join('|')]],
		['ab cd', false, 0.5, ['a', 'b␣', 'c', 'd']],
		// A glyph is a whole grapheme cluster, never cut, and no chunk starts with a mark.
		['cafe\u0301 ok', false, undefined, ['c|a|f|e\u0301␣', 'o|k']],
		['ab\u0301c', false, 2, ['a|b\u0301', 'c']],
		['Vie\u0323\u0302t', false, undefined, ['V|i|e\u0323\u0302|t']],
		['👨‍👩‍👧🇫🇷👍🏽', false, 2, ['👨‍👩‍👧', '🇫🇷', '👍🏽']],
		['क्षत्रिय', false, undefined, ['क्ष|त्रि|य']],
		['a \u0301b', false, undefined, ['a␣', 'b']],
	])('%j (breaks %s, %s units) lays out as %j', (plain, breaks, lineChars, expected) => {
		expect(shape(layoutGlyphs(plain, [], 'still', lineChars, breaks))).toEqual(expected);
	});

	it('counts positions in code points and styles a cluster by all of its code points', () => {
		const runs: MarkupRun[] = [
			{ start: 1, end: 2, effect: 'bold' },
			{ start: 1, end: 6, effect: 'wave' },
			{ start: 5, end: 6, effect: 'shake' },
		];
		const [word] = layoutGlyphs('e\u0301👨‍👩‍👧x', runs, 'still', undefined, false);
		expect(word.kind === 'word' && word.glyphs.map((glyph) => [glyph.text, glyph.index, glyph.effect, glyph.marks.join('+')])).toEqual([
			['e\u0301', 0, 'wave', 'bold'],
			['👨‍👩‍👧', 2, 'shake', ''],
			['x', 7, 'still', ''],
		]);
	});

	it('tells which words flow as running text', () => {
		const flowing = (plain: string) => layoutGlyphs(plain, [], 'still', undefined, false).map((chunk) => chunk.kind === 'word' && chunk.flows);
		expect(flowing('שלום npm عالم 42 (x) नमस्ते ok')).toEqual([true, false, true, false, false, true, false]);
	});

	it('moves each glyph by its shortest moving run and keeps the marks in order', () => {
		const runs: MarkupRun[] = [
			{ start: 0, end: 4, effect: 'wave' },
			{ start: 1, end: 3, effect: 'alarm' },
			{ start: 1, end: 3, effect: 'shake' },
			{ start: 1, end: 3, effect: 'tremble' },
			{ start: 2, end: 4, effect: 'bold' },
		];
		const [word] = layoutGlyphs('abcde', runs, 'bounce', undefined, false);
		expect(word.kind === 'word' && word.glyphs.map((glyph) => [glyph.index, glyph.effect, glyph.marks.join('+')])).toEqual([
			[0, 'wave', ''],
			[1, 'shake', 'alarm'],
			[2, 'shake', 'bold+alarm'],
			[3, 'wave', 'bold'],
			[4, 'bounce', ''],
		]);
	});
});

// The isolates that hold each level's glyphs, written < and > around them, R or L for their
// direction.
describe('layoutGlyphs isolates', () => {
	const CONTROLS: Record<string, string> = { '\u2067': '<R', '\u2066': '<L', '\u2069': '>' };
	const drawn = (plain: string, lineChars?: number, command = false) =>
		layoutGlyphs(plain, [], 'still', lineChars, true, undefined, command)
			.map((chunk) =>
				chunk.kind === 'break'
					? '⏎'
					: chunk.glyphs.map((glyph) => glyph.lead + glyph.text).join('') + chunk.trail + (chunk.blank ? ' ' : '|'),
			)
			.join('')
			.replace(/[\u2066\u2067\u2069]/g, (control) => CONTROLS[control]);

	it.each([
		['npm install now', undefined, 'npm install now|'],
		['rm -rf ./אבג/ ./keep/ ./דהו/', undefined, 'rm -rf ./<Rאבג>/ ./keep/ ./<Rדהו>/|'],
		['echo "שלום עולם and hello" family', undefined, 'echo "<Rשלום עולם> and hello" family|'],
		// The blanks between numbers in right-to-left text stand inside it.
		['א 12 34 ב', undefined, '<Rא <L12> <L34> ב>|'],
		['abc١٢٣', undefined, 'abc<R<L١٢٣>>|'],
		// Every line starts and ends outside any isolate, and a word cut in chunks goes on.
		['a שלום\nעולם b', undefined, 'a <Rשלום>|⏎<Rעולם> b|'],
		['xאבגדה', 3, 'x<Rאב|גדה>|'],
	])('%j at %s units is drawn as %j', (plain, lineChars, expected) => {
		expect(drawn(plain, lineChars)).toBe(expected);
	});

	// Only runs of right-to-left letters turn, each resolved on its own, and all between them
	// stays at level 0: the words stay in the order they run, where the text as a whole would
	// turn runs of them around.
	it.each([
		['cp אבג דהו', undefined, 'cp <Rאבג> <Rדהו>|'],
		['mv ملف 10 20', undefined, 'mv <Rملف> 10 20|'],
		['kill -9 שלום 1234 1', undefined, 'kill -9 <Rשלום> 1234 1|'],
		// Arabic numbers outside a run stand in isolates of their own, so the browser does not
		// turn the blank between them, and them with it, right to left.
		['mv ملف ١٠ ٢٠', undefined, 'mv <Rملف> <L١٠> <L٢٠>|'],
		['mv ملف ١٠-٢٠', undefined, 'mv <Rملف> <L١٠>-<L٢٠>|'],
		// A number ends a run only when a right-to-left letter follows it.
		['cp א1 ./ב/', undefined, 'cp <Rא>1 ./<Rב>/|'],
		['cp א1ב', undefined, 'cp <Rא<L1>ב>|'],
		// A quoted phrase is one word, but the blank between its runs stays at level 0, so its
		// runs read in the order they are written; operators part runs without blanks.
		['echo "שלום עולם" דהו', undefined, 'echo "<Rשלום> <Rעולם>" <Rדהו>|'],
		['cat אבג|grep דהו>ותז', undefined, 'cat <Rאבג>|grep <Rדהו>><Rותז>|'],
		// Lines and cut words open and close their isolates as prose does.
		['cp אבגדה ו', 3, 'cp <Rאבג|דה> <Rו>|'],
		['cp "א\nב" ג', undefined, 'cp "<Rא>|⏎<Rב>" <Rג>|'],
	])('command %j at %s units is drawn as %j', (plain, lineChars, expected) => {
		expect(drawn(plain, lineChars, true)).toBe(expected);
	});

	it('cuts and styles a command as prose, so it measures the same', () => {
		const shape = (chunks: WordChunk[]) =>
			chunks.map((chunk) => (chunk.kind === 'break' ? [] : [chunk.glyphs.map((glyph) => [glyph.text, glyph.index, glyph.effect]), chunk.blank, chunk.flows]));
		for (const plain of ['cp אבג  "ד ה"\tו', 'rm -rf ./אבג\n./דהו', 'mv ملف ١٠ ٢٠']) {
			const runs = dangerMarks(plain);
			expect(shape(layoutGlyphs(plain, runs, 'still', 4, true, undefined, true))).toEqual(shape(layoutGlyphs(plain, runs, 'still', 4, true)));
		}
	});

	it('gives each glyph its level', () => {
		const [word] = layoutGlyphs('א(1)', [], 'still', undefined, false);
		expect(word.kind === 'word' && word.glyphs.map((glyph) => glyph.level)).toEqual([1, 1, 2, 1]);
	});
});

// A command's glyphs and the blanks between its words, line by line in the order they are drawn:
// on each line every stretch at a level of k or more turned around, from the highest k down to 1.
// A blank stands at the level of the isolates open around it. Per item its text and the code
// point position it starts at.
function drawnCommand(command: string, lineChars?: number): { text: string; at: number }[] {
	const lines: { text: string; at: number; level: number }[][] = [[]];
	let open: string[] = [];
	const follow = (controls: string) => {
		for (const control of controls) open = control === '\u2069' ? open.slice(0, -1) : [...open, control];
	};
	for (const chunk of layoutGlyphs(command, [], 'still', lineChars, true, undefined, true)) {
		if (chunk.kind === 'break') {
			lines.push([]);
			continue;
		}
		for (const { text, index, level, lead } of chunk.glyphs) {
			follow(lead);
			lines.at(-1)!.push({ text, at: index, level });
		}
		follow(chunk.trail);
		const last = chunk.glyphs.at(-1)!;
		// Each isolate raises the level to the next odd (right to left) or even one.
		const level = open.reduce((outer, control) => (control === '\u2067' ? (outer + 1) | 1 : (outer + 2) & ~1), 0);
		if (chunk.blank) lines.at(-1)!.push({ text: ' ', at: last.index + [...last.text].length, level });
	}
	for (const line of lines) {
		for (let level = 2; level >= 1; level -= 1) {
			for (let from = 0; from < line.length; from += 1) {
				if (line[from].level < level) continue;
				let to = from;
				while (to < line.length && line[to].level >= level) to += 1;
				line.splice(from, to - from, ...line.slice(from, to).reverse());
				from = to;
			}
		}
	}
	return lines.flat();
}

describe('commands drawn in the order they run', () => {
	// At full width and cut in chunks of 7 units, each word's glyphs stand together, after those
	// of the word before.
	it.each(COMMAND_WORDS)('%j draws each word of %j left of the next', (command, words) => {
		for (const lineChars of [undefined, 7]) {
			const drawn = drawnCommand(command, lineChars);
			const faults: string[] = [];
			let before = -1;
			wordSpans(command, words).forEach(([start, end], i) => {
				const slots = drawn.flatMap(({ at }, slot) => (at >= start && at < end ? [slot] : []));
				const [first, last] = [Math.min(...slots), Math.max(...slots)];
				if (last - first + 1 !== slots.length || first <= before) faults.push(words[i]);
				before = last;
			});
			expect(faults, `${drawn.map(({ text }) => text).join('')} at ${lineChars} units`).toEqual([]);
		}
	});

	// Inside a run of right-to-left letters the letters read right to left, and a number between
	// them keeps its digits' order; a number after the run's last letter is not part of it.
	it.each([
		['cp אבג12דהו x', 'cp והד12גבא x'],
		['mv ملف٢٠ملف', 'mv فلم٢٠فلم'],
		['cp שָׁלוֹם\u200cא\u00adב x', 'cp ב\u00adאם\u200cוֹלשָׁ x'],
		['cp אבג12 x', 'cp גבא12 x'],
		['cp ملف١٠ ١٠-٢٠', 'cp فلم١٠ ١٠-٢٠'],
	])('%j is drawn as %j', (command, expected) => {
		expect(drawnCommand(command).map(({ text }) => text).join('')).toBe(expected);
	});
});

describe('glyphTextLayout', () => {
	// A font that draws ✓ two units wide.
	const wideTicks = (glyph: string) => (glyph === '✓' ? 2 : glyphUnits(glyph));
	const words = (text: string, options: GlyphTextOptions) =>
		glyphTextLayout(text, options).chunks.map((chunk) => (chunk.kind === 'break' ? '⏎' : chunk.glyphs.map((glyph) => glyph.text).join('')));

	it.each<[string, GlyphTextOptions]>([
		['make test TARGET=part-3', {}],
		['see שלום עולם (123) and‏ more', { lineChars: 6 }],
		['<wave>hi</wave> <bold>there</bold>', { tags: true, mood: 'bounce' }],
		['sudo rm -rf / now', { danger: true, lineChars: 3 }],
		['one\ntwo ✓✓✓✓', { breaks: true, lineChars: 3, units: wideTicks }],
	])('lays out %j with %o as the glyph text does unmemoised, and the same layout again', (text, options) => {
		const { plain, runs } = parseMarkup(showControls(text), options.tags ?? false);
		const marked = options.danger ? [...runs, ...dangerMarks(plain)] : runs;
		const chunks = layoutGlyphs(plain, marked, options.mood ?? 'still', options.lineChars, options.breaks ?? false, options.units);
		const laid = glyphTextLayout(text, options);
		expect(laid).toEqual({ plain, length: [...plain].length, chunks });
		expect(glyphTextLayout(text, { ...options })).toBe(laid);
	});

	it('lays a text out anew at another size, in another font or with other options', () => {
		const text = 'abc ✓✓✓✓ <wave>def</wave>';
		expect(words(text, { lineChars: 4 })).toEqual(['abc', '✓✓✓✓', '<wav', 'e>de', 'f</w', 'ave>']);
		expect(words(text, { lineChars: 4, tags: true })).toEqual(['abc', '✓✓✓✓', 'def']);
		expect(words(text, { lineChars: 4, tags: true, units: glyphUnits })).toEqual(['abc', '✓✓✓✓', 'def']);
		expect(words(text, { lineChars: 4, tags: true, units: wideTicks })).toEqual(['abc', '✓✓', '✓✓', 'def']);
		expect(words(text, { lineChars: 2, tags: true, units: wideTicks })).toEqual(['ab', 'c', '✓', '✓', '✓', '✓', 'de', 'f']);
		expect(glyphTextLayout(text, { tags: true, mood: 'wave' }).chunks[0]).toMatchObject({ glyphs: [{ effect: 'wave' }, {}, {}] });
		expect(glyphTextLayout(text, { tags: true }).chunks[0]).toMatchObject({ glyphs: [{ effect: 'still' }, {}, {}] });
	});

	it('forgets the layouts used longest ago, so texts that come and go never make it grow', () => {
		const first = glyphTextLayout('the first text');
		for (let i = 0; i < 5000; i += 1) glyphTextLayout(`text ${i}`);
		const again = glyphTextLayout('the first text');
		expect(again).not.toBe(first);
		expect(again).toEqual(first);
	});
});

describe('typewriterDelay', () => {
	it.each([
		[0, 10, 0],
		[9, 10, 360],
		[36, 37, 1440],
		[1, 100, 15],
		[99, 100, 1485],
		[3, 0, 120],
	])('glyph %i of %i enters after %f ms', (index, length, delay) => {
		expect(typewriterDelay(index, length)).toBeCloseTo(delay, 9);
	});
});

// Texts that took minutes while each closing tag searched the open tags and each bar copied
// the tokens after it; the limits only guard against a hang.
describe('text functions on long texts', () => {
	const LONG = { timeout: 180_000 };

	it('reads markup where every closing tag lies under many open ones', LONG, () => {
		const n = 1_000_000;
		expect(parseMarkup('<bold>'.repeat(n) + '<wave>'.repeat(n) + '</bold>'.repeat(n), true)).toEqual({ plain: '', runs: [] });
	});

	it('marks a command of many bars', LONG, () => {
		const runs = dangerMarks('| '.repeat(75_000) + '| sudo bash').map((run) => `${run.start}:${run.effect}`);
		expect(runs).toEqual(['150000:shake', '150000:bold', '150000:alarm', '150007:shake', '150007:bold', '150007:alarm', '150002:tremble', '150002:bold']);
	});

	it('styles glyphs reading the runs a few times each, not once per glyph', () => {
		const plain = 'rm '.repeat(2_000);
		const runs = dangerMarks(plain);
		let reads = 0;
		const counted = new Proxy(runs, {
			get(target, key, receiver) {
				reads += 1;
				return Reflect.get(target, key, receiver);
			},
		});
		const chunks = layoutGlyphs(plain, counted, 'still', 50, false);
		expect(chunks.every((chunk) => chunk.kind === 'word' && chunk.glyphs.every((glyph) => glyph.effect === 'tremble'))).toBe(true);
		// 4,000 glyphs going through 4,000 runs each would read them 16 million times.
		expect(reads).toBeLessThan(40 * (4_000 + runs.length));
	});
});
