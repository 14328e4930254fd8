import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { glimmetView, subagentView } from '../../src/lib/view-fixtures';
import type { GlimmetView, Rect, Snapshot } from '../../src/lib/types';
import { startHarness, type Harness, type OpenedPage } from './harness';
import type { MockPageOptions } from './mock-channel';

let harness: Harness;
beforeAll(async () => {
	harness = await startHarness();
});
afterAll(async () => {
	await harness?.close();
});

declare global {
	interface Window {
		frameRequests: number;
	}
}

// The page runs on Playwright's fake clock: timers, animation frames and both clocks move
// only when the test says so.
async function openOverlay(snapshot: Snapshot, extra: Partial<MockPageOptions> = {}): Promise<OpenedPage> {
	const opened = await harness.open(
		'/overlay',
		{ label: 'overlay-0', snapshot, ...extra },
		{
			policyHeader: true,
			prepare: async (page) => {
				await page.clock.install({ time: 1_700_000_000_000 });
				await page.setViewportSize({ width: 1440, height: 340 });
			},
		},
	);
	await until(opened.page, () => opened.page.locator('.shelf').count(), 1);
	return opened;
}

// Runs the fake clock in small steps until the probe answers what is wanted.
async function until<T>(page: Page, probe: () => Promise<T>, wanted: T, stepMs = 50, limitMs = 20_000): Promise<void> {
	for (let ran = 0; ran <= limitMs; ran += stepMs) {
		if (JSON.stringify(await probe()) === JSON.stringify(wanted)) return;
		await page.clock.runFor(stepMs);
	}
	expect(await probe()).toEqual(wanted);
}

// Counts the page's requests for animation frames from now on.
async function countFrameRequests(page: Page): Promise<void> {
	await page.evaluate(() => {
		window.frameRequests = 0;
		const request = window.requestAnimationFrame.bind(window);
		window.requestAnimationFrame = (callback) => {
			window.frameRequests++;
			return request(callback);
		};
	});
}

const calls = (page: Page, command: string) =>
	page.evaluate((name) => window.mockCore.calls.filter((call) => call.command === name).map((call) => call.args), command);

const measured = (page: Page) =>
	page.evaluate(() =>
		[...document.querySelectorAll('[data-hitbox]')].map((element) => {
			const box = element.getBoundingClientRect();
			return { x: Math.round(box.x), y: Math.round(box.y), width: Math.round(box.width), height: Math.round(box.height) };
		}),
	);

const sleeper = (sessionId: string): GlimmetView => glimmetView({ sessionId, project: sessionId, state: 'done', hushed: true });
const worker = (sessionId: string, fields: Partial<GlimmetView> = {}): GlimmetView =>
	glimmetView({ sessionId, project: sessionId, state: 'working', bubble: null, ...fields });

describe('the overlay shelf', () => {
	it('draws each glimmet as its button, and asks for no frame once every sprite has played out', async () => {
		const opened = await openOverlay({ glimmets: [sleeper('a'), sleeper('b')] });
		const { page } = opened;
		await until(page, () => page.locator('.glimmet-btn').count(), 2);
		expect(await page.locator('.glimmet-btn').evaluateAll((buttons) => buttons.map((button) => button.getAttribute('aria-label')))).toEqual([
			'a: done',
			'b: done',
		]);
		// The sleep animation plays once (1.4 s) and the dream bubbles settle.
		await page.clock.runFor(3000);
		await countFrameRequests(page);
		await page.clock.runFor(5000);
		expect(await page.evaluate(() => window.frameRequests)).toBe(0);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('takes at most one frame per 29.3 ms while a glimmet works, and sleeps on an empty snapshot', async () => {
		const opened = await openOverlay({ glimmets: [worker('a')] });
		const { page } = opened;
		await until(page, () => page.locator('.glimmet-walker').count(), 1);
		await page.evaluate(() => {
			const times: number[] = [];
			(window as unknown as { moves: number[] }).moves = times;
			new MutationObserver(() => times.push(performance.now())).observe(document.querySelector('.glimmet-walker')!, {
				attributes: true,
				attributeFilter: ['style'],
			});
		});
		await page.clock.runFor(5000);
		const moves = await page.evaluate(() => (window as unknown as { moves: number[] }).moves);
		const gaps = moves.slice(1).map((time, i) => time - moves[i]);
		expect(moves.length).toBeGreaterThan(100);
		expect(Math.min(...gaps)).toBeGreaterThanOrEqual(1000 / 30 - 4);

		await page.evaluate(() => window.mockCore.send('glimmets://snapshot', { glimmets: [] }));
		await until(page, () => page.locator('.slot').count(), 0);
		await countFrameRequests(page);
		await page.clock.runFor(5000);
		expect(await page.evaluate(() => window.frameRequests)).toBe(0);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});
