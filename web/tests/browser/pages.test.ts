import { describe, expect, it } from 'vitest';
import { glimmetView } from '../../src/lib/view-fixtures';
import type { OpenedPage } from './harness';
import { harnessPerFile } from './per-file';

const harness = harnessPerFile();

const one = { glimmets: [glimmetView({ sessionId: 'session-a', project: '' })] };

// The overlay's glimmets by their buttons' names ("{session id}: {state}" without a project).
async function listed(opened: OpenedPage): Promise<string[]> {
	const names = await opened.page.locator('.glimmet-btn').evaluateAll((buttons) => buttons.map((button) => button.getAttribute('aria-label') ?? ''));
	return names.map((name) => name.replace(/: \w+$/, ''));
}

describe('each route under the policy', () => {
	it.each([['/overlay', 'overlay-0', 'Glimmmets']])('%s opens as %s with the title %j and its first snapshot', async (path, label, title) => {
		const opened = await harness.open(path, { label, snapshot: one });
		const { page } = opened;
		await expect.poll(() => listed(opened)).toEqual(['session-a']);
		expect(await page.title()).toBe(title);
		expect(opened.policyHeader).toBe(harness.policy);
		const snapshotCalls = await page.evaluate(() => window.mockCore.calls.filter((call) => call.command === 'get_snapshot'));
		expect(snapshotCalls).toEqual([{ command: 'get_snapshot', args: {} }]);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('/ opens as main: the debug panel with its first simulated glimmet and the snapshot’s real sessions', async () => {
		const opened = await harness.open('/', { label: 'main', snapshot: one });
		const { page } = opened;
		await expect.poll(() => page.locator('article.real strong').allTextContents()).toEqual(['session-a']);
		expect(await page.locator('article.card strong').allTextContents()).toEqual(['shop-api-1']);
		expect(await page.title()).toBe('Glimmmets');
		expect(opened.policyHeader).toBe(harness.policy);
		expect(await page.evaluate(() => window.mockCore.calls)).toEqual([{ command: 'get_snapshot', args: {} }]);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('/settings opens as settings with its title, its overview and its first snapshot', async () => {
		const opened = await harness.open('/settings', { label: 'settings', snapshot: one });
		const { page } = opened;
		await expect.poll(() => page.evaluate(() => window.mockCore.calls.map((call) => call.command))).toEqual(['list_settings', 'get_snapshot']);
		await expect.poll(() => page.locator('h1').textContent()).toBe('General');
		expect(await page.title()).toBe('Glimmmets — Settings');
		expect(opened.policyHeader).toBe(harness.policy);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('loads the pixel font on the overlay for a sleeping glimmet’s Zs', async () => {
		const asleep = { glimmets: [glimmetView({ sessionId: 'session-a', project: '', state: 'done', hushed: true })] };
		const opened = await harness.open('/overlay', { label: 'overlay-1', snapshot: asleep });
		await expect.poll(() => listed(opened)).toEqual(['session-a']);
		const faces = await opened.page.evaluate(async () => {
			await document.fonts.ready;
			return [...document.fonts].map((face) => `${face.family} ${face.status}`);
		});
		expect(faces).toContain('Silkscreen loaded');
		expect(opened.problems).toEqual([]);
		await opened.page.close();
	});

	it('shows the error page for a path no page answers', async () => {
		const opened = await harness.open('/nowhere', { label: 'main', snapshot: one });
		await expect.poll(() => opened.page.locator('h1').textContent()).toBe('404');
		expect(await opened.page.locator('p').textContent()).toBe('Not Found');
		expect(opened.problems).toEqual([]);
		await opened.page.close();
	});
});

describe('the core connection', () => {
	it('replaces the page’s glimmets with each snapshot event, an empty list included', async () => {
		const opened = await harness.open('/overlay', { label: 'overlay-0', snapshot: one });
		const { page } = opened;
		await expect.poll(() => listed(opened)).toEqual(['session-a']);
		const two = { glimmets: ['session-b', 'session-c'].map((sessionId) => glimmetView({ sessionId, project: '' })) };
		await page.evaluate((snapshot) => window.mockCore.send('glimmets://snapshot', snapshot), two);
		await expect.poll(() => listed(opened)).toEqual(['session-b', 'session-c']);
		await page.evaluate(() => window.mockCore.send('glimmets://snapshot', { glimmets: [] }));
		await expect.poll(() => listed(opened)).toEqual([]);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it.each([
		['/settings', 'settings', 'shows it as its status', []],
		['/overlay', 'overlay-0', 'logs it', ['console: [glimmets] overlay setup failed sessions lock was poisoned']],
	])('when get_snapshot fails, %s (%s) %s', async (path, label, _what, problems) => {
		const opened = await harness.open(path, { label, snapshot: one, snapshotFailure: 'sessions lock was poisoned' });
		if (path === '/settings') {
			await expect.poll(() => opened.page.locator('[role=status]').textContent()).toBe('sessions lock was poisoned');
		} else {
			await expect.poll(() => opened.problems).toEqual(problems);
		}
		expect(opened.problems).toEqual(problems);
		await opened.page.close();
	});
});

describe('the policy', () => {
	it.each([
		['as a header and in the document', true],
		['in the document only', false],
	])('given %s, refuses inline script and eval, and reports it', async (_case, policyHeader) => {
		const opened = await harness.open('/settings', { label: 'settings', snapshot: one }, { policyHeader });
		expect(opened.policyHeader).toBe(policyHeader ? harness.policy : undefined);
		await expect.poll(() => opened.page.locator('nav.sidebar').count()).toBe(1);
		// The eval runs from a timer: code that devtools evaluates itself is exempt from the policy.
		const outcome = await opened.page.evaluate(
			() =>
				new Promise((resolve) => {
					const script = document.createElement('script');
					script.textContent = 'window.inlineRan = true';
					document.body.append(script);
					setTimeout(() => {
						let evalRan: string;
						try {
							evalRan = String(eval('"eval ran"'));
						} catch (error) {
							evalRan = (error as Error).name;
						}
						resolve({ inlineRan: (window as { inlineRan?: boolean }).inlineRan ?? false, evalRan });
					}, 0);
				}),
		);
		expect(outcome).toEqual({ inlineRan: false, evalRan: 'EvalError' });
		await expect.poll(() => opened.problems.filter((problem) => problem.includes('policy violation: script-src'))).toHaveLength(2);
		await opened.page.close();
	});
});
