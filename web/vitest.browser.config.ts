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
			testTimeout: 20_000,
			hookTimeout: 60_000,
		},
	}),
);
