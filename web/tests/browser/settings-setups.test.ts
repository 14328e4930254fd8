import { describe, expect, it } from 'vitest';
import { glimmetView } from '../../src/lib/view-fixtures';
import type { OpenedPage } from './harness';
import { harnessPerFile, shoot } from './per-file';
import type { MockPageOptions } from './mock-channel';
import { HOME, settingsOverview } from './settings-fixture';

type Page = OpenedPage['page'];

const harness = harnessPerFile();

// Sessions under the first setup: one in a folder that is no project yet (twice), one inside a
// project, and a gone one.
const snapshot = {
	glimmets: [
		glimmetView({ sessionId: 'a', configDir: `${HOME}/.claude`, cwd: `${HOME}/src/scratch`, project: 'scratch', state: 'working' }),
		glimmetView({ sessionId: 'b', configDir: `${HOME}/.claude`, cwd: `${HOME}/src/scratch`, project: 'scratch' }),
		glimmetView({ sessionId: 'c', configDir: `${HOME}/.claude`, cwd: `${HOME}/src/notes/docs`, project: 'docs' }),
		glimmetView({ sessionId: 'd', configDir: `${HOME}/.claude`, cwd: `${HOME}/src/old`, project: 'old', state: 'gone' }),
	],
};

async function openSettings(options: Partial<MockPageOptions> = {}): Promise<OpenedPage> {
	const opened = await harness.open('/settings', { label: 'settings', snapshot, overview: settingsOverview(), ...options });
	await opened.page.setViewportSize({ width: 1180, height: 860 });
	await expect.poll(() => opened.page.locator('main h1').first().textContent()).toBe('default');
	return opened;
}

function sent(opened: OpenedPage): Promise<string[]> {
	return opened.page.evaluate(() => window.mockCore.calls.map((call) => `${call.command} ${JSON.stringify(call.args)}`));
}

