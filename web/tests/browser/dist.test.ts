import { readFile, readdir } from 'node:fs/promises';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { policyDirectives, scriptHash } from '../../policy';
import { dist, metaPolicy } from './harness';

async function files(): Promise<string[]> {
	const entries = await readdir(dist, { recursive: true, withFileTypes: true });
	return entries.filter((entry) => entry.isFile()).map((entry) => relative(dist, join(entry.parentPath, entry.name)));
}

describe('the built pages', () => {
	it('name every script file by the hash of its shipped bytes, and add nothing to style-src', async () => {
		const html = await readFile(join(dist, 'index.html'), 'utf8');
		const directives = new Map(metaPolicy(html).split('; ').map((d) => [d.split(' ')[0], d.split(' ').slice(1)]));
		const scripts = (await files()).filter((name) => name.endsWith('.js'));
		const hashes = await Promise.all(scripts.map(async (name) => scriptHash(await readFile(join(dist, name)))));
		expect(directives.get('style-src')).toEqual(["'self'", "'unsafe-inline'"]);
		expect(directives.get('default-src')).toEqual(["'self'"]);
		expect(directives.get('script-src')?.[0]).toBe("'self'");
		expect(new Set(directives.get('script-src')?.slice(1))).toEqual(new Set(hashes));
		expect(hashes.every((hash) => hash.length === 53)).toBe(true);
	});

	it('keep every script out of the entry document and every module under hashed immutable names', async () => {
		const html = await readFile(join(dist, 'index.html'), 'utf8');
		const scriptTags = html.match(/<script\b[^>]*>[^<]*<\/script>/g) ?? [];
		expect(scriptTags.length).toBeGreaterThan(0);
		for (const tag of scriptTags) expect(tag).toMatch(/\ssrc="[^"]+"[^>]*><\/script>$/);
		const names = await files();
		expect(names.filter((name) => name.endsWith('.js') || name.endsWith('.css')).every((name) => /^_app\/immutable\/(entry|nodes|chunks|assets)\/[^/]*[A-Za-z0-9_-]{8}\.(js|css)$/.test(name))).toBe(true);
		for (const node of ['debug', 'overlay', 'settings']) expect(names.some((name) => name.startsWith(`_app/immutable/nodes/${node}.`))).toBe(true);
		expect(names).toEqual(expect.arrayContaining(['index.html', 'favicon.png', 'fonts/silkscreen-latin.woff2', 'fonts/silkscreen-OFL.txt']));
	});
});

describe('the policy', () => {
	it('has the directives the desktop shell gives documents without a policy of their own', async () => {
		const source = await readFile(new URL('../../../commands/app_config.cpp', import.meta.url), 'utf8');
		const table = /kConfiguredPolicy = \{([^}]*)\}/.exec(source)?.[1] ?? '';
		const shells = [...table.matchAll(/std::string_view\("((?:[^"\\]|\\.)*)"\)/g)].map((match) => match[1]);
		expect(shells).toEqual(policyDirectives);
	});
});
