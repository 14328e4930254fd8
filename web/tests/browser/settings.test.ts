import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { glimmetView } from '../../src/lib/view-fixtures';
import { calls, type OpenedPage } from './harness';
import { pauseClock } from './fake-clock';
import { harnessPerFile, shoot } from './per-file';
import type { MockPageOptions } from './mock-channel';
import { HOME, settingsOverview } from './settings-fixture';

const harness = harnessPerFile();

const snapshot = {
	glimmets: [
		glimmetView({ sessionId: 'session-a', configDir: `${HOME}/.claude`, cwd: `${HOME}/src/scratch`, project: 'scratch', state: 'working' }),
	],
};

// paused runs the page on Playwright's fake clock, paused from the start: its timers, the mock
// core's replies among them, run only as `stepping` moves the clock, so a pause the page waits
// out never ends between two of the test's steps however slow the machine is.
async function openSettings(options: Partial<MockPageOptions> = {}, colorScheme: 'light' | 'dark' = 'light', paused = false): Promise<OpenedPage> {
	const opened = await harness.open(
		'/settings',
		{ label: 'settings', snapshot, overview: settingsOverview(), ...options },
		{ policyHeader: true, prepare: paused ? pauseClock : undefined },
	);
	await opened.page.emulateMedia({ colorScheme, reducedMotion: 'reduce' });
	await opened.page.setViewportSize({ width: 1180, height: 860 });
	if (paused) await expect.poll(stepping(opened.page, () => heading(opened))).toBe('default');
	return opened;
}

// A probe that first runs the paused clock a step: 10 ms is far inside any pause the page waits
// out; a test waiting for a pause to end takes longer steps.
function stepping<T>(page: Page, probe: () => Promise<T>, stepMs = 10): () => Promise<T> {
	return async () => {
		await page.clock.runFor(stepMs);
		return probe();
	};
}

const heading = (opened: OpenedPage) => opened.page.locator('main h1').textContent();

