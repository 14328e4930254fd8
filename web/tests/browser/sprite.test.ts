// The glimmet sprite on the built overlay page, fed by the mock core, on a fake clock.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { frameRects, pickAnimation } from '../../src/lib/animation';
import { moodsOf, pixelColors, type Frame } from '../../src/lib/sprites';
import { glimmetView } from '../../src/lib/view-fixtures';
import type { GlimmetView, Snapshot } from '../../src/lib/types';
import type { OpenedPage } from './harness';
import { harnessPerFile } from './per-file';

const harness = harnessPerFile();

// The clock stands from the page's first script on and moves only when a test runs it, once the
// shelf is there: a page that loads slowly never plays a nap out before the test looks.
async function openOverlay(snapshot: Snapshot): Promise<OpenedPage> {
	const opened = await harness.open(
		'/overlay',
		{ label: 'overlay-0', snapshot },
		{
			policyHeader: true,
			prepare: async (page) => {
				await page.clock.pauseAt(1_700_000_000_000);
				await page.setViewportSize({ width: 1200, height: 300 });
			},
		},
	);
	await opened.page.locator('.shelf').waitFor({ state: 'attached' });
	return opened;
}

// Runs the fake clock in steps until the probe answers what is wanted; a nap plays out in a few.
async function until<T>(page: Page, probe: () => Promise<T>, wanted: T, stepMs = 250, limitMs = 20_000): Promise<void> {
	for (let ran = 0; ran <= limitMs; ran += stepMs) {
		if (JSON.stringify(await probe()) === JSON.stringify(wanted)) return;
		await page.clock.runFor(stepMs);
	}
	expect(await probe()).toEqual(wanted);
}

interface DrawnRect {
	x: number;
	y: number;
	width: number;
	height: number;
	fill: string;
}

const drawnRects = (page: Page) =>
	page.evaluate(() =>
		[...document.querySelectorAll('.glimmet-btn .glimmet svg rect')].map((rect) => ({
			x: Number(rect.getAttribute('x')),
			y: Number(rect.getAttribute('y')),
			width: Number(rect.getAttribute('width')),
			height: Number(rect.getAttribute('height')),
			fill: rect.getAttribute('fill') ?? '',
		})),
	);

const asleep = (character: string, color = '#D97757'): GlimmetView =>
	glimmetView({ sessionId: `nap-${character}`, project: character, state: 'done', hushed: true, appearance: { character, color } });

// The frames of the animation a sleeping sprite's first nap picks.
const napFrames = (character: string) => moodsOf(character).sleep[pickAnimation('sleep', 0, `nap-${character}`, character, 1)];

function rectsOf(frame: Frame, color: string): DrawnRect[] {
	const colors = pixelColors(color);
	return frameRects(frame).map((run) => ({ x: run.x, y: run.y, width: run.width, height: 1, fill: colors[run.pixel] }));
}

// A sleeping sprite stands, once played out, on the last frame of its nap.
function restingRects(character: string, color: string): DrawnRect[] {
	const frames = napFrames(character);
	return rectsOf(frames[frames.length - 1], color);
}

