import { mkdir } from 'node:fs/promises';
import { afterAll, beforeAll } from 'vitest';
import { startHarness, type Harness, type OpenedPage } from './harness';

// Screenshots for people to look at; nothing compares them.
export const SHOTS = process.env.GLIMMETS_SHOTS;

// One harness for all of a test file's tests: started before the first, closed after the last.
export function harnessPerFile(devicePixelRatio = 1): Harness {
	let started: Harness | undefined;
	beforeAll(async () => {
		started = await startHarness(devicePixelRatio);
		if (SHOTS) await mkdir(SHOTS, { recursive: true });
	});
	afterAll(async () => {
		await started?.close();
	});
	const live = (): Harness => {
		if (!started) throw new Error('the harness is not running');
		return started;
	};
	return {
		get origin() {
			return live().origin;
		},
		get policy() {
			return live().policy;
		},
		open: (...args) => live().open(...args),
		close: () => live().close(),
	};
}

export async function shoot(opened: OpenedPage, name: string): Promise<void> {
	if (SHOTS) await opened.page.screenshot({ path: `${SHOTS}/${name}.png` });
}
