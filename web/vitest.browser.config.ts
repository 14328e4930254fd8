import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config.ts';

// The built pages in Chromium, served the way the shell serves them.
export default mergeConfig(
	viteConfig,
	defineConfig({
		test: {
			include: ['tests/browser/**/*.test.ts'],
			environment: 'node',
			fileParallelism: false,
			// Limits only catch a hang: a machine busy with other work may run a test many times
			// slower, and a poll waits on the page, not on a time.
			testTimeout: 180_000,
			hookTimeout: 180_000,
			expect: { poll: { timeout: 60_000 } },
		},
	}),
);
