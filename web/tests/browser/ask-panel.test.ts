import { describe, expect, it } from 'vitest';
import type { AskView, Appearance, Question, Rect, Snapshot } from '../../src/lib/types';
import { glimmetView } from '../../src/lib/view-fixtures';
import { CUT_COMMAND_NOTE, CUT_QUESTION_NOTE } from '../../src/routes/overlay/ask-panel';
import { TEXT_ZOOM } from '../../src/routes/overlay/metrics';
import { pauseClock, runClockUntil } from './fake-clock';
import { listening, type OpenedPage } from './harness';
import { harnessPerFile, SHOTS } from './per-file';
import { cuts, useFont, WIDE_MARKS } from './texts';

const harness = harnessPerFile();

function waiting(ask: Partial<AskView>, appearance: Partial<Appearance> = {}): Snapshot {
	const view: AskView = {
		id: 41,
		tool: 'Bash',
		text: 'npm test',
		danger: false,
		allowable: true,
		allowUnseen: true,
		questions: [],
		fromSubagent: false,
		cut: false,
		...ask,
	};
	return { glimmets: [glimmetView({ state: 'needsYou', bubble: 'Bash', ask: view, appearance })] };
}

// A question of two options about a text.
const question = (text: string): Question => ({ question: text, header: 'Markers', options: [{ label: 'Yes' }, { label: 'No' }], multiSelect: false });

const header = (opened: OpenedPage) => opened.page.locator('.ask .ask-header-text').textContent();
const buttons = (opened: OpenedPage) => opened.page.locator('.ask .ask-button').allTextContents();