describe('every pane from a full overview', () => {
	it.each(['light', 'dark'] as const)('draws the setup, project and General panes and the quick find in the %s scheme without a problem', async (scheme) => {
		const opened = await openSettings({}, scheme);
		const { page } = opened;
		await expect.poll(() => heading(opened)).toBe('default');
		await expect.poll(() => page.locator('button.setup.current .setup-name').textContent()).toBe('default');
		expect(await page.locator('button.setup .status').allTextContents()).toEqual(['● Connected', '▲ Needs repair', '● Not connected']);
		expect(await page.locator('button.setup svg.mark').evaluateAll((marks) => marks.map((mark) => mark.getAttribute('aria-label')))).toEqual([
			'Claude Code',
			'Codex',
			'Gemini',
		]);
		expect(await page.locator('button.setup .count').allTextContents()).toEqual(['3', '1', '0']);
		await shoot(opened, `setup-${scheme}`);

		await page.locator('button.setup', { hasText: 'codex-work' }).click();
		await expect.poll(() => heading(opened)).toBe('codex-work');
		await expect.poll(() => page.locator('ul.warnings li').allTextContents()).toEqual([settingsOverview().setups[1].warnings[0]]);
		await page.locator('nav.tabs button', { hasText: 'Projects' }).click();
		await expect.poll(() => page.locator('main .body').textContent()).toContain('notes');
		await shoot(opened, `projects-${scheme}`);

		await page.locator('main .body button', { hasText: 'notes' }).first().click();
		await expect.poll(() => heading(opened)).toBe('notes');
		expect(await page.locator('button.setup.current .setup-name').textContent()).toBe('codex-work');
		// A project that sets nothing inherits everything from the setup it was opened from.
		expect(new Set(await page.locator('.source.inherited').allTextContents())).toEqual(new Set(['From codex-work']));
		await expect.poll(() => page.locator('button.more').textContent()).toContain('All from codex-work');
		await shoot(opened, `project-${scheme}`);

		await page.locator('button.general').click();
		await expect.poll(() => heading(opened)).toBe('General');
		expect(await page.locator('button.general').getAttribute('aria-current')).toBe('page');
		await expect.poll(() => page.locator('aside[aria-label=Preview] .summary').textContent()).toContain('When a turn finishes it waves for 6 s');
		await shoot(opened, `general-${scheme}`);
		await page.locator('main .body').evaluate((body) => body.scrollTo(0, body.scrollHeight));
		await shoot(opened, `general-end-${scheme}`);

		await page.locator('button.find').click();
		await expect.poll(() => page.getByRole('dialog').count()).toBe(1);
		await shoot(opened, `quick-find-${scheme}`);

		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('the page frame', () => {
	it('shows General with its neutral banner until the first overview answers, then the first setup', async () => {
		// The core's replies are held from the moment the page's channel exists.
		const opened = await harness.open('/settings', { label: 'settings', snapshot, overview: settingsOverview() }, {
			policyHeader: true,
			prepare: async (page) => {
				await page.addInitScript(() => {
					let core: { hold(): void } | undefined;
					Object.defineProperty(window, 'mockCore', {
						configurable: true,
						get: () => core,
						set: (value: { hold(): void }) => {
							core = value;
							value.hold();
						},
					});
				});
			},
		});
		const { page } = opened;
		await expect.poll(() => heading(opened)).toBe('General');
		expect(await page.locator('main .banner.neutral').textContent()).toBe(
			'No setups found yet. Add a Claude, Codex or Gemini config folder below, or start a session with hooks installed.',
		);
		expect(await page.locator('nav.sidebar .empty').textContent()).toBe('No setups found yet.');
		await page.evaluate(() => window.mockCore.release());
		await expect.poll(() => heading(opened)).toBe('default');
		expect(await page.locator('main .banner.neutral').count()).toBe(0);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('toggles the quick find with Ctrl+K and Ctrl+Shift+K, reloads on focus, and keeps a message until it is dismissed', async () => {
		const opened = await openSettings();
		const { page } = opened;
		await expect.poll(() => heading(opened)).toBe('default');
		expect(await page.locator('button.find kbd').textContent()).toBe('Ctrl+K');
		await page.keyboard.press('Control+k');
		await expect.poll(() => page.getByRole('dialog').count()).toBe(1);
		await page.keyboard.press('Control+Shift+K');
		await expect.poll(() => page.getByRole('dialog').count()).toBe(0);

		// A new selection starts its pane at the top.
		await page.locator('main .body').evaluate((body) => body.scrollTo(0, 600));
		await page.locator('button.setup', { hasText: 'gemini' }).click();
		await expect.poll(() => page.locator('main .body').evaluate((body) => body.scrollTop)).toBe(0);

		const loads = (await calls(opened.page, 'list_settings')).length;
		await page.evaluate(() => window.dispatchEvent(new Event('focus')));
		await expect.poll(async () => (await calls(opened.page, 'list_settings')).length).toBe(loads + 1);

		await page.evaluate(() => (window.mockCoreOptions.failures = { set_paranoid: 'cannot remember paranoid mode: read-only' }));
		await page.locator('button.general').click();
		await page.getByRole('switch', { name: 'Paranoid mode' }).click();
		const message = page.getByRole('status');
		await expect.poll(() => message.textContent()).toBe('cannot remember paranoid mode: read-only');
		// The switch shows what the reloaded overview says.
		await expect.poll(async () => (await calls(opened.page, 'list_settings')).length).toBe(loads + 2);
		expect(await page.getByRole('switch', { name: 'Paranoid mode' }).getAttribute('aria-checked')).toBe('false');
		await shoot(opened, 'message');
		await message.getByRole('button', { name: 'Dismiss' }).click();
		await expect.poll(() => message.count()).toBe(0);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('the first load', () => {
	it('draws General with its defaults editor after a failed first load', async () => {
		const opened = await openSettings({ failures: { list_settings: 'cannot read added.json' } });
		const { page } = opened;
		await expect.poll(() => page.getByRole('status').textContent()).toBe('cannot read added.json');
		expect(await heading(opened)).toBe('General');
		await expect.poll(() => page.getByRole('group', { name: 'Glimmet size' }).count()).toBe(1);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('the colour of the defaults', () => {
	async function openColour(paused = false): Promise<OpenedPage> {
		const opened = await openSettings({}, 'light', paused);
		await opened.page.locator('button.general').click();
		await opened.page.getByRole('button', { name: 'Glimmet colour #D97757' }).click();
		await expect.poll(() => opened.page.locator('.picker .square').count()).toBe(1);
		return opened;
	}

	const stored = settingsOverview().defaults.patch;
	const shownColour = (opened: OpenedPage) => opened.page.locator('.colour-button .mono').textContent();

	it('previews every step of a drag and saves once, at the release', async () => {
		const opened = await openColour();
		const { page } = opened;
		const square = await page.locator('.picker .square').boundingBox();
		if (!square) throw new Error('the square is not drawn');
		await page.mouse.move(square.x + square.width * 0.2, square.y + square.height * 0.5);
		await page.mouse.down();
		const seen = new Set<string | null>();
		for (const share of [0.4, 0.6, 0.8, 1]) {
			await page.mouse.move(square.x + square.width * share, square.y + 2);
			await expect.poll(() => shownColour(opened)).not.toBe([...seen].at(-1) ?? '#D97757');
			seen.add(await shownColour(opened));
		}
		expect(seen.size).toBe(4);
		expect(await calls(opened.page, 'save_defaults')).toEqual([]);
		await page.mouse.up();
		await expect.poll(() => calls(opened.page, 'save_defaults')).toHaveLength(1);
		const [save] = (await calls(opened.page, 'save_defaults')) as { patch: Record<string, unknown>; base: unknown }[];
		expect(save.base).toEqual(stored);
		expect(save.patch).toEqual({ ...stored, color: [...seen].at(-1) });
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('saves a burst of arrow keys once, after the pause, and a typed short code at once when the field is left', async () => {
		const opened = await openColour(true);
		const { page } = opened;
		await page.locator('.picker .hue').focus();
		// Keys 100 ms apart on the page's clock: one burst, each key inside the last one's pause.
		for (let i = 0; i < 3; i++) {
			await page.keyboard.press('Shift+ArrowRight');
			await page.clock.runFor(100);
		}
		await expect.poll(stepping(page, () => calls(opened.page, 'save_defaults'), 100)).toHaveLength(1);
		const hue = (await calls(opened.page, 'save_defaults')) as { patch: { color: string } }[];
		expect(hue[0].patch.color).toBe(await page.locator('.picker .hex input').inputValue());

		const field = page.getByRole('textbox', { name: 'Colour as a hex code' });
		await field.fill('#abc');
		await field.press('Enter');
		// Saves go one at a time, each after the last one's reload.
		await expect.poll(stepping(page, () => calls(opened.page, 'save_defaults'))).toHaveLength(2);
		expect(((await calls(opened.page, 'save_defaults')) as { patch: { color: string } }[])[1].patch.color).toBe('#AABBCC');

		await field.fill('12345z');
		expect(await page.locator('.picker .hex').getAttribute('class')).toContain('invalid');
		await field.press('Enter');
		expect(await field.inputValue()).toBe('#AABBCC');
		expect(await calls(opened.page, 'save_defaults')).toHaveLength(2);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('editing the defaults', () => {
	type Patch = Record<string, unknown>;
	const lastSave = async (opened: OpenedPage): Promise<Patch> => {
		const saves = (await calls(opened.page, 'save_defaults')) as { patch: Patch }[];
		return saves.at(-1)?.patch ?? {};
	};

	it('pins, resets, clamps and hides fields, saving one whole patch per change', async () => {
		const opened = await openSettings();
		const { page } = opened;
		await page.locator('button.general').click();
		await expect.poll(() => heading(opened)).toBe('General');
		const saved = async (count: number) => {
			await expect.poll(async () => (await calls(opened.page, 'save_defaults')).length).toBe(count);
			// Each save reloads before the next change is judged.
			await expect.poll(() => page.evaluate(() => window.mockCore.calls.at(-1)?.command)).toBe('list_settings');
			return lastSave(opened);
		};
		const stored = settingsOverview().defaults.patch;
		const size = page.getByRole('group', { name: 'Glimmet size' });

		// Pressing the inherited size pins it here.
		expect(await size.getByRole('button', { name: 'Medium' }).getAttribute('aria-pressed')).toBe('true');
		await size.getByRole('button', { name: 'Medium' }).click();
		expect(await saved(1)).toEqual({ ...stored, size: 'M' });
		const sizeRow = page.locator('.row', { has: size });
		await sizeRow.getByRole('button', { name: 'Reset' }).click();
		expect(await saved(2)).toEqual(stored);
		await expect.poll(() => sizeRow.getByRole('button', { name: 'Reset' }).count()).toBe(0);

		const stepper = page.getByRole('group', { name: 'Most subagents shown' });
		await stepper.getByRole('button', { name: 'More' }).click();
		expect(await saved(3)).toEqual({ ...stored, maxVisibleSubagents: 7 });
		await stepper.getByRole('spinbutton').fill('12.6');
		await stepper.getByRole('spinbutton').press('Enter');
		expect(await saved(4)).toEqual({ ...stored, maxVisibleSubagents: 10 });
		await expect.poll(() => stepper.getByRole('button', { name: 'More' }).isDisabled()).toBe(true);
		await stepper.getByRole('spinbutton').fill('');
		await stepper.getByRole('spinbutton').press('Enter');
		expect(await saved(5)).toEqual({ bubbleTextSize: 'medium' });

		const wave = page.getByRole('spinbutton', { name: 'Wave for, in seconds' });
		await wave.fill('1');
		await wave.press('Enter');
		expect(await saved(6)).toEqual({ bubbleTextSize: 'medium', nudgeAfterSec: 2 });
		await expect.poll(() => wave.inputValue()).toBe('2');

		await page.getByRole('group', { name: 'When a turn finishes' }).getByRole('button', { name: /Just stop/ }).click();
		expect(await saved(7)).toEqual({ bubbleTextSize: 'medium', nudgeAfterSec: 2, onDone: 'stop' });
		await expect.poll(() => page.locator('.timing').count()).toBe(0);
		await expect.poll(() => page.locator('.summary').textContent()).toBe('When a turn finishes it stands still. No animation.');

		await page.getByRole('switch', { name: 'Let subagents speak' }).click();
		expect(await saved(8)).toMatchObject({ subagentBubbles: false });
		await expect.poll(() => page.getByRole('switch', { name: 'Show subagent commands' }).isDisabled()).toBe(true);
		expect(await page.getByRole('switch', { name: 'Show subagent commands' }).getAttribute('aria-checked')).toBe('true');
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('sends the chosen screen’s display record, or clears the choice', async () => {
		const opened = await openSettings();
		const { page } = opened;
		await page.locator('button.general').click();
		const builtIn = page.getByRole('button', { name: /^Built-in Retina Display, Apple · 2560×1600 · 120 Hz · ID 1, primary$/ });
		expect(await page.getByRole('button', { name: /^DELL U2723QE,/ }).getAttribute('aria-pressed')).toBe('true');
		await builtIn.click();
		await expect.poll(() => calls(opened.page, 'set_screen')).toEqual([{ cleared: false, display: settingsOverview().screens[0].display }]);
		await page.getByRole('button', { name: 'Primary display' }).click();
		await expect.poll(() => calls(opened.page, 'set_screen')).toHaveLength(2);
		expect((await calls(opened.page, 'set_screen'))[1]).toEqual({ cleared: true, display: null });
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('the screen picker', () => {
	it('marks an unplugged choice, and only the first of two screens that share a key', async () => {
		const unplugged = { ...settingsOverview(), screen: 'Studio Display|5120x2880|0,0' };
		let opened = await openSettings({ overview: unplugged });
		await opened.page.locator('button.general').click();
		const hints = () => opened.page.locator('.hint').allTextContents();
		await expect.poll(hints).toEqual(['That display is not plugged in; the glimmets are on the primary display until it is.']);
		expect(await opened.page.locator('button.display[aria-pressed=true], .resolved-name').count()).toBe(0);
		await opened.page.close();

		const twins = settingsOverview();
		twins.screens = [twins.screens[1], { ...twins.screens[1], primary: true, about: null }];
		opened = await openSettings({ overview: twins });
		await opened.page.locator('button.general').click();
		await expect.poll(() => opened.page.locator('button.display').count()).toBe(2);
		expect(await opened.page.locator('button.display').evaluateAll((buttons) => buttons.map((button) => button.getAttribute('aria-pressed')))).toEqual([
			'true',
			'false',
		]);
		expect(await hints()).toEqual([
			'Two displays here are "DELL U2723QE", identical right down to position — an assignment to either one will not stick; the glimmets land wherever it falls back to instead.',
		]);
		expect(opened.problems).toEqual([]);
		await opened.page.close();
	});
});

describe('the General pane’s cards', () => {
	it.each([
		['unsupported', null, false],
		['missing', 'Off', true],
		['granted', 'On', false],
	] as const)('with Full Disk Access %s shows %s and a button: %s', async (diskAccess, word, button) => {
		const overview = { ...settingsOverview(), diskAccess };
		const opened = await openSettings({ overview });
		const { page } = opened;
		await page.locator('button.general').click();
		await expect.poll(() => page.locator('section[aria-label="Launch at login"]').count()).toBe(1);
		expect(await page.locator('section[aria-label="Launch at login"] .desc').textContent()).toBe(
			'Start Glimmmets when you log in, so glimmets show up for every session.',
		);
		const card = page.locator('section[aria-label="Full Disk Access"]');
		expect(await card.count()).toBe(word === null ? 0 : 1);
		if (word !== null) expect(await card.locator('.status').textContent()).toBe(word);
		expect(await page.getByRole('button', { name: 'Open System Settings' }).count()).toBe(button ? 1 : 0);
		expect(await page.locator('section[aria-label="Debug panel"]').count()).toBe(0);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('offers the tray menu’s items only where no tray shows, and the switch shows what the core says after it reloads', async () => {
		const overview = { ...settingsOverview(), trayShown: false };
		const opened = await openSettings({ overview });
		const { page } = opened;
		await page.locator('button.general').click();
		const card = page.locator('section[aria-label="Tray menu"]');
		await expect.poll(() => card.count()).toBe(1);
		const hide = card.getByRole('switch', { name: 'Hide glimmets' });
		expect(await hide.getAttribute('aria-checked')).toBe('false');
		await page.evaluate(() => (window.mockCoreOptions.overview!.glimmetsHidden = true));
		await hide.click();
		await expect.poll(() => hide.getAttribute('aria-checked')).toBe('true');
		await card.getByRole('button', { name: 'Quit Glimmmets' }).click();
		await expect.poll(() => calls(opened.page, 'quit_app')).toHaveLength(1);
		expect(await calls(opened.page, 'set_glimmets_hidden')).toEqual([{ hidden: true }]);

		// A tray host that has come meanwhile takes the items back at the next reload.
		await page.evaluate(() => (window.mockCoreOptions.overview!.trayShown = true));
		await page.evaluate(() => window.dispatchEvent(new Event('focus')));
		await expect.poll(() => card.count()).toBe(0);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('the preview stage', () => {
	it('cycles its states, returns to the finished one when onDone changes, and keeps the state through other changes', async () => {
		const opened = await openSettings();
		const { page } = opened;
		await page.locator('button.general').click();
		const stage = page.locator('aside[aria-label=Preview] .stage');
		const mood = stage.getByRole('button', { name: /./ });
		await expect.poll(() => mood.textContent()).toBe('Sleeping');
		// Defaults allow 6 subagents: three followers sized by model and a badge for the rest.
		expect(await stage.locator('.extra').textContent()).toBe('+3');
		expect(await stage.locator('.follower .glimmet').evaluateAll((boxes) => boxes.map((box) => (box as HTMLElement).style.width))).toEqual([
			'40px',
			'30px',
			'20px',
		]);
		const labels: (string | null)[] = [];
		for (let i = 0; i < 4; i++) {
			await mood.click();
			labels.push(await mood.textContent());
		}
		expect(labels).toEqual(['Working', 'Thinking', 'Asking', 'Sleeping']);

		await mood.click();
		await page.getByRole('group', { name: 'Glimmet size' }).getByRole('button', { name: 'Large' }).click();
		await expect.poll(() => stage.locator('.floor > .glimmet').evaluate((box) => (box as HTMLElement).style.width)).toBe('90px');
		expect(await mood.textContent()).toBe('Working');
		await page.getByRole('group', { name: 'When a turn finishes' }).getByRole('button', { name: /Pester/ }).click();
		await expect.poll(() => mood.textContent()).toBe('Pestering');
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	// Every part of the stage, at every point of the Zs' drift, with the badge, the followers and
	// a Large glimmet at the window's widths: nothing stands or drifts outside the card.
	it.each([1120, 820])('keeps every figure, badge and Z inside its card at %i px', async (width) => {
		const overview = settingsOverview();
		overview.defaults.patch = {}; // ten subagents: "+7" and three followers
		const opened = await openSettings({ overview });
		const { page } = opened;
		await page.emulateMedia({ reducedMotion: 'no-preference' });
		await page.setViewportSize({ width, height: 860 });
		const outside = () =>
			page.evaluate(() => {
				const found: string[] = [];
				for (const stage of document.querySelectorAll('aside .stage')) {
					const card = stage.getBoundingClientRect();
					const animations = stage.getAnimations({ subtree: true });
					animations.forEach((animation) => animation.pause());
					for (let time = 0; time <= 3600; time += 100) {
						animations.forEach((animation) => (animation.currentTime = time));
						for (const part of stage.querySelectorAll('.glimmet, .glimmet-z, .extra')) {
							const box = part.getBoundingClientRect();
							const inside = box.left >= card.left - 0.5 && box.right <= card.right + 0.5 && box.top >= card.top - 0.5 && box.bottom <= card.bottom + 0.5;
							if (!inside) found.push(`${part.className || part.textContent} at ${time} ms`);
						}
					}
					animations.forEach((animation) => animation.play());
				}
				return [...new Set(found)];
			});
		const size = (name: string) => page.getByRole('group', { name: 'Glimmet size' }).getByRole('button', { name });
		const glimmet = page.locator('aside .floor > .glimmet').last();

		await page.locator('button.general').click();
		for (const [name, drawn] of [['Small', '54px'], ['Medium', '72px'], ['Large', '90px']]) {
			await size(name).click();
			await expect.poll(() => glimmet.evaluate((box) => (box as HTMLElement).style.width)).toBe(drawn);
			await expect.poll(() => page.locator('aside .glimmet-z').count()).toBe(2);
			await expect.poll(outside).toEqual([]);
		}
		await shoot(opened, `preview-large-${width}`);

		// The project's pair: the layer below and the project's own, both Large and asleep.
		await page.locator('button.setup', { hasText: 'default' }).click();
		await page.locator('nav.tabs button', { hasText: 'Projects' }).click();
		await page.locator('button.row', { hasText: 'lighthouse' }).click();
		await size('Large').click();
		await page.getByRole('group', { name: 'When a turn finishes' }).getByRole('button', { name: /Sleep/ }).click();
		await expect.poll(() => page.locator('aside .glimmet-z').count()).toBe(2);
		await expect.poll(outside).toEqual([]);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('names a character without artwork and draws it as the crab', async () => {
		const overview = settingsOverview();
		overview.setups[2].patch = { character: 'robot' };
		const opened = await openSettings({ overview });
		const { page } = opened;
		await page.locator('button.setup', { hasText: 'gemini' }).click();
		await expect.poll(() => page.getByText('There is no artwork for “robot”, so it is drawn as the crab.').count()).toBe(1);
		expect(await page.getByRole('group', { name: 'Character' }).getByRole('button', { pressed: true }).textContent()).toContain('Crab');
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('the hook program', () => {
	it('copies its path and says so, then goes back to Copy', async () => {
		const opened = await openSettings({}, 'light', true);
		const { page } = opened;
		await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.origin });
		await page.locator('button.general').click();
		const copy = page.locator('section[aria-label="Hook program"] button');
		await copy.click();
		await expect.poll(() => copy.textContent()).toContain('Copied');
		expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('/opt/glimmmets/glimmmets');
		await page.clock.runFor(2000);
		await expect.poll(() => copy.textContent()).toMatch(/^\s*Copy\s*$/);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('the setup’s name', () => {
	it('goes, once typing pauses or the field is left, to the setup it was typed in; an empty name drops the key', async () => {
		const opened = await openSettings({}, 'light', true);
		const { page } = opened;
		const saves = () => calls(opened.page, 'save_setup') as Promise<{ configDir: string; patch: Record<string, unknown> }[]>;
		const name = page.getByRole('textbox', { name: 'Name' });
		for (const key of 'Home') {
			await name.press(key);
			await page.clock.runFor(100);
		}
		await page.locator('button.setup', { hasText: 'gemini' }).click();
		await expect.poll(stepping(page, saves)).toHaveLength(1);
		expect((await saves())[0]).toMatchObject({ configDir: `${HOME}/.claude`, patch: { profile: 'Home' } });

		await page.locator('button.setup', { hasText: 'codex-work' }).click();
		await expect.poll(stepping(page, () => name.inputValue())).toBe('Work');
		await name.fill('');
		await expect.poll(stepping(page, saves, 100)).toHaveLength(2);
		const cleared = (await saves())[1];
		expect(cleared.configDir).toBe(`${HOME}/.codex-work`);
		expect(cleared.patch).not.toHaveProperty('profile');
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('an edit saved after its pause', () => {
	// Another program turns the sound on while the edit waits out its 400 ms; the file watch
	// reloads the page, on the paused clock, inside the wait.
	it.each<[string, (page: Page) => Promise<void>, Record<string, unknown>]>([
		['a name typed', (page) => page.getByRole('textbox', { name: 'Name' }).press('H'), { profile: 'H' }],
		[
			'a colour typed',
			async (page) => {
				await page.getByRole('button', { name: 'Glimmet colour #5E9E96' }).click();
				await page.getByRole('textbox', { name: 'Colour as a hex code' }).fill('#445566');
			},
			{ color: '#445566' },
		],
	])('%s keeps the key the other program wrote', async (_case, edit, change) => {
		const opened = await openSettings({}, 'light', true);
		const { page } = opened;
		const sound = page.getByRole('switch', { name: 'Play a sound' });
		expect(await sound.getAttribute('aria-checked')).toBe('false');

		await edit(page);
		await page.evaluate(() => {
			const overview = window.mockCoreOptions.overview;
			if (overview) overview.setups[0].patch = { ...overview.setups[0].patch, sound: true };
			window.mockCore.send('settings-changed', null);
		});
		await expect.poll(stepping(page, () => sound.getAttribute('aria-checked'))).toBe('true');
		expect(await calls(opened.page, 'save_setup')).toEqual([]);

		await page.clock.runFor(500);
		await expect.poll(() => calls(opened.page, 'save_setup')).toHaveLength(1);
		const [save] = (await calls(opened.page, 'save_setup')) as { patch: Record<string, unknown>; base: Record<string, unknown> }[];
		const stored = { ...settingsOverview().setups[0].patch, sound: true };
		expect(save).toEqual({ configDir: `${HOME}/.claude`, patch: { ...stored, ...change }, base: stored });
		// What the core then holds: the edit and the other program's key.
		expect(await page.evaluate(() => window.mockCoreOptions.overview?.setups[0].patch)).toEqual({ ...stored, ...change });
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});
