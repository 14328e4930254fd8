import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// Bundles a page benchmark's driver script for node; the pages themselves are built as usual.
export default defineConfig({
	resolve: { alias: { $lib: fileURLToPath(new URL('../src/lib', import.meta.url)) } },
	publicDir: false,
	logLevel: 'silent',
});
