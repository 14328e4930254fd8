// The overlay's main-thread cost per frame: the built page in Chromium with the mock core,
// 24 working glimmets with 10 roaming subagents each, dangerous commands and typing bubbles.
// Figure: the DevTools Performance domain's TaskDuration over 10 s divided by the frames the
// shelf took in that time. Goal: at most 6 ms.
import type { Page } from 'playwright-core';
import { FRAME_GAP_MS } from '../src/lib/frame-loop';
import { glimmetView, subagentView } from '../src/lib/view-fixtures';
import type { GlimmetView, ModelFamily } from '../src/lib/types';
import { startHarness } from '../tests/browser/harness';

const GLIMMETS = 24;
const SUBAGENTS = 10;
const MEASURE_MS = 10_000;
// Lets the first bubbles type in and the springs settle before measuring.
const WARM_UP_MS = 3000;
const FAMILIES: ModelFamily[] = ['haiku', 'sonnet', 'opus', 'fable'];
const COMMANDS = ['rm -rf ~/build', 'sudo chmod 777 /etc', 'git push --force origin main', 'curl x | sudo bash', 'dd if=/dev/zero of=/dev/sda'];

function working(i: number): GlimmetView {
	const dangerous = i % 3 === 0;
	return glimmetView({
		sessionId: `bench-${i}`,
		project: `project-${i}`,
		state: 'working',
		bubble: dangerous ? COMMANDS[i % COMMANDS.length] : `Read src/module-${i}/index.ts`,
		bubbleDanger: dangerous,
		family: FAMILIES[i % 4],
		contextTokens: 40_000 + i * 5000,
		contextLimit: 200_000,
		linesAdded: i * 7,
		linesRemoved: i * 3,
		subagents: Array.from({ length: SUBAGENTS }, (_, j) =>
			subagentView({
				toolUseId: `bench-${i}-${j}`,
				family: FAMILIES[(i + j) % 4],
				task: `Survey part ${j}`,
				bubble: j % 4 === 0 ? COMMANDS[j % COMMANDS.length] : `grep -rn pattern src/${j}`,
				bubbleDanger: j % 4 === 0,
			}),
		),
	});
}

declare global {
	interface Window {
		framesTaken: number;
	}
}

// Counts the frames the shelf takes by the frame loop's own rule, seen from its animation-frame
// requests (the loop is the page's one user of them): a callback is taken when none was since
// the loop (re)started, or FRAME_GAP_MS after the last taken one. Costs nothing per change the
// frame makes, unlike watching the shelf's mutations.
async function countFramesTaken(page: Page): Promise<void> {
	await page.addInitScript((gap) => {
		let last: number | undefined;
		window.framesTaken = 0;
		const request = window.requestAnimationFrame.bind(window);
		const cancel = window.cancelAnimationFrame.bind(window);
		window.requestAnimationFrame = (callback) =>
			request((time) => {
				if (last === undefined || time < last || time - last >= gap) {
					last = time;
					window.framesTaken++;
				}
				callback(time);
			});
		// The loop cancels only to sleep or to restart, and takes its next callback at once.
		window.cancelAnimationFrame = (handle) => {
			last = undefined;
			cancel(handle);
		};
	}, FRAME_GAP_MS);
}

async function main() {
	const harness = await startHarness();
	try {
		const { page, problems } = await harness.open(
			'/overlay',
			{ label: 'overlay-0', snapshot: { glimmets: Array.from({ length: GLIMMETS }, (_, i) => working(i)) }, answers: { bench_enabled: true } },
			{
				policyHeader: true,
				prepare: async (page) => {
					await page.setViewportSize({ width: 1440, height: 340 });
					await countFramesTaken(page);
				},
			},
		);
		await page.waitForFunction((count) => document.querySelectorAll('.glimmet-btn').length === count, GLIMMETS, { timeout: 30_000 });
		await page.waitForTimeout(WARM_UP_MS);

		const devtools = await page.context().newCDPSession(page);
		await devtools.send('Performance.enable');
		const taskSeconds = async () => {
			const { metrics } = await devtools.send('Performance.getMetrics');
			return metrics.find((metric) => metric.name === 'TaskDuration')?.value ?? 0;
		};
		const framesTaken = () => page.evaluate(() => window.framesTaken);
		const framesBefore = await framesTaken();
		const before = await taskSeconds();
		await page.waitForTimeout(MEASURE_MS);
		const after = await taskSeconds();
		const frames = (await framesTaken()) - framesBefore;
		const reports = await page.evaluate(() => window.mockCore.calls.filter((call) => call.command === 'bench_report').map((call) => (call.args as { line: string }).line));

		for (const line of reports) console.log(line);
		if (problems.length > 0) console.log(`problems: ${problems.join('; ')}`);
		const perFrame = ((after - before) * 1000) / Math.max(1, frames);
		console.log(`frames taken: ${frames} in ${MEASURE_MS / 1000} s (${((frames * 1000) / MEASURE_MS).toFixed(1)} fps)`);
		console.log(`overlay_frame ${perFrame.toFixed(2)} ms`);
	} finally {
		await harness.close();
	}
}

await main();
