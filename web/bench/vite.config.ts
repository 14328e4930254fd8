import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { spriteArt } from '../sprite-art.ts';

// Bundles a page benchmark's driver script for node; the pages themselves are built as usual.
export default defineConfig({
	resolve: { alias: { $lib: fileURLToPath(new URL('../src/lib', import.meta.url)) } },
	// The drivers share the pages' fixtures, which reach the sprite art.
	plugins: [spriteArt()],
	publicDir: false,
	logLevel: 'silent',
});