describe('the setup pane', () => {
	it('draws each setup’s header, connections and removal from the overview', async () => {
		const opened = await openSettings();
		const { page } = opened;
		await expect.poll(() => page.locator('main .sub').first().textContent()).toBe(`Setup in ${HOME}/.claude · 3 projects`);
		const connections = page.locator('section.connections');
		expect(await connections.locator('.pill').allTextContents()).toEqual([' Connected', ' Connected']);
		expect(await connections.locator('button').allTextContents()).toEqual(['Disconnect', 'Disconnect']);
		expect(await page.locator('nav.tabs button.current').textContent()).toBe('Appearance');
		await shoot(opened, 'setup-default');

		await page.locator('button.setup', { hasText: 'codex-work' }).click();
		await expect.poll(() => connections.locator('.desc').allTextContents()).toEqual([
			'Let the glimmet follow what Codex is doing. Run /hooks in Codex once to trust them.',
			'Another MCP server in this setup is already named glimmets-overlay.',
		]);
		expect(await connections.locator('.pill').allTextContents()).toEqual(['Needs repair', 'Name taken']);
		expect(await connections.locator('button').allTextContents()).toEqual(['Repair']);
		await shoot(opened, 'setup-codex');

		await page.locator('button.setup', { hasText: 'gemini' }).click();
		await expect.poll(() => connections.locator('.desc').nth(1).textContent()).toBe('Connect the hooks first: speech travels over them.');
		expect(await connections.locator('button:disabled').allTextContents()).toEqual(['Connect']);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('asks before removing, keeps the question to its own setup, and removes through the core', async () => {
		const opened = await openSettings();
		const { page } = opened;
		const remove = page.locator('section.remove');
		await remove.getByRole('button', { name: 'Remove setup…' }).click();
		await expect.poll(() => remove.locator('button').allTextContents()).toEqual(['Cancel', 'Remove']);

		// Another setup's pane starts at the first step; coming back does too.
		await page.locator('button.setup', { hasText: 'gemini' }).click();
		await expect.poll(() => remove.locator('.name').textContent()).toBe('Remove gemini from Glimmmets');
		expect(await remove.locator('button').allTextContents()).toEqual(['Remove setup…']);
		await page.locator('button.setup', { hasText: 'default' }).click();
		await expect.poll(() => remove.locator('button').allTextContents()).toEqual(['Remove setup…']);

		await page.evaluate(() => window.mockCore.calls.splice(0));
		await remove.getByRole('button', { name: 'Remove setup…' }).click();
		await remove.getByRole('button', { name: 'Remove', exact: true }).click();
		await expect
			.poll(() => page.locator('[role=status] span').textContent())
			.toBe('default removed. Its files are untouched; add the folder again to bring it back.');
		const dir = JSON.stringify({ configDir: `${HOME}/.claude` });
		expect((await sent(opened)).filter((line) => !line.startsWith('list_settings'))).toEqual([
			`connect_speech ${JSON.stringify({ configDir: `${HOME}/.claude`, wanted: false })}`,
			`disconnect_setup ${dir}`,
			`remove_setup ${dir}`,
		]);
		await expect.poll(() => page.locator('main h1').first().textContent()).toBe('codex-work');
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('the projects', () => {
	const LIGHTHOUSE = `${HOME}/src/lighthouse`;

	// Opens the lighthouse project's pane from its setup's Projects tab. Answers what then answers
	// in the pane's body: the editor's controls, and ways to look that change nothing.
	async function openLighthouse(page: Page): Promise<() => Promise<string[]>> {
		await page.locator('nav.tabs button', { hasText: 'Projects' }).click();
		await page.locator('button.row', { hasText: 'lighthouse' }).click();
		await expect.poll(() => page.locator('main h1').first().textContent()).toBe('lighthouse');
		const usable = () => page.locator('main .body').locator('button:enabled, input:enabled').evaluateAll((found) => found.map((element) => element.className));
		expect((await usable()).length).toBeGreaterThan(20);
		return usable;
	}

	// The pane says why, after the file's path, with nothing in it to change: no pill, no reset,
	// no editor and no screen choice.
	async function expectNothingToChange(page: Page, usable: () => Promise<string[]>, banner: string): Promise<void> {
		await expect.poll(() => page.locator('header p.banner').textContent()).toBe(banner);
		expect(await page.locator('header .pill').count()).toBe(0);
		expect(await page.getByRole('button', { name: 'Reset all to default' }).isDisabled()).toBe(true);
		expect(await usable()).toEqual([expect.stringContaining('more'), expect.stringContaining('mood')]);
	}

	it('lists the running sessions and the setup’s projects, and opens a project', async () => {
		const opened = await openSettings();
		const { page } = opened;
		await page.locator('nav.tabs button', { hasText: 'Projects' }).click();
		await expect.poll(() => page.locator('.session .session-name').allTextContents()).toEqual(['scratch']);
		expect(await page.locator('.segmented button').allTextContents()).toEqual(['All 3', 'Customized 2', 'Unchanged 1']);
		expect(await page.locator('button.row .row-name').allTextContents()).toEqual(['ledger', 'lighthouse']);
		expect(await page.locator('button.row').first().locator('.chip').allTextContents()).toEqual(["File won't parse"]);
		expect(await page.locator('button.cell .cell-title').allTextContents()).toEqual(['notes']);
		expect(await page.locator('button.cell .other-setups').textContent()).toBe('Also used by codex-work');
		await shoot(opened, 'setup-projects');

		await page.locator('label.search input').fill('zzz');
		await expect.poll(() => page.locator('p.empty').textContent()).toBe('No projects match “zzz”. Clear the filter');
		await page.locator('p.empty button.link').click();
		await expect.poll(() => page.locator('button.row').count()).toBe(2);

		await page.locator('button.row', { hasText: 'lighthouse' }).click();
		await expect.poll(() => page.locator('main h1').first().textContent()).toBe('lighthouse');
		expect(await page.locator('header .pill').textContent()).toBe('3 changes');
		expect(await page.locator('nav.crumbs button').textContent()).toContain('default / Projects');
		await shoot(opened, 'project-lighthouse');

		await page.evaluate(() => window.mockCore.calls.splice(0));
		await page.getByRole('button', { name: 'Reset all to default' }).click();
		await expect.poll(() => sent(opened)).toContain(`set_screen_for ${JSON.stringify({ path: `${HOME}/src/lighthouse`, cleared: true, display: null })}`);
		await expect.poll(() => sent(opened)).toContain(
			`save_project ${JSON.stringify({ projectDir: `${HOME}/src/lighthouse`, patch: {}, base: { color: '#C9A74A', sound: true } })}`,
		);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('keeps a project’s pane when the project drops out of the overview, says why, and leads back to its setup', async () => {
		const opened = await openSettings();
		const { page } = opened;
		const usable = await openLighthouse(page);

		// The watcher saw its folder go: the core lists it no more and tells the page.
		await page.evaluate((dir) => {
			const overview = window.mockCoreOptions.overview;
			if (overview) overview.projects = overview.projects.filter((project) => project.projectDir !== dir);
			window.mockCore.send('settings-changed', null);
		}, LIGHTHOUSE);
		await expectNothingToChange(page, usable, `${LIGHTHOUSE}/.glimmets.json is no longer there or no longer a file, or this project's sessions now use a nearer one, so its settings can't be shown or changed here.`);
		expect(await page.locator('main h1').first().textContent()).toBe('lighthouse');
		await shoot(opened, 'project-gone');

		await page.locator('nav.crumbs button').click();
		await expect.poll(() => page.locator('main h1').first().textContent()).toBe('default');
		expect(await page.locator('nav.tabs button.current').textContent()).toBe('Projects 2');
		expect(await page.locator('button.row .row-name').allTextContents()).toEqual(['ledger']);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('says so when an added project’s folder is gone, in its pane, in the list and when opened again', async () => {
		const opened = await openSettings();
		const { page } = opened;
		const usable = await openLighthouse(page);

		// The core keeps listing an added project, with its last settings and why its file can't be read.
		await page.evaluate((dir) => {
			const project = window.mockCoreOptions.overview?.projects.find((entry) => entry.projectDir === dir);
			if (project) Object.assign(project, { error: 'could not be read: the project folder no longer exists', folderGone: true });
			window.mockCore.send('settings-changed', null);
		}, LIGHTHOUSE);
		const banner = `${LIGHTHOUSE}/.glimmets.json could not be read: the project folder no longer exists`;
		await expectNothingToChange(page, usable, banner);
		await shoot(opened, 'project-folder-gone');

		await page.locator('nav.crumbs button').click();
		const row = page.locator('button.row', { hasText: 'lighthouse' });
		await expect.poll(() => row.locator('.chip').allTextContents()).toEqual(['Folder no longer exists', 'Colour #C9A74A', 'Sound on']);
		await shoot(opened, 'projects-folder-gone');
		await row.click();
		await expectNothingToChange(page, usable, banner);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('warns on a project whose setup keeps projects from customizing it, and draws the setup’s look', async () => {
		const overview = settingsOverview();
		overview.setups[0].patch = { ...overview.setups[0].patch, projectOverrides: false };
		const opened = await openSettings({ overview });
		const { page } = opened;
		await page.locator('nav.tabs button', { hasText: 'Projects' }).click();
		const dot = page.locator('button.row', { hasText: 'lighthouse' }).locator('.dot');
		// The setup's teal, not the project's mustard.
		await expect.poll(() => dot.evaluate((element) => getComputedStyle(element).backgroundColor)).toBe('rgb(94, 158, 150)');
		await page.locator('button.row', { hasText: 'lighthouse' }).click();
		await expect
			.poll(() => page.locator('header p.banner').textContent())
			.toBe("default doesn't let projects customize its glimmet, so what is set here is kept in the file but not used.");
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	// The desktop shows a title as a tool tip in the direction of the element that holds it: a
	// path read right to left moves its leading "/" to the end and turns a ">" into a "<".
	it('cuts a long path from the left, its end in view, and keeps every path’s tool tip left to right', async () => {
		const deep = `${HOME}/src/${'nested/'.repeat(12)}<b>odd>`;
		const overview = settingsOverview();
		overview.projects.push({ projectDir: deep, file: `${deep}/.glimmets.json`, configDir: `${HOME}/.claude`, patch: { sound: true }, warnings: [], error: null, folderGone: false });
		const opened = await openSettings({ overview });
		const { page } = opened;
		// Each path with a title: the title, the direction it is read in, and for a path drawn cut,
		// whether its first and last characters stand outside and inside the box it is cut to.
		const paths = () =>
			page.evaluate(() =>
				[...document.querySelectorAll('[title^="/"]')].map((element) => {
					const cut = element.querySelector('.cut') ?? element;
					const text = cut.firstChild;
					const shown = cut.getBoundingClientRect();
					const at = (from: number, to: number) => {
						const range = document.createRange();
						range.setStart(text as Node, from);
						range.setEnd(text as Node, to);
						return range.getBoundingClientRect();
					};
					const length = text?.textContent?.length ?? 0;
					const ends = element.classList.contains('path') && length > 2 ? { first: at(1, 2).left >= shown.left, last: at(length - 2, length - 1).right <= shown.right + 0.5 } : undefined;
					return { title: element.getAttribute('title'), direction: getComputedStyle(element).direction, ends };
				}),
			);

		await page.locator('nav.tabs button', { hasText: 'Projects' }).click();
		await expect.poll(() => page.locator('button.row .row-name').allTextContents()).toContain('<b>odd>');
		const listed = await paths();
		expect(listed.filter((path) => path.direction !== 'ltr')).toEqual([]);
		expect(listed).toContainEqual({ title: deep, direction: 'ltr', ends: { first: false, last: true } });
		expect(listed).toContainEqual({ title: `${HOME}/src/scratch`, direction: 'ltr', ends: { first: true, last: true } });

		await page.keyboard.press('Control+k');
		await page.keyboard.type('odd');
		await expect.poll(() => page.getByRole('dialog').locator('.hit-name').allTextContents()).toEqual(['<b>odd>']);
		const found = await paths();
		expect(found.filter((path) => path.direction !== 'ltr')).toEqual([]);
		expect(found.filter((path) => path.title === deep && path.ends)).toEqual([
			{ title: deep, direction: 'ltr', ends: { first: false, last: true } },
			{ title: deep, direction: 'ltr', ends: { first: false, last: true } },
		]);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('adds a running session’s folder as a project', async () => {
		const opened = await openSettings();
		const { page } = opened;
		await page.locator('nav.tabs button', { hasText: 'Projects' }).click();
		await page.getByRole('button', { name: 'Add as project' }).click();
		await expect.poll(() => sent(opened)).toContain(`add_project ${JSON.stringify({ cwd: `${HOME}/src/scratch`, configDir: `${HOME}/.claude` })}`);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('what the page says of setups and projects', () => {
	it('names every agent where Claude, Codex and Gemini setups are listed, and what makes a project where a session runs outside one', async () => {
		const running = glimmetView({ sessionId: 'g', configDir: `${HOME}/.gemini`, cwd: `${HOME}/src/kite`, project: 'kite', state: 'working' });
		const opened = await openSettings({ snapshot: { glimmets: [running] } });
		const { page } = opened;
		await page.locator('button.general').click();
		await expect.poll(() => page.locator('section.card').filter({ has: page.getByRole('heading', { name: 'Setups', exact: true }) }).locator('> .desc').textContent()).toBe(
			'Each Claude, Codex or Gemini config folder is a setup with its own glimmet. Found ones appear on their own; add any that were missed.',
		);
		expect(await page.locator('section[aria-label="Hook program"] .desc').textContent()).toBe(
			'Connected setups run this program from their hooks. You only need it when debugging.',
		);

		await page.locator('button.setup', { hasText: 'gemini' }).click();
		await page.locator('nav.tabs button', { hasText: 'Projects' }).click();
		await expect.poll(() => page.locator('.session .session-name').allTextContents()).toEqual(['kite']);
		expect(await page.locator('p.empty').textContent()).toBe(
			'No projects yet. A project appears here once a session under gemini runs inside a folder that has a .glimmets.json, or when you add a running session above.',
		);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('quick find', () => {
	it('opens on Ctrl+K, moves with the arrow keys and opens the hit on Enter', async () => {
		const opened = await openSettings();
		const { page } = opened;
		await page.keyboard.press('Control+k');
		const dialog = page.getByRole('dialog', { name: 'Find a setup or project' });
		const input = dialog.getByRole('combobox');
		await expect.poll(() => input.evaluate((element) => element === document.activeElement)).toBe(true);
		expect(await dialog.locator('.hit-name').allTextContents()).toEqual(['default settings', 'codex-work settings', 'gemini settings']);

		await page.keyboard.type('notes');
		await expect.poll(() => dialog.locator('.hit-name').allTextContents()).toEqual(['notes', 'notes']);
		expect(await dialog.locator('.footer').textContent()).toContain('2 results');
		await page.keyboard.press('ArrowDown');
		await expect.poll(() => input.getAttribute('aria-activedescendant')).toBe('quick-find-1');
		await shoot(opened, 'quick-find');
		await page.keyboard.press('ArrowDown');
		await expect.poll(() => input.getAttribute('aria-activedescendant')).toBe('quick-find-0');
		await page.keyboard.press('ArrowUp');
		await page.keyboard.press('Enter');

		// The second hit is the folder as the codex setup lists it.
		await expect.poll(() => dialog.count()).toBe(0);
		await expect.poll(() => page.locator('main h1').first().textContent()).toBe('notes');
		expect(await page.locator('nav.crumbs button').textContent()).toContain('codex-work / Projects');
		expect(await page.locator('header .other-setups').textContent()).toBe('Also used by default');
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('closes on Escape and says when nothing matches', async () => {
		const opened = await openSettings();
		const { page } = opened;
		await page.keyboard.press('Control+k');
		await page.keyboard.type('nothing here');
		const dialog = page.getByRole('dialog');
		await expect.poll(() => dialog.locator('p.none').textContent()).toBe('Nothing matches “nothing here”.');
		await page.keyboard.press('Enter');
		await page.keyboard.press('Escape');
		await expect.poll(() => dialog.count()).toBe(0);
		expect(await page.locator('main h1').first().textContent()).toBe('default');
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('the General pane’s setups', () => {
	it('adds a folder and connects a setup from the Setups card', async () => {
		const opened = await openSettings({ answers: { add_folder: `${HOME}/.gemini` } });
		const { page } = opened;
		await page.getByRole('button', { name: 'Add a setup' }).click();
		const field = page.locator('#add-setup');
		await expect.poll(() => field.evaluate((element) => element === document.activeElement)).toBe(true);
		const add = page.getByRole('button', { name: 'Add setup' });
		await field.fill('   ');
		expect(await add.isDisabled()).toBe(true);
		await shoot(opened, 'general-setups');
		await field.fill(' ~/.gemini ');
		await add.click();
		await expect.poll(() => page.locator('main h1').first().textContent()).toBe('gemini');
		expect(await page.locator('[role=status] span').textContent()).toBe('Setup added. Connect its hooks to see its sessions.');
		expect(await sent(opened)).toContain(`add_folder ${JSON.stringify({ path: '~/.gemini' })}`);

		await page.locator('button.general').click();
		await page.locator('div.setup', { hasText: 'gemini' }).getByRole('button', { name: 'Connect' }).click();
		await expect.poll(() => page.locator('[role=status] span').textContent()).toBe('Hooks installed. New Gemini sessions will show a glimmet.');
		expect(await field.inputValue()).toBe('');
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});
