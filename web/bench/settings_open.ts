// The settings window opening on a crowded machine: 40 setups and 400 projects. The figure is
// the median time from navigation to the end of the frame that shows the whole overview drawn:
// every setup in the sidebar and the first setup's pane with its editor and every sprite in it.
import { largeOverview } from '../src/routes/settings/overview-fixtures';
import { glimmetView } from '../src/lib/view-fixtures';
import { startHarness } from '../tests/browser/harness';

const RUNS = 21;
const SETUPS = 40;
const PROJECTS_PER_SETUP = 10;
// Logged by the page once drawn: waiting for it runs nothing in the page, where polling would
// compile the driver's own script in the middle of the opening.
const DRAWN = 'settings drawn';

declare global {
	interface Window {
		drawnAtMs?: number;
		firstPaneAtMs?: number;
	}
}

const overview = largeOverview(SETUPS, PROJECTS_PER_SETUP);
const snapshot = { glimmets: overview.setups.slice(0, 8).map((setup, index) => glimmetView({ sessionId: `s-${index}`, configDir: setup.configDir, cwd: `/home/ada/scratch-${index}` })) };

const harness = await startHarness();
const times: number[] = [];
// When a pane first stood: General while the overview is on its way, or the first setup's when
// the overview came before the first frame.
const firstPanes: number[] = [];
// When the last of the page's modules and style sheets had come: what loading costs.
const loads: number[] = [];
try {
	for (let run = 0; run < RUNS; run += 1) {
		let drawn: Promise<unknown> = Promise.resolve();
		const opened = await harness.open('/settings', { label: 'settings', snapshot, overview }, {
			policyHeader: true,
			prepare: async (page) => {
				drawn = page.waitForEvent('console', { predicate: (message) => message.text() === DRAWN, timeout: 30_000 });
				await page.addInitScript(watchDrawing(SETUPS, overview.setups[0].profile));
			},
		});
		const { page } = opened;
		await drawn;
		times.push(await page.evaluate(() => window.drawnAtMs ?? NaN));
		firstPanes.push(await page.evaluate(() => window.firstPaneAtMs ?? NaN));
		loads.push(await page.evaluate(() => Math.max(...performance.getEntriesByType('resource').filter((entry) => entry.name.includes('/_app/')).map((entry) => (entry as PerformanceResourceTiming).responseEnd))));
		if (opened.problems.length > 0) throw new Error(`the page reported problems: ${opened.problems.join('; ')}`);
		await page.close();
	}
} finally {
	await harness.close();
}

times.sort((a, b) => a - b);
console.log(`runs ${RUNS}, fastest ${times[0].toFixed(1)} ms, slowest ${times[times.length - 1].toFixed(1)} ms, page loaded at ${median(loads).toFixed(1)} ms, first pane at ${median(firstPanes).toFixed(1)} ms`);
console.log(`settings_open ${median(times).toFixed(1)} ms`);

function median(values: number[]): number {
	const sorted = [...values].sort((a, b) => a - b);
	return sorted[Math.floor(sorted.length / 2)];
}

// Checked on every frame from the start: the first frame where the overview is all there. A frame
// ends once its style, layout and paint are done, in the same task as its animation callbacks,
// so a message posted from them arrives when it ends.
function watchDrawing(setupCount: number, firstProfile: string): string {
	return `(() => {
		const afterFrame = (record) => {
			const channel = new MessageChannel();
			channel.port1.onmessage = () => record(performance.now());
			channel.port2.postMessage(null);
		};
		let paneSeen = false;
		const check = () => {
			if (!paneSeen && document.querySelector('main h1')) {
				paneSeen = true;
				afterFrame((at) => (window.firstPaneAtMs = at));
			}
			const sprites = [...document.querySelectorAll('.glimmet svg')];
			const drawn = document.querySelectorAll('nav.sidebar button.setup').length === ${setupCount}
				&& document.querySelector('main h1')?.textContent === ${JSON.stringify(firstProfile)}
				&& document.querySelector('section.connections') !== null
				&& sprites.length > 0 && sprites.every((svg) => svg.querySelector('rect') !== null);
			if (drawn) afterFrame((at) => {
				window.drawnAtMs = at;
				console.log(${JSON.stringify(DRAWN)});
			});
			else requestAnimationFrame(check);
		};
		requestAnimationFrame(check);
	})();`;
}
