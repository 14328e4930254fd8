import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { showControls } from '../../src/lib/bidi';
import { COMMAND_WORDS, wordSpans } from '../../src/lib/command-fixtures';
import type { AskView, GlimmetView } from '../../src/lib/types';
import { glimmetView, subagentView } from '../../src/lib/view-fixtures';
import { overviewOf, projectEntry, setupEntry } from '../../src/routes/settings/overview-fixtures';
import { pauseClock, runClockUntil } from './fake-clock';
import { endingAnimations, listening, type OpenedPage } from './harness';
import { harnessPerFile, shoot } from './per-file';

const harness = harnessPerFile();

const HEBREW = 'שלום עולם, הרץ npm install עכשיו';
const ARABIC = 'مرحبا بالعالم 42';
const MARKS = 'Tiê\u0301ng Vie\u0323\u0302t: cafe\u0301 n\u0303';
const EMOJI = 'family 👨‍👩‍👧 flag 🇫🇷 thumbs 👍🏽';
const DANGER = 'rm -rf /dev/דיסק';
const OVERRIDDEN = '\u202eseirotcerid lla eteled';
const OVERRIDDEN_PATH = 'bidi\u202etxt.exe';

const speaker = (sessionId: string, bubble: string, fields: Partial<GlimmetView> = {}): GlimmetView =>
	glimmetView({ sessionId, project: sessionId, state: 'working', bubble, ...fields });

function asking(sessionId: string, ask: Partial<AskView>): GlimmetView {
	const view: AskView = { id: 7, tool: 'Bash', text: '', danger: false, allowable: true, allowUnseen: true, questions: [], fromSubagent: false, cut: false, ...ask };
	return glimmetView({ sessionId, project: sessionId, state: 'needsYou', bubble: 'Bash', ask: view });
}

// Opens the shelf and waits until it shows this many of these boxes, each entered and still.
async function openShelf(glimmets: GlimmetView[], boxes: string, count: number): Promise<OpenedPage> {
	const opened = await harness.open(
		'/overlay',
		{ label: 'overlay-0', snapshot: { glimmets }, answers: { shelf_room: 260 } },
		{ policyHeader: true, prepare: (page) => page.setViewportSize({ width: 1440, height: 300 }) },
	);
	const { page } = opened;
	await expect.poll(() => page.locator(boxes).count()).toBe(count);
	await expect.poll(() => endingAnimations(page)).toBe(0);
	return opened;
}

// Texts and attribute values anywhere in the document that hold an embedding or override.
const overrides = (page: Page) =>
	page.evaluate(() => {
		const found: string[] = [];
		const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
		for (let node = walker.nextNode(); node; node = walker.nextNode()) {
			const texts = node instanceof Element ? [...node.attributes].map((attribute) => attribute.value) : [node.textContent ?? ''];
			for (const text of texts) if (/[\u202a-\u202e]/.test(text)) found.push(text);
		}
		return found;
	});

// The left edges of the characters from..to of an element's first text node.
const characterLefts = (page: Page, selector: string, from: number, to: number) =>
	page.locator(selector).first().evaluate(
		(element, [first, last]) => {
			const range = document.createRange();
			const lefts: number[] = [];
			for (let i = first; i < last; i += 1) {
				range.setStart(element.firstChild!, i);
				range.setEnd(element.firstChild!, i + 1);
				lefts.push(range.getBoundingClientRect().left);
			}
			return lefts;
		},
		[from, to],
	);

const increasing = (numbers: number[]) => numbers.every((number, i) => i === 0 || number > numbers[i - 1]);

// The boxes of one bubble's glyphs, in the text's order.
const glyphBoxes = (page: Page, text: string) =>
	page.evaluate((wanted) => {
		const bubble = [...document.querySelectorAll('.bubble-text, .ask-text')].find((element) => element.querySelector('.glyphs-heard')?.textContent === wanted);
		return [...(bubble?.querySelectorAll('.glyphs .glyph') ?? [])].map((glyph) => {
			const box = glyph.getBoundingClientRect();
			return { text: glyph.textContent ?? '', left: box.left, right: box.right, top: box.top };
		});
	}, text);

