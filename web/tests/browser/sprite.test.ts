// The glimmet sprite on the built overlay page, fed by the mock core, on a fake clock.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { frameRects, pickAnimation } from '../../src/lib/animation';
import { moodsOf, pixelColors, type Frame } from '../../src/lib/sprites';
import { glimmetView } from '../../src/lib/view-fixtures';
import type { GlimmetView } from '../../src/lib/types';
import { openOverlay, runClockUntil } from './fake-clock';
import { harnessPerFile } from './per-file';

const harness = harnessPerFile();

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
		const opened = await openOverlay(harness, { glimmets: [asleep(character, color)] });
		const { page } = opened;
		const wanted = restingRects(character, color);
		await runClockUntil(page, () => drawnRects(page), wanted);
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
		const opened = await openOverlay(harness, { glimmets: [asleep('crab', color)] });
		const { page } = opened;
		await runClockUntil(page, () => drawnRects(page), restingRects('crab', color));
		expect(await page.locator('.glimmet-btn svg > :not(rect)').count()).toBe(0);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('keeps the element of every run that stays in place from one frame to the next', async () => {
		const opened = await openOverlay(harness, { glimmets: [asleep('crab')] });
		const { page } = opened;
		await runClockUntil(page, () => page.locator('.glimmet-btn svg rect').count().then((count) => count > 0), true);
		const before = await page.evaluate(() => {
			const keys: string[] = [];
			document.querySelectorAll<SVGRectElement>('.glimmet-btn svg rect').forEach((rect) => {
				rect.dataset.before = 'yes';
				keys.push(`${rect.getAttribute('y')},${rect.getAttribute('x')}`);
			});
			return keys;
		});
		const keysNow = () => page.evaluate(() => [...document.querySelectorAll('.glimmet-btn svg rect')].map((rect) => `${rect.getAttribute('y')},${rect.getAttribute('x')}`));
		await runClockUntil(page, () => keysNow().then((keys) => JSON.stringify(keys) !== JSON.stringify(before)), true, 20);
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
		const opened = await openOverlay(harness, { glimmets: [asleep('crab')] });
		const { page } = opened;
		await runClockUntil(page, () => drawnRects(page), restingRects('crab', '#D97757'));
		await page.evaluate(() => document.querySelectorAll<SVGRectElement>('.glimmet-btn svg rect').forEach((rect) => (rect.dataset.before = 'yes')));
		await page.evaluate((snapshot) => window.mockCore.send('glimmets://snapshot', snapshot), { glimmets: [asleep('crab', '#5E9E96')] });
		await runClockUntil(page, () => drawnRects(page), restingRects('crab', '#5E9E96'));
		expect(await page.locator('.glimmet-btn svg rect:not([data-before])').count()).toBe(0);
		expect(opened.problems).toEqual([]);
		await page.close();
	});

	it('shows drifting Zs while it sleeps and drops them, and the breathing, the moment it wakes', async () => {
		const opened = await openOverlay(harness, { glimmets: [asleep('crab')] });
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
		await runClockUntil(page, looks, {
			mood: 'glimmet glimmet-sleep',
			breathing: 'glimmet-breathe',
			zs: ['z -2px -4px 14px glimmet-z 0s', 'Z -14px -12px 14px glimmet-z 1.2s'],
		});
		const awake = asleep('crab');
		awake.state = 'working';
		await page.evaluate((snapshot) => window.mockCore.send('glimmets://snapshot', snapshot), { glimmets: [awake] });
		await runClockUntil(page, looks, { mood: 'glimmet glimmet-work', breathing: 'none', zs: [] });
		expect(opened.problems).toEqual([]);
		await page.close();
	});
});
