import { describe, expect, it } from 'vitest';
import type { AskView, Appearance, Snapshot } from '../../src/lib/types';
import { glimmetView } from '../../src/lib/view-fixtures';
import type { OpenedPage } from './harness';
import { harnessPerFile } from './per-file';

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
		...ask,
	};
	return { glimmets: [glimmetView({ state: 'needsYou', bubble: 'Bash', ask: view, appearance })] };
}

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

	// Ǆ counts one unit but draws more than twice the monospace advance, so the estimate lets the
	// text stand in one line while the drawn line runs out of the box.
	it.each([
		[false, 'Review in the terminal', ['Deny']],
		[true, 'Claude wants to use Bash', ['Allow', 'Deny']],
	])('an overflowing text with allowUnseen %s shows %j', async (allowUnseen, face, offered) => {
		const opened = await harness.open('/overlay', { label: 'overlay-1', snapshot: waiting({ allowUnseen, text: 'Ǆ'.repeat(40) }) });
		await expect.poll(() => header(opened)).toBe(face);
		expect(await buttons(opened)).toEqual(offered);
		expect(await opened.page.locator('.ask .ask-text').getAttribute('title')).toBe('Ǆ'.repeat(40));
		expect(opened.problems).toEqual([]);
		await opened.page.close();
	});

	// Two commands of every length from 30 to 55 characters, cut from real-looking command lines.
	const commands = Array.from({ length: 26 }, (_, i) => 30 + i).flatMap((length) =>
		['git diff --stat -- src/routes/overlay/ask-panel.test.ts', 'npm run test -- --reporter=verbose web/tests/browser/x'].map((line) =>
			line.slice(0, length).replace(/ $/, '_'),
		),
	);

	// A paranoid ask (never allowed unseen) offers Allow only for a text that is drawn whole.
	it.each([
		['the pages’ own monospace font', undefined],
		['a system font of another advance', 'DejaVu Sans Mono'],
	])('draws every one-line command of 30 to 55 characters whole, in %s and at every text size', async (_, font) => {
		const opened = await harness.open(
			'/overlay',
			{ label: 'overlay-0', snapshot: { glimmets: [] } },
			{
				policyHeader: true,
				prepare: async (page) => {
					if (!font) return;
					// Before the page's first measurement of the advance, on the root as soon as it exists.
					await page.addInitScript((family) => {
						const set = () => document.documentElement?.style.setProperty('--glimmets-mono', family);
						if (!document.documentElement) new MutationObserver(set).observe(document, { childList: true });
						set();
					}, font);
				},
			},
		);
		const { page } = opened;
		// Events sent before the page listens are lost; it listens before it asks for its first snapshot.
		await expect.poll(() => page.evaluate(() => window.mockCore.calls.some((call) => call.command === 'get_snapshot'))).toBe(true);
		const shown = (['small', 'medium', 'big', 'huge'] as const).flatMap((bubbleTextSize) =>
			commands.map((text, i) => ({ text, snapshot: waiting({ id: i, text, allowUnseen: false }, { bubbleTextSize }) })),
		);
		// In the page, one panel after another: what of each is not a whole one-line text with
		// Allow offered, nothing when all is well.
		const faults = await page.evaluate(async (panels) => {
			const turn = () => new Promise((resolve) => setTimeout(resolve, 0));
			const found: string[] = [];
			for (const { text, snapshot } of panels) {
				window.mockCore.send('glimmets://snapshot', snapshot);
				while (document.querySelector('.ask-text')?.getAttribute('title') !== text) await turn();
				// The overflow test runs as the panel is drawn; its answer shows a turn later.
				await turn();
				const element = document.querySelector('.ask-text')!;
				const box = element.getBoundingClientRect();
				const glyphs = [...element.querySelectorAll('.glyphs .glyph')].map((glyph) => glyph.getBoundingClientRect());
				const wrong = [
					document.querySelector('.ask-header-text')!.textContent !== 'Claude wants to use Bash' && 'no Allow',
					(element.scrollHeight > element.clientHeight || element.scrollWidth > element.clientWidth) && 'overflowing',
					glyphs.some((glyph) => glyph.top !== glyphs[0].top) && 'wrapped',
					glyphs.some((glyph) => glyph.right > box.right || glyph.bottom > box.bottom) && 'cut',
				].filter(Boolean);
				if (wrong.length > 0) found.push(`${snapshot.glimmets[0].appearance.bubbleTextSize} ${JSON.stringify(text)}: ${wrong.join(' ')}`);
			}
			return found;
		}, shown);
		expect(commands.length).toBeGreaterThanOrEqual(40);
		expect(faults).toEqual([]);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});
