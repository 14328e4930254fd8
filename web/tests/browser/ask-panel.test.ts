import { describe, expect, it } from 'vitest';
import type { AskView, Snapshot } from '../../src/lib/types';
import { glimmetView } from '../../src/lib/view-fixtures';
import type { OpenedPage } from './harness';
import { harnessPerFile } from './per-file';

const harness = harnessPerFile();

function waiting(ask: Partial<AskView>): Snapshot {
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
	return { glimmets: [glimmetView({ state: 'needsYou', bubble: 'Bash', ask: view })] };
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
			.poll(
				async () => {
					await page.locator('.ask .ask-button', { hasText: 'Allow' }).click();
					return (await answers()).length;
				},
				{ timeout: 15_000 },
			)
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
});