describe('the ask panel on the overlay', () => {
	it('answers Allow with "allow", never "allowUnseen"', async () => {
		const opened = await harness.open('/overlay', { label: 'overlay-0', snapshot: waiting({ allowUnseen: true }) });
		const { page } = opened;
		await expect.poll(() => header(opened)).toBe('Claude wants to use Bash');
		const answers = () => page.evaluate(() => window.mockCore.calls.filter((call) => call.command === 'answer_ask'));
		// A panel takes presses only once it has shown the same face in the same place for a
		// moment, so press until one counts; the call is recorded as the click is handled.
		await expect
			.poll(async () => {
				await page.locator('.ask .ask-button', { hasText: 'Allow' }).click();
				return (await answers()).length;
			})
			.toBe(1);
		expect(await answers()).toEqual([{ command: 'answer_ask', args: { askId: 41, reply: { decision: 'allow' } } }]);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	// A style the estimate does not know draws the text wider than it was measured, so the text
	// the estimate lets stand in one line runs out of its box.
	it.each([
		[false, 'Review in the terminal', ['Deny']],
		[true, 'Claude wants to use Bash', ['Allow', 'Deny']],
	])('an overflowing text with allowUnseen %s shows %j', async (allowUnseen, face, offered) => {
		const opened = await harness.open('/overlay', { label: 'overlay-1', snapshot: { glimmets: [] } });
		const { page } = opened;
		await expect.poll(() => listening(page)).toBe(true);
		await page.addStyleTag({ content: '.ask-text .glyph { padding-right: 4px }' });
		await page.evaluate((snapshot) => window.mockCore.send('glimmets://snapshot', snapshot), waiting({ allowUnseen, text: 'x'.repeat(40) }));
		await expect.poll(() => header(opened)).toBe(face);
		expect(await buttons(opened)).toEqual(offered);
		expect(await page.locator('.ask .ask-text').getAttribute('title')).toBe('x'.repeat(40));
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	// The core's text of a command the hook cut on its way ends with the mark; a whole one has none.
	const cutOnItsWay = (length: number): Partial<AskView> => {
		const command = `echo ${'x'.repeat(length - 5)}`;
		return length > 512 ? { text: `Bash ${command.slice(0, 512)}…`, cut: true, allowable: false } : { text: `Bash ${command}`, allowable: length <= 512 };
	};
	it.each([
		[1400, true, 'Claude wants to use Bash', ['Allow', 'Deny']],
		[513, true, 'Claude wants to use Bash', ['Allow', 'Deny']],
		[1400, false, 'Review in the terminal', ['Deny']],
		[300, true, 'Claude wants to use Bash', ['Allow', 'Deny']],
		[512, true, 'Claude wants to use Bash', ['Allow', 'Deny']],
	])('shows a command of %i characters as the hook passed it on, allowed unseen %s', async (length, allowUnseen, face, offered) => {
		const ask = cutOnItsWay(length);
		const opened = await harness.open('/overlay', { label: 'overlay-0', snapshot: waiting({ ...ask, allowUnseen }) });
		const { page } = opened;
		await expect.poll(() => header(opened)).toBe(face);
		expect(await buttons(opened)).toEqual(offered);
		const note = page.locator('.ask .ask-note');
		if (SHOTS) await page.locator('.ask').screenshot({ path: `${SHOTS}/ask-command-of-${length}-${allowUnseen ? 'unseen' : 'paranoid'}.png` });
		if (!ask.cut) {
			expect(await note.count()).toBe(0);
			expect((await page.locator('.ask .ask-text').getAttribute('title'))?.endsWith('…')).toBe(false);
		} else {
			expect(await page.locator('.ask .ask-text').getAttribute('title')).toBe(ask.text);
			expect(await note.locator('.glyphs-heard').textContent()).toBe(CUT_COMMAND_NOTE);
			await expectNoteInside(opened);
		}
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	// The note is drawn whole, inside the panel, above the buttons.
	async function expectNoteInside({ page }: OpenedPage) {
		const [panel, drawn, row] = await Promise.all(['.ask', '.ask .ask-note', '.ask .ask-row'].map((at) => page.locator(at).first().evaluate((e) => e.getBoundingClientRect().toJSON() as DOMRect)));
		expect(drawn.top).toBeGreaterThanOrEqual(panel.top);
		expect(drawn.bottom).toBeLessThanOrEqual(row.top);
		expect(drawn.right).toBeLessThanOrEqual(panel.right);
		const glyphs = await page.locator('.ask .ask-note .glyph').evaluateAll((all) => all.map((glyph) => glyph.getBoundingClientRect().toJSON() as DOMRect));
		expect(glyphs.every((glyph) => glyph.bottom <= drawn.bottom + 0.5 && glyph.right <= drawn.right + 0.5)).toBe(true);
	}

	// An option label the hook cut: the core ends it with the mark and marks its question.
	it('tells on a question’s page that one of its options was cut', async () => {
		const label = `Clean up the build folder quietly ${'and more '.repeat(60)}`.slice(0, 512) + '…';
		const cut: Question = { ...question('What should I clean?'), options: [{ label }, { label: 'Nothing' }], cut: true };
		const opened = await harness.open('/overlay', {
			label: 'overlay-0',
			snapshot: waiting({ tool: 'AskUserQuestion', text: 'Pick one', questions: [question('Pick one'), cut], cut: true }),
		});
		const { page } = opened;
		await expect.poll(() => header(opened)).toBe('Markers · 1/2');
		expect(await page.locator('.ask .ask-note').count()).toBe(0);
		await expect
			.poll(async () => {
				if ((await header(opened)) === 'Markers · 1/2') await page.locator('.ask .ask-button', { hasText: 'Yes' }).click();
				return header(opened);
			})
			.toBe('Markers · 2/2');
		expect(await page.locator('.ask .ask-note .glyphs-heard').textContent()).toBe(CUT_QUESTION_NOTE);
		expect(await page.locator('.ask .ask-button').first().getAttribute('title')).toBe(label);
		if (SHOTS) await page.locator('.ask').screenshot({ path: `${SHOTS}/ask-question-cut-option.png` });
		await expectNoteInside(opened);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	const commands = [
		'git diff --stat -- src/routes/overlay/ask-panel.test.ts',
		'npm run test -- --reporter=verbose web/tests/browser/x',
		'echo "नमस्ते दुनिया, यह एक छोटा परीक्षण है" > hello.txt && cat hello.txt',
		'echo "สวัสดีชาวโลก นี่คือการทดสอบภาษาไทย" > hello.txt && cat hello.txt',
	].flatMap((line) => cuts(line, 30, 26));
	const questions = [
		'Keep the ✓ and ✗ markers in the report table? ✓ marks the rows kept, ✗ the dropped ones.',
		'क्या रिपोर्ट तालिका में सही और गलत के निशान रखें? हाँ चुनें तो दोनों निशान रहेंगे।',
	].flatMap((line) => cuts(line, 30, 26));

	// A paranoid ask (never allowed unseen) offers Allow only for a text that is drawn whole; a
	// question offers its options whatever its text, so it must be drawn whole too. Glyphs the
	// page font lacks (✓ ✗, Devanagari, Thai) are drawn by fallback fonts of other advances.
	it.each([
		['the pages’ own monospace font', undefined],
		['a system font of another advance', 'DejaVu Sans Mono'],
		['a fallback font that draws ✓ and ✗ wider', WIDE_MARKS],
	])('draws commands and questions of 30 to 55 glyphs whole, in no more lines than measured, in %s at every text size', async (_, font) => {
		const opened = await harness.open(
			'/overlay',
			{ label: 'overlay-0', snapshot: { glimmets: [] } },
			{
				policyHeader: true,
				prepare: async (page) => {
					if (font) await useFont(page, font);
				},
			},
		);
		const { page } = opened;
		await expect.poll(() => listening(page)).toBe(true);
		// The fixture draws what it is about: each script in a font of another advance than the page font's.
		const shares = await page.evaluate(() => {
			const context = document.createElement('canvas').getContext('2d')!;
			context.font = `500 100px ${getComputedStyle(document.documentElement).getPropertyValue('--glimmets-mono')}`;
			const share = (text: string) => context.measureText(text).width / context.measureText('x'.repeat([...text].length)).width;
			return [share('नमस्ते'), share('สวัสดี')];
		});
		for (const share of shares) expect(Math.abs(share - 1)).toBeGreaterThan(0.05);
		const shown = (['small', 'medium', 'big', 'huge'] as const).flatMap((bubbleTextSize) => [
			...commands.map((text, i) => ({ text, header: 'Claude wants to use Bash', zoom: bubbleTextSize, snapshot: waiting({ id: i, text, allowUnseen: false }, { bubbleTextSize }) })),
			...questions.map((text, i) => ({
				text,
				header: 'Markers',
				zoom: bubbleTextSize,
				snapshot: waiting({ id: 1000 + i, tool: 'AskUserQuestion', questions: [question(text)] }, { bubbleTextSize }),
			})),
		]);
		// In the page, one panel after another: what of each is not whole, or not in the lines
		// it was measured at, or offers no Allow for a command; nothing when all is well.
		const faults = await page.evaluate(
			async ({ panels, zooms }) => {
				const turn = () => new Promise((resolve) => setTimeout(resolve, 0));
				const found: string[] = [];
				for (const { text, header, zoom, snapshot } of panels) {
					window.mockCore.send('glimmets://snapshot', snapshot);
					while (document.querySelector('.ask-text')?.getAttribute('title') !== text) await turn();
					// The overflow test runs as the panel is drawn; its answer shows a turn later.
					await turn();
					const element = document.querySelector<HTMLElement>('.ask-text')!;
					const box = element.getBoundingClientRect();
					const lines = Number(element.style.getPropertyValue('--lines'));
					const line = 17 * zooms[zoom];
					// Each glyph's line by its middle: fallback fonts stand taller or lower in a line.
					const glyphs = [...element.querySelectorAll('.glyphs .glyph')].map((glyph) => glyph.getBoundingClientRect());
					const drawnLines = new Set(glyphs.map((glyph) => Math.floor((glyph.top + glyph.height / 2 - box.top) / line))).size;
					const wrong = [
						document.querySelector('.ask-header-text')!.textContent !== header && 'another face',
						(element.scrollHeight > element.clientHeight || element.scrollWidth > element.clientWidth) && 'overflowing',
						glyphs.some((glyph) => glyph.right > box.right + 0.5) && 'cut',
						drawnLines > lines && `${drawnLines} lines drawn, ${lines} measured`,
					].filter(Boolean);
					if (wrong.length > 0) found.push(`${zoom} ${JSON.stringify(text)}: ${wrong.join(', ')}`);
				}
				return found;
			},
			{ panels: shown, zooms: TEXT_ZOOM },
		);
		expect(faults).toEqual([]);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('the ask panel’s hit box', () => {
	const twice = harnessPerFile(2);
	const choose = (multiSelect: boolean, options: Question['options']): Partial<AskView> => ({
		tool: 'AskUserQuestion',
		questions: [{ question: 'Which tools may it use?', header: 'Tools', options, multiSelect }],
	});
	const panels: [string, Partial<AskView>][] = [
		['Allow and Deny', {}],
		['a command cut on its way', { text: `Bash echo ${'x'.repeat(507)}…`, cut: true, allowable: false }],
		['the ✓ and ✗ question', { tool: 'AskUserQuestion', questions: [question('Keep the ✓ and ✗ markers in the report table?')] }],
		['a question in Devanagari', { tool: 'AskUserQuestion', questions: [question('क्या रिपोर्ट तालिका में सही और गलत के निशान रखें?')] }],
		['a four-option multi-select', choose(true, [{ label: 'Read' }, { label: 'Write' }, { label: 'Edit' }, { label: 'Bash' }])],
		[
			'described and wrapping options',
			choose(false, [
				{ label: 'Keep the ✓ and ✗ markers in the report table and in the summary that follows it', description: 'Both marks stay as they are.' },
				{ label: 'रिपोर्ट तालिका में सही और गलत के निशान रखें', description: 'दोनों निशान वैसे ही रहेंगे।' },
			]),
		],
	];

	// A 1.5 px border is drawn in whole device pixels: 1 px at one device pixel per CSS pixel, and
	// less than 1.5 × the zoom at most zooms on two. The panel reports the box it is drawn in.
	it.each([
		[1, harness],
		[2, twice],
	])('covers the panel as drawn at a device pixel ratio of %i, at every text size', async (ratio, opened) => {
		const { page, problems } = await opened.open(
			'/overlay',
			{ label: 'overlay-0', snapshot: { glimmets: [] } },
			{
				policyHeader: true,
				prepare: async (page) => {
					await useFont(page, WIDE_MARKS);
					await pauseClock(page);
				},
			},
		);
		// The page's clock moves only as the test moves it; a minute of it only catches a hang.
		await runClockUntil(page, () => listening(page), true, 50, 60_000);
		const faults: string[] = [];
		for (const bubbleTextSize of ['small', 'medium', 'big', 'huge'] as const) {
			for (const [name, ask] of panels) {
				await page.evaluate((snapshot) => window.mockCore.send('glimmets://snapshot', snapshot), waiting(ask, { bubbleTextSize }));
				// Hit boxes go out at most every 250 ms, and the panel settles where it is placed.
				await page.clock.runFor(2000);
				const drawn = await page.locator('.ask').evaluate((panel) => panel.getBoundingClientRect().toJSON() as DOMRect);
				const sent = (await page.evaluate(() => window.mockCore.calls.filter((call) => call.command === 'set_hit_boxes').at(-1)?.args)) as { rects: Rect[] };
				const rect = sent.rects.reduce((top, each) => (each.y < top.y ? each : top));
				const [above, below] = [drawn.y - rect.y, rect.y + rect.height - drawn.bottom];
				// Whole pixels around a box drawn in fractions of one: less than a pixel over in all.
				if (Math.abs(rect.x - drawn.x) > 0.5 || Math.abs(rect.width - drawn.width) > 1 || above < -0.5 || below < -0.5 || above + below >= 1) {
					faults.push(`${bubbleTextSize} ${name}: ${JSON.stringify(rect)} around ${JSON.stringify(drawn)}`);
				}
				if (SHOTS && name.includes('question') && (bubbleTextSize === 'small' || bubbleTextSize === 'big')) {
					const clip = { x: rect.x - 8, y: rect.y - 8, width: rect.width + 16, height: rect.height + 16 };
					await page.screenshot({ path: `${SHOTS}/ask-${name.split(' ').at(-1)}-${bubbleTextSize}-${ratio}x.png`, clip });
				}
			}
		}
		expect(faults).toEqual([]);
		expect(problems).toEqual([]);
		await page.close();
	});
});
