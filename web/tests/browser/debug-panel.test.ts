import { describe, expect, it } from 'vitest';
import { glimmetView } from '../../src/lib/view-fixtures';
import { harnessPerFile, SHOTS } from './per-file';

const harness = harnessPerFile();

const snapshot = {
	glimmets: [
		glimmetView({ sessionId: 'real-1', project: 'shelf', state: 'working', bubble: 'Reading src/app.ts', claudePid: 4242, family: 'opus' }),
		glimmetView({ sessionId: 'sim-shop-api-1-1', project: 'shop-api-1', state: 'needsYou', bubble: 'npm test' }),
	],
};

describe('the debug panel', () => {
	it('runs a scenario through simulate, previews its look, and logs each event', async () => {
		const opened = await harness.open('/', { label: 'main', snapshot, answers: { simulate: false } });
		const { page } = opened;
		await expect.poll(() => page.locator('article.card strong').allTextContents()).toEqual(['shop-api-1']);
		expect(await page.locator('article.card').first().getAttribute('data-state')).toBe('needsYou');
		expect(await page.locator('article.real .where').textContent()).toBe('/home/u/.claude · pid 4242');
		// A simulated glimmet's bubble reads as the shelf draws it: 12 px in the pages' monospace stack.
		const bubbleFont = await page.locator('article.card .bubble').evaluate((bubble) => [getComputedStyle(bubble).fontSize, getComputedStyle(bubble).fontFamily]);
		expect(bubbleFont).toEqual(['12px', expect.stringMatching(/^ui-monospace,.*monospace$/)]);

		await page.getByRole('button', { name: /^Done · pester/ }).click();
		await expect.poll(() => page.locator('.log div').first().textContent()).toBe('pester-2 · Stop (no change)');
		const sent = await page.evaluate(() =>
			window.mockCore.calls
				.filter((call) => call.command === 'simulate')
				.map((call) => (call.args as { event: { hook_event_name: string; session_id: string } }).event)
				.map((event) => `${event.session_id} ${event.hook_event_name}`),
		);
		expect(sent).toEqual(['sim-pester-2-1 SessionStart', 'sim-pester-2-1 UserPromptSubmit', 'sim-pester-2-1 PreToolUse', 'sim-pester-2-1 Stop']);
		expect(await page.evaluate(() => window.mockCore.emitted)).toEqual([
			{ name: 'glimmets://dev-appearance', payload: { configDir: '~/.claude-sim-2', patch: { onDone: 'pester', nudgeAfterSec: 5, knockAfterSec: 10 } } },
		]);
		if (SHOTS) await page.screenshot({ path: `${SHOTS}/debug-panel.png`, fullPage: true });
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});
