import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { glimmetView, subagentView } from '../../src/lib/view-fixtures';
import type { AskView, GlimmetView, Rect, Snapshot } from '../../src/lib/types';
import { calls, endingAnimations, type OpenedPage } from './harness';
import { openOverlay, runClockUntil } from './fake-clock';
import { harnessPerFile, shoot } from './per-file';

const harness = harnessPerFile();

declare global {
	interface Window {
		frameRequests: number;
	}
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

const measured = (page: Page) =>
	page.evaluate(() =>
		[...document.querySelectorAll('[data-hitbox]')].map((element) => {
			const box = element.getBoundingClientRect();
			return { x: Math.round(box.x), y: Math.round(box.y), width: Math.round(box.width), height: Math.round(box.height) };
		}),
	);

const byPlace = (rects: Rect[]) => [...rects].sort((a, b) => a.x - b.x || a.y - b.y);

const sleeper = (sessionId: string): GlimmetView => glimmetView({ sessionId, project: sessionId, state: 'done', hushed: true });
const worker = (sessionId: string, fields: Parameters<typeof glimmetView>[0] = {}): GlimmetView =>
	glimmetView({ sessionId, project: sessionId, state: 'working', bubble: null, ...fields });

describe('the overlay shelf', () => {
	it('draws each glimmet as its button, and asks for no frame once every sprite has played out', async () => {
		const opened = await openOverlay(harness, { glimmets: [sleeper('a'), sleeper('b')] });
		const { page } = opened;
		await runClockUntil(page, () => page.locator('.glimmet-btn').count(), 2);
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

	it('takes at most one frame per 29.3 ms while glimmets work, and sleeps on an empty snapshot', async () => {
		// One walker moves a whole pixel only every second frame or so; of five walkers some
		// walker moves in nearly every frame, so a frame taken too soon shows as a move.
		const workers = ['a', 'b', 'c', 'd', 'e'].map((sessionId) => worker(sessionId));
		const opened = await openOverlay(harness, { glimmets: workers });
		const { page } = opened;
		await runClockUntil(page, () => page.locator('.glimmet-walker').count(), workers.length);
		await page.evaluate(() => {
			// Each frame's moves are stamped with its own timestamp, the clock the loop spaces
			// frames by; a move outside any frame would repeat the last stamp and fail.
			const times: number[] = [];
			let frameTime = -Infinity;
			(window as unknown as { moves: number[] }).moves = times;
			const request = window.requestAnimationFrame.bind(window);
			window.requestAnimationFrame = (callback) =>
				request((time) => {
					frameTime = time;
					callback(time);
				});
			new MutationObserver(() => times.push(frameTime)).observe(document.querySelector('.shelf')!, {
				subtree: true,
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
		await runClockUntil(page, () => page.locator('.slot').count(), 0);
		await countFrameRequests(page);
		await page.clock.runFor(5000);
		expect(await page.evaluate(() => window.frameRequests)).toBe(0);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('a narrowing shelf', () => {
	it('brings the glimmets standing beyond its ground back onto it side by side, and leaves those on it where they stand', async () => {
		const ask: AskView = { id: 3, tool: 'Bash', text: 'npm test', danger: false, allowable: true, allowUnseen: true, questions: [], fromSubagent: false, cut: false };
		// A shiba's alert is one still frame, so the narrowed shelf comes to rest.
		const glimmets = [
			glimmetView({ sessionId: 'idle', project: 'idle' }),
			sleeper('nap'),
			glimmetView({ sessionId: 'ask', project: 'ask', state: 'needsYou', bubble: 'Bash', ask, appearance: { character: 'shiba' } }),
		];
		const opened = await openOverlay(harness, { glimmets }, {}, { width: 1920 });
		const { page } = opened;
		const places = () =>
			page.locator('.glimmet-btn').evaluateAll((buttons) =>
				Object.fromEntries(buttons.map((button) => [button.getAttribute('aria-label') ?? '', Math.round(button.getBoundingClientRect().x)])),
			);
		await runClockUntil(page, () => page.locator('.glimmet-btn').count(), 3);
		await page.clock.runFor(1000);
		// At 1920 px: the idle glimmet dragged to the far right, the sleeper to 1204 px and the
		// ask panel's owner to 693 px.
		for (const [label, x] of [['idle: idle', 1832], ['nap: done', 1204], ['ask: needsYou', 693]] as const) {
			const box = (await page.locator(`.glimmet-btn[aria-label="${label}"]`).boundingBox())!;
			await page.mouse.move(box.x + 10, box.y + 10);
			await page.mouse.down();
			for (let step = 1; step <= 8; step++) {
				await page.mouse.move(box.x + 10 + ((x - box.x) * step) / 8, box.y + 10);
				await page.clock.runFor(40);
			}
			await page.mouse.up();
			await page.clock.runFor(100);
		}
		let stood = await places();
		expect(stood).toEqual({ 'idle: idle': 1832, 'nap: done': 1204, 'ask: needsYou': 693 });

		for (const width of [1000, 700, 420]) {
			await page.setViewportSize({ width, height: 340 });
			// The page lays the row out anew once it hears the resize.
			const rowRight = () => page.locator('.slot').evaluateAll((slots) => Math.max(...slots.map((slot) => slot.getBoundingClientRect().right)));
			await runClockUntil(page, rowRight, width - 16);
			await page.clock.runFor(3000);
			const now = await places();
			const right = width - 16 - 72;
			for (const [label, x] of Object.entries(stood)) if (x >= 16 && x <= right) expect(now[label], label).toBe(x);
			const lefts = Object.values(now).sort((a, b) => a - b);
			expect(lefts[0]).toBeGreaterThanOrEqual(16);
			expect(lefts[2]).toBeLessThanOrEqual(right);
			expect([lefts[1] - lefts[0], lefts[2] - lefts[1]].every((gap) => gap >= 72), JSON.stringify(now)).toBe(true);
			await shoot(opened, `narrowed-shelf-${width}`);
			stood = now;
		}
		// Back on the ground and still, the shelf asks for no more frames.
		await countFrameRequests(page);
		await page.clock.runFor(3000);
		expect(await page.evaluate(() => window.frameRequests)).toBe(0);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('hit boxes', () => {

	it('equal the elements’ boxes while glimmets walk, hop and are dragged', async () => {
		const running = (toolUseId: string) => subagentView({ toolUseId, task: 'look around', bubble: 'ls -la' });
		const glimmets = [
			worker('a', { bubble: 'Read src/lib/core.ts', subagents: [running('t1'), running('t2')] }),
			worker('b', { bubble: 'rm -rf build', bubbleDanger: true, subagents: [running('t3')], appearance: { bubblesOnHover: true } }),
			glimmetView({ sessionId: 'c', project: 'c', state: 'idle', bubble: 'hello there' }),
		];
		const opened = await openOverlay(harness, { glimmets }, { answers: { bench_enabled: true, shelf_room: 300 } });
		const { page } = opened;
		await runClockUntil(page, () => page.locator('.glimmet-btn').count(), 3);
		await page.clock.runFor(1000);

		await page.locator('.glimmet-btn[aria-label="c: idle"]').click();
		await page.clock.runFor(300);
		const box = (await page.locator('.glimmet-btn[aria-label="a: working"]').boundingBox())!;
		await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
		await page.mouse.down();
		for (let step = 1; step <= 10; step++) {
			await page.mouse.move(box.x + box.width / 2 - step * 15, box.y + box.height / 2);
			await page.clock.runFor(40);
		}
		await page.mouse.up();
		await page.clock.runFor(11_000);

		const sent = (await calls(page, 'set_hit_boxes')) as { rects: Rect[] }[];
		expect(sent).toContainEqual({ rects: [{ x: 0, y: 0, width: 1440, height: 340 }] });
		const reports = ((await calls(page, 'bench_report')) as { line: string }[]).map((call) => call.line);
		expect(reports.length).toBeGreaterThanOrEqual(2);
		for (const line of reports) expect(line).toMatch(/^\[bench\] shelf [\d.]+fps duty \d+% · awake .* · hitboxes [\d.]+\/s \([\d.]+ changed\)$/);

		// At rest (standing glimmets, finished subagents) the last list sent is what the elements show.
		await page.evaluate((snapshot) => window.mockCore.send('glimmets://snapshot', snapshot), {
			glimmets: glimmets.map((glimmet) => ({
				...glimmet,
				state: 'idle' as const,
				subagents: glimmet.subagents.map((subagent) => ({ ...subagent, state: 'done' as const })),
			})),
		});
		await page.clock.runFor(3000);
		const last = (await calls(page, 'set_hit_boxes')).at(-1) as { rects: Rect[] };
		expect(byPlace(last.rects)).toEqual(byPlace(await measured(page)));
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('long bubbles and ask panels', () => {
	it('draw each text line as tall as it is measured, so their hit boxes stand where they are drawn', async () => {
		// Texts of more than 20 lines, of each bubble's own width.
		const long = (word: string, times: number) => `rm -rf ${`${word} `.repeat(times)}`;
		const ask = { id: 7, tool: 'Bash', text: Array.from({ length: 30 }, (_, i) => `echo ${i}`).join('\n'), danger: false, allowable: true, allowUnseen: true, questions: [], fromSubagent: false, cut: false };
		// The panel first: placed before the walking subagent's bubble, it stands still.
		const glimmets = [
			glimmetView({ sessionId: 'b', project: 'b', state: 'needsYou', bubble: 'Bash', ask }),
			glimmetView({
				sessionId: 'a',
				project: 'a',
				bubble: long('build', 170),
				bubbleDanger: true,
				subagents: [subagentView({ toolUseId: 't1', bubble: long('dist', 120), bubbleDanger: true })],
			}),
		];
		const opened = await openOverlay(harness, { glimmets }, { answers: { shelf_room: 700 } }, { height: 700 });
		const { page } = opened;
		await runClockUntil(page, () => page.locator('.bubble, .ask').count(), 3);
		await page.clock.runFor(1500);
		await expect.poll(() => endingAnimations(page)).toBe(0);
		const texts = await page.evaluate(() =>
			[...document.querySelectorAll<HTMLElement>('.bubble-text, .ask-text')].map((text) => ({
				kind: text.className.split(' ')[0] + (text.closest('.bubble-small') ? ' small' : ''),
				lines: Number(text.style.getPropertyValue('--lines')),
				height: text.getBoundingClientRect().height,
			})),
		);
		expect(texts).toEqual([
			{ kind: 'ask-text', lines: 20, height: 20 * 17 },
			{ kind: 'bubble-text', lines: 20, height: 20 * 16 },
			{ kind: 'bubble-text small', lines: 20, height: 20 * 14 },
		]);
		// Each box covers its element, in whole pixels around a box drawn in fractions of one.
		const last = (await calls(page, 'set_hit_boxes')).at(-1) as { rects: Rect[] };
		const drawn = byPlace(await measured(page));
		const uncovered = byPlace(last.rects).filter((rect, i) => {
			const element = drawn[i];
			const [top, bottom] = [element.y - rect.y, rect.y + rect.height - (element.y + element.height)];
			return rect.x !== element.x || rect.width !== element.width || top < 0 || bottom < 0 || top + bottom > 1;
		});
		expect(uncovered).toEqual([]);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('the pointer on bubbles and ask panels', () => {
	const WHOLE_WINDOW = { rects: [{ x: 0, y: 0, width: 1440, height: 340 }] };
	const talker = glimmetView({ sessionId: 'c', project: 'c', state: 'idle', bubble: 'hello there' });
	const centre = (box: { x: number; y: number; width: number; height: number }) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });

	async function openTalker(): Promise<OpenedPage> {
		const opened = await openOverlay(harness, { glimmets: [talker] });
		await runClockUntil(opened.page, () => opened.page.locator('.bubble-zoom').count(), 1);
		await opened.page.clock.runFor(1500);
		return opened;
	}

	it('ends a press on a bubble released outside it, so hovering the bubble afterwards drags nothing', async () => {
		const opened = await openTalker();
		const { page } = opened;
		const glimmet = () => page.locator('.glimmet-btn').boundingBox();
		const before = await glimmet();
		const bubble = centre((await page.locator('.bubble-zoom').boundingBox())!);
		await page.mouse.move(bubble.x, bubble.y);
		await page.mouse.down();
		await page.mouse.move(bubble.x, 20);
		await page.mouse.up();
		await page.clock.runFor(100);
		for (let step = 1; step <= 6; step++) {
			await page.mouse.move(bubble.x - step * 10, bubble.y);
			await page.clock.runFor(40);
		}
		await page.clock.runFor(500);
		expect(await calls(page, 'set_hit_boxes')).not.toContainEqual(WHOLE_WINDOW);
		expect(await glimmet()).toEqual(before);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('ends a drag whose bubble goes away under the pointer', async () => {
		const opened = await openTalker();
		const { page } = opened;
		const bubble = centre((await page.locator('.bubble-zoom').boundingBox())!);
		await page.mouse.move(bubble.x, bubble.y);
		await page.mouse.down();
		for (let step = 1; step <= 4; step++) {
			await page.mouse.move(bubble.x - step * 10, bubble.y);
			await page.clock.runFor(40);
		}
		expect((await calls(page, 'set_hit_boxes')).at(-1)).toEqual(WHOLE_WINDOW);
		await page.evaluate((snapshot) => window.mockCore.send('glimmets://snapshot', snapshot), { glimmets: [{ ...talker, bubble: null }] });
		await runClockUntil(page, () => page.locator('.bubble-zoom').count(), 0);
		// The button is still held: only the lost capture can end the drag.
		await page.mouse.move(bubble.x - 45, bubble.y);
		await runClockUntil(page, async () => JSON.stringify((await calls(page, 'set_hit_boxes')).at(-1)) === JSON.stringify(WHOLE_WINDOW), false, 50, 2000);
		await page.mouse.up();
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('waits again before taking a press when the panel turns from its review face to Allow and Deny', async () => {
		const ask = (text: string): AskView => ({ id: 41, tool: 'Bash', text, danger: false, allowable: true, allowUnseen: false, questions: [], fromSubagent: false, cut: false });
		const waiting = (text: string): Snapshot => ({ glimmets: [glimmetView({ sessionId: 'w', state: 'needsYou', bubble: 'Bash', ask: ask(text) })] });
		// A style the estimate does not know draws forty X wider than they were measured, so the
		// text runs out of its box and a review face stands in; forty x fit the same measured panel.
		const opened = await openOverlay(harness, { glimmets: [] });
		const { page } = opened;
		await page.addStyleTag({ content: '.ask-text[title^="X"] .glyph { padding-right: 4px }' });
		await page.evaluate((snapshot) => window.mockCore.send('glimmets://snapshot', snapshot), waiting('X'.repeat(40)));
		const buttons = () => page.locator('.ask .ask-button').allTextContents();
		await runClockUntil(page, buttons, ['Deny']);
		await page.clock.runFor(1000);
		await page.evaluate((snapshot) => window.mockCore.send('glimmets://snapshot', snapshot), waiting('x'.repeat(40)));
		await runClockUntil(page, buttons, ['Allow', 'Deny'], 10);
		const allow = page.locator('.ask .ask-button', { hasText: 'Allow' });
		await allow.click();
		expect(await calls(page, 'answer_ask')).toEqual([]);
		await page.clock.runFor(500);
		await allow.click();
		expect(await calls(page, 'answer_ask')).toEqual([{ askId: 41, reply: { decision: 'allow' } }]);
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});

describe('the glimmet’s context menu and previews', () => {
	it('lowers the window around the native menu and dismisses the glimmet when chosen', async () => {
		const opened = await openOverlay(
			harness,
			{ glimmets: [glimmetView({ sessionId: 's-1', project: '', claudePid: null })] },
			{ answers: { 'shell:popup_menu': 'dismiss' } },
		);
		const { page } = opened;
		await runClockUntil(page, () => page.locator('.glimmet-btn').count(), 1);
		await page.locator('.glimmet-btn').click({ button: 'right' });
		await runClockUntil(page, async () => (await calls(page, 'hold_below_menus')).length, 2);
		const order = await page.evaluate(() =>
			window.mockCore.calls.filter((call) => ['hold_below_menus', 'shell:popup_menu', 'dismiss'].includes(call.command)),
		);
		expect(order).toEqual([
			{ command: 'hold_below_menus', args: { below: true } },
			{
				command: 'shell:popup_menu',
				args: {
					items: [
						{ id: 'project', text: 'Session s-1', enabled: false },
						{ id: 'cwd', text: '/home/u/work/shelf', enabled: false },
						{ id: 'setup', text: 'Setup /home/u/.claude', enabled: false },
						{ id: 'pid', text: 'PID unknown', enabled: false },
						{ separator: true },
						{ id: 'dismiss', text: 'Dismiss', enabled: true },
					],
				},
			},
			{ command: 'dismiss', args: { sessionId: 's-1' } },
			{ command: 'hold_below_menus', args: { below: false } },
		]);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('shows no menu when the window cannot be lowered', async () => {
		const opened = await openOverlay(harness, { glimmets: [glimmetView({ sessionId: 's-1' })] }, { failures: { hold_below_menus: 'no window' } });
		const { page } = opened;
		await runClockUntil(page, () => page.locator('.glimmet-btn').count(), 1);
		await page.locator('.glimmet-btn').click({ button: 'right' });
		await runClockUntil(page, async () => (await calls(page, 'hold_below_menus')).length, 1);
		await page.clock.runFor(500);
		expect(await calls(page, 'shell:popup_menu')).toEqual([]);
		await page.close();
	});

	it('leaves out a glimmet or a preview it cannot draw, says so, and draws the next snapshot', async () => {
		const { appearance: _dropped, ...bare } = glimmetView({ sessionId: 'bare' });
		const opened = await openOverlay(harness, { glimmets: [glimmetView({ sessionId: 'a', project: 'a' }), bare as GlimmetView] });
		const { page } = opened;
		const labels = () => page.locator('.glimmet-btn').evaluateAll((buttons) => buttons.map((button) => button.getAttribute('aria-label')));
		await runClockUntil(page, labels, ['a: idle']);
		await page.evaluate(() => window.mockCore.send('glimmets://dev-appearance', { configDir: '/home/u/.claude', patch: { color: null } }));
		await runClockUntil(page, async () => opened.problems.length, 2);
		await page.evaluate((snapshot) => window.mockCore.send('glimmets://snapshot', snapshot), {
			glimmets: [glimmetView({ sessionId: 'a', project: 'a' }), glimmetView({ sessionId: 'c', project: 'c', state: 'working' })],
		});
		await runClockUntil(page, labels, ['a: idle', 'c: working']);
		expect(opened.problems).toEqual(['console: [glimmets] glimmet skipped bare: no appearance', 'console: [glimmets] preview skipped "color" is null']);
		await page.close();
	});

	it('lays each preview of a setup over its glimmets’ appearance, keys accumulating', async () => {
		const opened = await openOverlay(harness, { glimmets: [glimmetView({ sessionId: 'a', configDir: '/setup' }), glimmetView({ sessionId: 'b', configDir: '/other' })] });
		const { page } = opened;
		await runClockUntil(page, () => page.locator('.glimmet-btn').count(), 2);
		const widths = () => page.locator('.glimmet-walker').evaluateAll((walkers) => walkers.map((walker) => (walker as HTMLElement).style.width));
		await page.evaluate(() => window.mockCore.send('glimmets://dev-appearance', { configDir: '/setup', patch: { size: 'L' } }));
		await page.evaluate(() => window.mockCore.send('glimmets://dev-appearance', { configDir: '/setup', patch: { color: '#123456' } }));
		await page.clock.runFor(400);
		await runClockUntil(page, widths, ['90px', '72px']);
		const fills = await page.locator('.glimmet-walker').first().locator('rect, path').evaluateAll((shapes) => shapes.map((shape) => shape.getAttribute('fill')));
		// the body letter takes the colour itself
		expect(fills).toContain('#123456');
		await page.close();
	});
});
