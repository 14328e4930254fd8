// Pages on Playwright's fake clock, paused from the page's first script: its timers, animation
// frames and both clocks move only when a test runs it, however long the machine takes between
// two steps of the test.
import type { Page } from 'playwright-core';
import { expect } from 'vitest';
import type { Snapshot } from '../../src/lib/types';
import type { Harness, OpenedPage } from './harness';
import type { MockPageOptions } from './mock-channel';

// Pausing installs the clock: the page's Date starts here, performance.now() at 0.
export function pauseClock(page: Page): Promise<void> {
	return page.clock.pauseAt(1_700_000_000_000);
}

// Runs the clock in steps until the probe answers what is wanted (compared as JSON). The limit
// is the page's time, not the machine's, and only catches a hang.
export async function runClockUntil<T>(page: Page, probe: () => Promise<T>, wanted: T, stepMs = 50, limitMs = 20_000): Promise<void> {
	for (let ran = 0; ran <= limitMs; ran += stepMs) {
		if (JSON.stringify(await probe()) === JSON.stringify(wanted)) return;
		await page.clock.runFor(stepMs);
	}
	expect(await probe()).toEqual(wanted);
}

// The first screen's overlay on the paused clock, once its shelf is there. The clock has not
// moved yet: a page that loads slowly never plays anything out before the test looks.
export async function openOverlay(
	harness: Harness,
	snapshot: Snapshot,
	extra: Partial<MockPageOptions> = {},
	{ width = 1440, height = 340 } = {},
): Promise<OpenedPage> {
	const opened = await harness.open(
		'/overlay',
		{ label: 'overlay-0', snapshot, ...extra },
		{
			policyHeader: true,
			prepare: async (page) => {
				await pauseClock(page);
				await page.setViewportSize({ width, height });
			},
		},
	);
	await opened.page.locator('.shelf').waitFor({ state: 'attached' });
	return opened;
}