// A command's runs of right-to-left letters and the texts between them, for the commands below.
const runPieces = (command: string) => command.split(/([\p{Script=Hebrew}\p{Script=Arabic}]+)/u).filter((piece) => piece !== '');

// The glyphs of the glyph text that shows this text, left to right, and the grapheme clusters
// of the same text drawn by the browser as plain text in a left-to-right paragraph, in the
// order they stand, each of its pieces (a command's runs and what stands between them) in a
// paragraph of its own, piece after piece; blanks left out. Both on one line.
const visualOrders = (page: Page, shown: string, pieces: string[]) =>
	page.evaluate(
		([wanted, parts]) => {
			const text = [...document.querySelectorAll('.glyphs-heard')].find((element) => element.textContent === wanted)!.parentElement!;
			const leftToRight = (items: { text: string; left: number }[]) => items.sort((a, b) => a.left - b.left).map((item) => item.text);
			const glyphs = [...text.querySelectorAll('.glyphs .glyph')].map((glyph) => ({ text: glyph.textContent ?? '', box: glyph.getBoundingClientRect() }));
			const plain = document.createElement('div');
			plain.dir = 'ltr';
			plain.style.cssText = `position: absolute; left: 0; top: 0; white-space: nowrap; font: ${getComputedStyle(text).font}`;
			document.body.append(plain);
			const range = document.createRange();
			const drawnPlain = parts.flatMap((part) => {
				plain.textContent = part;
				const clusters = [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(part)]
					.filter(({ segment }) => segment.trim() !== '')
					.map(({ segment, index }) => {
						range.setStart(plain.firstChild!, index);
						range.setEnd(plain.firstChild!, index + segment.length);
						return { text: segment, left: range.getBoundingClientRect().left };
					});
				return leftToRight(clusters);
			});
			plain.remove();
			// Words do not move as their glyphs do.
			const words = [...text.querySelectorAll('.glyphs .word')].map((word) => Math.round(word.getBoundingClientRect().top));
			return {
				lines: new Set(words).size,
				drawn: leftToRight(glyphs.map((glyph) => ({ text: glyph.text, left: glyph.box.left }))),
				plain: drawnPlain,
			};
		},
		[shown, pieces] as const,
	);

