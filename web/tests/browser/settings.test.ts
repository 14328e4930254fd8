import { mkdir } from 'node:fs/promises';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { glimmetView } from '../../src/lib/view-fixtures';
import { startHarness, type Harness, type OpenedPage } from './harness';
import type { MockPageOptions } from './mock-channel';
import { HOME, SCREENS, settingsOverview } from './settings-fixture';

// Screenshots of the panes, for people to look at; nothing compares them.
const SHOTS = process.env.GLIMMETS_SHOTS;

let harness: Harness;
beforeAll(async () => {
	harness = await startHarness();
	if (SHOTS) await mkdir(SHOTS, { recursive: true });
});
afterAll(async () => {
	await harness?.close();
});

const snapshot = { glimmets: [glimmetView({ sessionId: 'session-a', configDir: `${HOME}/.claude`, cwd: `${HOME}/src/scratch` })] };

async function openSettings(options: Partial<MockPageOptions> = {}): Promise<OpenedPage> {
	const opened = await harness.open('/settings', { label: 'settings', snapshot, overview: settingsOverview(), ...options });
	await opened.page.setViewportSize({ width: 1180, height: 860 });
	return opened;
}

async function shoot(opened: OpenedPage, name: string) {
	if (SHOTS) await opened.page.screenshot({ path: `${SHOTS}/${name}.png`, fullPage: false });
}

function commands(opened: OpenedPage): Promise<{ command: string; args: unknown }[]> {
	return opened.page.evaluate(() => window.mockCore.calls);
}

describe('the settings window', () => {
	it('opens on the first setup and shows every pane from a full overview without a problem', async () => {
		const opened = await openSettings();
		const { page } = opened;
		await expect.poll(() => page.locator('button.setup.current .setup-name').textContent()).toBe('default');
		await expect.poll(() => page.locator('main h1').textContent()).toBe('default');
		await shoot(opened, 'setup');

		await page.locator('button.general').click();
		await expect.poll(() => page.locator('main h1').textContent()).toBe('General');
		await expect.poll(() => page.locator('.preview-stage, aside[aria-label=Preview]').count()).toBe(1);
		await shoot(opened, 'general');
		await page.locator('main .body').evaluate((body) => body.scrollTo(0, 900));
		await shoot(opened, 'general-lower');

		expect(opened.problems).toEqual([]);
		await page.close();
	});
});
