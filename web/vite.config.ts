import { readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig, type Plugin } from 'vite';
import { pagePolicy, scriptHash, withPolicyTag } from './policy.ts';
import { spriteArt } from './sprite-art.ts';

const lib = fileURLToPath(new URL('./src/lib', import.meta.url));

async function scriptFiles(dir: string): Promise<string[]> {
	const entries = await readdir(dir, { recursive: true, withFileTypes: true });
	return entries
		.filter((entry) => entry.isFile() && entry.name.endsWith('.js'))
		.map((entry) => join(entry.parentPath, entry.name))
		.sort();
}

// Writes the policy into the entry document once every file is on disk, so that the
// script hashes are those of the files exactly as they ship.
function pagePolicyPlugin(): Plugin {
	return {
		name: 'glimmets-page-policy',
		apply: 'build',
		async writeBundle(options) {
			const dir = options.dir;
			if (!dir) throw new Error('the build has no output folder');
			const hashes = await Promise.all((await scriptFiles(dir)).map(async (file) => scriptHash(await readFile(file))));
			const entry = join(dir, 'index.html');
			await writeFile(entry, withPolicyTag(await readFile(entry, 'utf8'), pagePolicy(hashes)));
		},
	};
}

// Page modules and their style sheets are named after their route folder.
function routeOf(moduleId: string | null | undefined): string | undefined {
	return moduleId?.match(/(?:^|\/)src\/routes\/([^/]+)\//)?.[1];
}

export default defineConfig({
	plugins: [spriteArt(), svelte(), pagePolicyPlugin()],
	resolve: { alias: { $lib: lib } },
	// The development server the desktop app can be pointed at instead of the embedded pages.
	server: { host: '127.0.0.1', port: 1420, strictPort: true },
	build: {
		outDir: 'dist',
		emptyOutDir: true,
		// The desktop shell's web engine is Chromium 102.
		target: 'chrome102',
		cssTarget: 'chrome102',
		// The polyfill would fetch; the engine preloads modules itself.
		modulePreload: { polyfill: false },
		rolldownOptions: {
			output: {
				entryFileNames: '_app/immutable/entry/start.[hash].js',
				chunkFileNames: (chunk) => {
					const route = routeOf(chunk.facadeModuleId);
					return route ? `_app/immutable/nodes/${route}.[hash].js` : '_app/immutable/chunks/[hash].js';
				},
				assetFileNames: (asset) => {
					const route = routeOf(asset.originalFileName);
					return `_app/immutable/assets/${route ?? '[name]'}.[hash][extname]`;
				},
			},
		},
	},
});
