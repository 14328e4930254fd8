// Typing into the quick find on a crowded machine (40 setups, 400 projects). The figure is the
// 95th percentile of the time from a key press to the hit list updated and laid out.
import { largeOverview } from '../src/routes/settings/overview-fixtures';
import { startHarness } from '../tests/browser/harness';

const ROUNDS = 12;
// Eight keys that first match most folders, then narrow them down.
const QUERY = 'ledger-8';

declare global {
	interface Window {
		keyTimes: number[];
	}
}

// From each key press to the hit list updated and laid out: the input event's listeners queue
// the page's update as a microtask, so one queued after them runs once the list is redrawn.
const MEASURE_KEYS = `(() => {
	window.keyTimes = [];
	let pressedAt;
	window.addEventListener('keydown', (event) => {
		if (!event.ctrlKey && event.key.length === 1) pressedAt = performance.now();
	}, true);
	window.addEventListener('input', () => {
		if (pressedAt === undefined) return;
		queueMicrotask(() => {
			void document.getElementById('quick-find-results')?.offsetHeight;
			window.keyTimes.push(performance.now() - pressedAt);
			pressedAt = undefined;
		});
	});
})();`;

const overview = largeOverview(40, 10);
const harness = await startHarness();
const times: number[] = [];
try {
	const opened = await harness.open('/settings', { label: 'settings', snapshot: { glimmets: [] }, overview }, {
		policyHeader: true,
		prepare: async (page) => void (await page.addInitScript(MEASURE_KEYS)),
	});
	const { page } = opened;
	await page.waitForFunction((count) => document.querySelectorAll('nav.sidebar button.setup').length === count, overview.setups.length, { timeout: 30_000 });
	for (let round = 0; round < ROUNDS; round += 1) {
		await page.keyboard.press('Control+k');
		await page.waitForSelector('#quick-find-results');
		for (const [index, key] of [...QUERY].entries()) {
			await page.keyboard.press(key);
			await page.waitForFunction((count) => window.keyTimes.length === count, round * QUERY.length + index + 1, { timeout: 30_000 });
		}
		const shown = await page.locator('.footer span').last().textContent();
		if (shown !== '40 results') throw new Error(`the query ${QUERY} shows ${shown}, not the 40 folders it names`);
		await page.keyboard.press('Escape');
		await page.waitForSelector('#quick-find-results', { state: 'detached' });
	}
	times.push(...(await page.evaluate(() => window.keyTimes)));
	if (opened.problems.length > 0) throw new Error(`the page reported problems: ${opened.problems.join('; ')}`);
} finally {
	await harness.close();
}

const byKey = [...QUERY].map((_, index) => median(times.filter((_, sample) => sample % QUERY.length === index)).toFixed(1));
times.sort((a, b) => a - b);
const p95 = times[Math.ceil(times.length * 0.95) - 1];
console.log(`median by key: ${byKey.join(' ')} ms`);
console.log(`keys ${times.length}, median ${median(times).toFixed(1)} ms, slowest ${times[times.length - 1].toFixed(1)} ms`);
console.log(`quick_find ${p95.toFixed(1)} ms`);

function median(values: number[]): number {
	const sorted = [...values].sort((a, b) => a - b);
	return sorted[Math.floor(sorted.length / 2)];
}