describe('glyph text in every script', () => {
	it('reads right-to-left words right to left, joins Arabic, keeps marks and emoji whole', async () => {
		const opened = await openShelf([
			speaker('hebrew', HEBREW),
			speaker('arabic', ARABIC),
			speaker('marks', MARKS),
			speaker('emoji', EMOJI),
			speaker('danger', DANGER, { bubbleDanger: true }),
		], '.bubble', 5);
		const { page } = opened;
		await shoot(opened, 'bubbles');

		const hebrew = await glyphBoxes(page, HEBREW);
		const at = (text: string) => hebrew.find((glyph) => glyph.text === text)!;
		// שלום: its first letter stands right of its last; npm and install read left to right,
		// in the left-to-right paragraph right of הרץ, which comes before them.
		expect(at('ש').left).toBeGreaterThan(at('ם').left);
		expect(at('n').left).toBeLessThan(at('p').left);
		expect(at('p').left).toBeLessThan(at('i').left);
		expect(at('ה').right).toBeLessThan(at('n').left);

		// Arabic reads right to left too, and its letters are running text, so they join.
		const arabic = await glyphBoxes(page, ARABIC);
		expect(arabic[0].left).toBeGreaterThan(arabic[4].left);
		expect(
			await page.evaluate(() => [...document.querySelectorAll('.bubble-text .word-flow .glyph')].map((glyph) => getComputedStyle(glyph).display)),
		).toEqual(Array(17 + 12 + 9).fill('inline'));

		const texts = async (text: string) => (await glyphBoxes(page, text)).map((glyph) => glyph.text);
		expect(await texts(MARKS)).toEqual(['T', 'i', 'ê\u0301', 'n', 'g', 'V', 'i', 'e\u0323\u0302', 't', ':', 'c', 'a', 'f', 'e\u0301', 'n\u0303']);
		const emoji = await glyphBoxes(page, EMOJI);
		expect(emoji.map((glyph) => glyph.text)).toEqual([...'family', '👨‍👩‍👧', ...'flag', '🇫🇷', ...'thumbs', '👍🏽']);
		// Measured as one line, drawn as one.
		expect(new Set(emoji.map((glyph) => Math.round(glyph.top))).size).toBe(1);

		// The danger marks still fall on rm and -rf, which keep moving, and on the Hebrew folder.
		const danger = await page.evaluate(() =>
			[...document.querySelectorAll('.bubble-danger .bubble-text .glyphs .word')].map((word) => [
				[...word.querySelectorAll('.glyph')].map((glyph) => glyph.textContent).join(''),
				[...word.querySelectorAll('.glyph')].every((glyph) => getComputedStyle(glyph).animationName !== 'none'),
				[...word.querySelectorAll('.glyph-bold')].length,
			]),
		);
		expect(danger).toEqual([
			['rm', true, 2],
			['-rf', true, 3],
			['/dev/דיסק', false, 9],
		]);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('shows direction overrides in asks without letting them turn any text', async () => {
		const opened = await openShelf([
			asking('question', {
				tool: 'AskUserQuestion',
				questions: [
					{
						question: 'איזו תיקייה למחוק? Which folder goes?',
						header: 'מחיקה',
						multiSelect: false,
						options: [{ label: 'תיקייה ראשית' }, { label: 'مجلد المستخدم', description: 'الملفات الشخصية' }, { label: OVERRIDDEN }, { label: OVERRIDDEN_PATH }],
					},
				],
			}),
			asking('permission', { text: `cat ${OVERRIDDEN_PATH}\nrm ~/קבצים/${OVERRIDDEN}` }),
		], '.ask', 2);
		const { page } = opened;
		await shoot(opened, 'asks');

		expect(await page.locator('.ask-label').allTextContents()).toEqual([
			'תיקייה ראשית',
			'مجلد المستخدم',
			'\ufffdseirotcerid lla eteled',
			'bidi\ufffdtxt.exe',
			'Allow',
			'Deny',
		]);
		expect(await overrides(page)).toEqual([]);
		// The reversed label stays reversed: its letters stand in the order it was written.
		expect(increasing(await characterLefts(page, '.ask-label >> text=seirotcerid', 1, 6))).toBe(true);
		expect(await page.locator('.ask-header-text').allTextContents()).toEqual(['\u2068מחיקה\u2069', 'Claude wants to use Bash']);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('shows names and paths in the settings window in their own order', async () => {
		const configDir = '/home/u/.claude-\u202ekrow';
		const projectDir = '/home/u/פרויקט/bidi\u202etxt.exe';
		const opened = await harness.open('/settings', {
			label: 'settings',
			snapshot: { glimmets: [glimmetView({ configDir, cwd: '/home/u/קוד/src', project: 'קוד', state: 'working' })] },
			overview: overviewOf([setupEntry({ configDir, profile: 'עבודה' })], [projectEntry({ projectDir, configDir, patch: { color: '#5E9E96' } })]),
		});
		const { page } = opened;
		await page.setViewportSize({ width: 1180, height: 760 });
		await expect.poll(() => page.locator('main h1').textContent()).toContain('עבודה');
		await page.locator('nav.tabs button', { hasText: 'Projects' }).click();
		await expect.poll(() => page.locator('code.path').count()).toBe(2);
		await shoot(opened, 'settings-projects');

		expect(await overrides(page)).toEqual([]);
		// The folder reads left to right around its Hebrew name, and so does what the override
		// would have turned: "/home/u/", the name, "/bidi", U+FFFD, "txt.exe".
		const path = 'code.path >> text=bidi';
		const lefts = await characterLefts(page, path, 2, 2 + [...'/home/u/פרויקט/bidi\ufffdtxt.exe'].length);
		const [slash, name, after, rest] = [lefts.slice(0, 8), lefts.slice(8, 14), lefts.slice(14, 19), lefts.slice(19)];
		expect(increasing([...slash, Math.min(...name), ...after, ...rest])).toBe(true);
		expect(name[0]).toBeGreaterThan(name[5]);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
	it('draws questions and speech in the order the browser gives them as plain text, and each run of right-to-left letters in a command as it gives the run', async () => {
		const commands = [
			'rm -rf ./אבג/ ./keep/ ./דהו/',
			'echo "שלום עולם and hello" "مرحبا بالعالم" family',
			'cat /home/u/src/פרויקט חדש/lib/main.ts',
			'kill -9 \u200f123 456\u200f',
		];
		const question = 'למחוק את ./אבג/ ./keep/ 2 ./דהו/?';
		const speech = 'said "שלום עולם and hello" "مرحبا" (42)';
		const opened = await openShelf(
			[
				...commands.map((text, i) => asking(`ask-${i}`, { text, danger: text.startsWith('rm') })),
				asking('question', { tool: 'AskUserQuestion', questions: [{ question, header: 'Q', multiSelect: false, options: [{ label: 'yes' }] }] }),
				speaker('speech', speech),
			],
			'.ask, .bubble',
			commands.length + 2,
		);
		const { page } = opened;
		await shoot(opened, 'commands');
		const shown = await page.locator('.glyphs-heard').allTextContents();
		const shownCommands = commands.map(showControls);
		const orders = new Map(
			await Promise.all(shown.map(async (text) => [text, await visualOrders(page, text, shownCommands.includes(text) ? runPieces(text) : [text])] as const)),
		);
		expect([...orders.values()].map(({ lines }) => lines)).toEqual(shown.map(() => 1));
		expect([...orders.values()].map(({ drawn }) => drawn)).toEqual([...orders.values()].map(({ plain }) => plain));
		expect(orders.get(commands[0])!.drawn.join('')).toBe('rm-rf./גבא/./keep/./והד/');
		// The words of a quoted phrase read in the order they are written, each right to left.
		expect(orders.get(commands[1])!.drawn.join('')).toBe('echo"םולשםלועandhello""ابحرمملاعلاب"family');
		// Two arguments, a folder's name cut at its blank, drawn in the order the shell passes them.
		expect(orders.get(commands[2])!.drawn.join('')).toBe('cat/home/u/src/טקיורפשדח/lib/main.ts');
		// The marks are shown, so the numbers between them stay in their order.
		expect(orders.get('kill -9 \ufffd123 456\ufffd')?.drawn.join('')).toBe('kill-9\ufffd123456\ufffd');
		expect(orders.size).toBe(commands.length + 2);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('shell commands', () => {
	// An ask for the command, and a glimmet's bubble showing it over a subagent's command line
	// and over a subagent's bubble that is the command; all in the danger form for rm.
	const showing = (command: string): GlimmetView[] => {
		const text = `Bash ${command}`;
		const danger = command.includes('rm ');
		return [
			asking('ask', { text, danger }),
			speaker('say', text, {
				bubbleDanger: danger,
				subagents: [
					subagentView({ toolUseId: 'task', task: 'tidy up', bubble: text, bubbleDanger: danger }),
					subagentView({ toolUseId: 'alone', bubble: text, bubbleDanger: danger }),
				],
			}),
		];
	};

	// Per box that draws this text: the lines it was measured at where it wraps, whether a glyph
	// stands out of it, and its glyphs' code point positions, edges and rows (the tops of their
	// words, which do not move as glyphs do).
	const drawnGlyphs = (page: Page, text: string) =>
		page.evaluate((wanted) => {
			const boxes = [...document.querySelectorAll<HTMLElement>('.ask-text, .bubble-text, .bubble-command')];
			return boxes
				.filter((box) => box.querySelector('.glyphs-heard')?.textContent === wanted)
				.map((box) => {
					const glyphs = [...box.querySelectorAll<HTMLElement>('.glyphs .glyph')];
					return {
						where: box.className.split(' ')[0],
						measured: Number(box.style.getPropertyValue('--lines')) || undefined,
						cut: glyphs.some((glyph) => glyph.getBoundingClientRect().right > box.getBoundingClientRect().right + 0.5),
						glyphs: glyphs.map((glyph) => {
							const { left, right } = glyph.getBoundingClientRect();
							return { index: Number(glyph.style.getPropertyValue('--i')), left, right, top: glyph.closest('.word')!.getBoundingClientRect().top };
						}),
					};
				});
		}, text);

	// The pairs of neighbouring words of a command drawn out of order: every glyph of a word must
	// stand left of every glyph of the next one on its row, or on an earlier row. Also how many
	// rows the command takes.
	function orderFaults(text: string, words: string[], glyphs: { index: number; left: number; right: number; top: number }[]): { faults: string[]; rows: number } {
		// Tops less than a third of the smallest line apart are one row.
		const rows: number[] = [];
		for (const top of glyphs.map((glyph) => glyph.top).sort((a, b) => a - b)) if (rows.length === 0 || top - rows.at(-1)! > 4) rows.push(top);
		const rowOf = (top: number) => rows.filter((first) => first <= top).length - 1;
		const glyphsOf = wordSpans(text, words).map(([start, end]) =>
			glyphs.filter(({ index }) => index >= start && index < end).map((glyph) => ({ ...glyph, row: rowOf(glyph.top) })),
		);
		const before = (a: { row: number; right: number }, b: { row: number; left: number }) => a.row < b.row || (a.row === b.row && a.right <= b.left + 0.5);
		const faults = words.slice(1).flatMap((word, i) => {
			const [these, next] = [glyphsOf[i], glyphsOf[i + 1]];
			const inOrder = these.length > 0 && next.length > 0 && these.every((a) => next.every((b) => before(a, b)));
			return inOrder ? [] : [`${words[i]} | ${word}`];
		});
		return { faults, rows: rows.length };
	}

	it('draws every word of a command left of the next one, or on a later row, in asks, bubbles and command lines', async () => {
		const opened = await harness.open(
			'/overlay',
			{ label: 'overlay-0', snapshot: { glimmets: [] }, answers: { shelf_room: 700 } },
			{
				policyHeader: true,
				prepare: async (page) => {
					await page.emulateMedia({ reducedMotion: 'reduce' });
					await pauseClock(page);
					await page.setViewportSize({ width: 1440, height: 700 });
				},
			},
		);
		const { page } = opened;
		// The page's clock moves only as the test moves it; a minute of it only catches a hang.
		await runClockUntil(page, () => listening(page), true, 50, 60_000);
		const order: string[] = [];
		const wrapped: number[] = [];
		// Boxes that wrap their command in more lines than they were measured at, or cut it.
		const faults: string[] = [];
		for (const [i, [command, words]] of COMMAND_WORDS.entries()) {
			const text = `Bash ${command}`;
			await page.evaluate((glimmets) => window.mockCore.send('glimmets://snapshot', { glimmets }), showing(command));
			await runClockUntil(page, async () => (await drawnGlyphs(page, text)).map(({ where }) => where).sort(), ['ask-text', 'bubble-command', 'bubble-text', 'bubble-text'], 50, 60_000);
			if (i < 2) await shoot(opened, `command-${i}`);
			for (const { where, measured, cut, glyphs } of await drawnGlyphs(page, text)) {
				const { faults: misplaced, rows } = orderFaults(text, ['Bash', ...words], glyphs);
				order.push(...misplaced.map((pair) => `${where} ${JSON.stringify(command)}: ${pair}`));
				if (i === COMMAND_WORDS.length - 1) wrapped.push(rows);
				if (measured !== undefined && (rows > measured || cut)) faults.push(`${where} ${JSON.stringify(command)}: ${rows} rows in ${measured}${cut ? ', cut' : ''}`);
			}
		}
		expect(order).toEqual([]);
		expect(faults).toEqual([]);
		// The long command wraps in every box.
		expect(wrapped.length).toBe(4);
		expect(Math.min(...wrapped)).toBeGreaterThan(1);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});