// Each test opens a page of its own; the limit guards against a hang, with room for a machine
// busy with other work.
describe('the glimmet sprite', { timeout: 60_000 }, () => {
	it.each([
		['crab', '#D97757'],
		['bee', '#5E9E96'],
		['dumbo', '#9A86C6'],
		['shiba', '#C9A74A'],
	])('draws the %s one rectangle per run of its frame, in its colours', async (character, color) => {
		const opened = await openOverlay({ glimmets: [asleep(character, color)] });
		const { page } = opened;
		const wanted = restingRects(character, color);
		await until(page, () => drawnRects(page), wanted);
		const box = await page.evaluate(() => {
			const sprite = document.querySelector('.glimmet-btn .glimmet') as HTMLElement;
			const svg = sprite.querySelector('svg') as SVGSVGElement;
			return {
				classes: sprite.className,
				size: [sprite.offsetWidth, sprite.offsetHeight],
				svg: ['viewBox', 'width', 'height', 'shape-rendering', 'aria-hidden'].map((name) => svg.getAttribute(name)),
			};
		});
		expect(box).toEqual({ classes: 'glimmet glimmet-sleep', size: [72, 70], svg: ['0 0 32 31', '72', '70', 'crispEdges', 'true'] });
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('takes a colour text that is no hex colour as the fill itself, never as markup', async () => {
		const color = 'red"/><image href="/favicon.png"/><rect fill="blue';
		const opened = await openOverlay({ glimmets: [asleep('crab', color)] });
		const { page } = opened;
		await until(page, () => drawnRects(page), restingRects('crab', color));
		expect(await page.locator('.glimmet-btn svg > :not(rect)').count()).toBe(0);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('keeps the element of every run that stays in place from one frame to the next', async () => {
		const opened = await openOverlay({ glimmets: [asleep('crab')] });
		const { page } = opened;
		await until(page, () => page.locator('.glimmet-btn svg rect').count().then((count) => count > 0), true);
		const before = await page.evaluate(() => {
			const keys: string[] = [];
			document.querySelectorAll<SVGRectElement>('.glimmet-btn svg rect').forEach((rect) => {
				rect.dataset.before = 'yes';
				keys.push(`${rect.getAttribute('y')},${rect.getAttribute('x')}`);
			});
			return keys;
		});
		const keysNow = () => page.evaluate(() => [...document.querySelectorAll('.glimmet-btn svg rect')].map((rect) => `${rect.getAttribute('y')},${rect.getAttribute('x')}`));
		await until(page, () => keysNow().then((keys) => JSON.stringify(keys) !== JSON.stringify(before)), true, 20);
		const after = await page.evaluate(() =>
			[...document.querySelectorAll<SVGRectElement>('.glimmet-btn svg rect')].map((rect) => ({
				key: `${rect.getAttribute('y')},${rect.getAttribute('x')}`,
				kept: rect.dataset.before === 'yes',
			})),
		);
		const stayed = after.filter(({ key }) => before.includes(key));
		expect(stayed.length).toBeGreaterThan(0);
		for (const { key, kept } of after) expect(kept, key).toBe(before.includes(key));
		// Kept, added and dropped rects leave one frame of the nap drawn, in reading order.
		expect(napFrames('crab').map((frame) => rectsOf(frame, '#D97757'))).toContainEqual(await drawnRects(page));
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('repaints every run in place in a new colour', async () => {
		const opened = await openOverlay({ glimmets: [asleep('crab')] });
		const { page } = opened;
		await until(page, () => drawnRects(page), restingRects('crab', '#D97757'));
		await page.evaluate(() => document.querySelectorAll<SVGRectElement>('.glimmet-btn svg rect').forEach((rect) => (rect.dataset.before = 'yes')));
		await page.evaluate((snapshot) => window.mockCore.send('glimmets://snapshot', snapshot), { glimmets: [asleep('crab', '#5E9E96')] });
		await until(page, () => drawnRects(page), restingRects('crab', '#5E9E96'));
		expect(await page.locator('.glimmet-btn svg rect:not([data-before])').count()).toBe(0);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('shows drifting Zs while it sleeps and drops them, and the breathing, the moment it wakes', async () => {
		const opened = await openOverlay({ glimmets: [asleep('crab')] });
		const { page } = opened;
		const looks = () =>
			page.evaluate(() => {
				const sprite = document.querySelector('.glimmet-btn .glimmet');
				const svg = sprite?.querySelector('svg');
				return {
					mood: sprite?.className ?? '',
					breathing: svg ? getComputedStyle(svg).animationName : '',
					zs: [...document.querySelectorAll<HTMLElement>('.glimmet-btn .glimmet-z')].map((z) => {
						const style = getComputedStyle(z);
						return [z.textContent, z.style.right, z.style.top, style.fontSize, style.animationName, style.animationDelay].join(' ');
					}),
				};
			});
		await until(page, looks, {
			mood: 'glimmet glimmet-sleep',
			breathing: 'glimmet-breathe',
			zs: ['z -2px -4px 14px glimmet-z 0s', 'Z -14px -12px 14px glimmet-z 1.2s'],
		});
		const awake = asleep('crab');
		awake.state = 'working';
		await page.evaluate((snapshot) => window.mockCore.send('glimmets://snapshot', snapshot), { glimmets: [awake] });
		await until(page, looks, { mood: 'glimmet glimmet-work', breathing: 'none', zs: [] });
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});
