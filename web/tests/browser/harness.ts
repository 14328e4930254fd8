// Serves the built pages on 127.0.0.1 with the fallbacks and the policy of the shell (as a
// header and, from the build, as the document's meta tag), and opens them in Chromium.
import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build } from 'vite';
import type { MockPageOptions } from './mock-channel';

const web = fileURLToPath(new URL('../..', import.meta.url));
// GLIMMETS_DIST lets several builds of the pages be tested side by side.
export const dist = process.env.GLIMMETS_DIST ?? join(web, 'dist');

const contentTypes: Record<string, string> = {
	'.html': 'text/html; charset=utf-8',
	'.js': 'text/javascript',
	'.css': 'text/css',
	'.json': 'application/json',
	'.svg': 'image/svg+xml',
	'.png': 'image/png',
	'.woff2': 'font/woff2',
	'.txt': 'text/plain; charset=utf-8',
};

export function metaPolicy(html: string): string {
	const match = /<meta http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html);
	if (!match) throw new Error('the entry document carries no policy; build the pages first (npm run build)');
	return match[1].replaceAll('&quot;', '"');
}

async function readAsset(name: string): Promise<Buffer | undefined> {
	const path = normalize(join(dist, name));
	if (!path.startsWith(dist + '/')) return undefined;
	return readFile(path).catch(() => undefined);
}

// The name, then name.html, then name/index.html, then the entry document.
async function lookUp(urlPath: string): Promise<{ name: string; body: Buffer } | undefined> {
	let name = decodeURIComponent(urlPath.replace(/\/$/, ''));
	name = name === '' ? 'index.html' : name.replace(/^\//, '');
	for (const candidate of [name, `${name}.html`, `${name}/index.html`, 'index.html']) {
		const body = await readAsset(candidate);
		if (body) return { name: candidate, body };
	}
	return undefined;
}

async function mockChannelScript(): Promise<string> {
	const output = await build({
		configFile: false,
		logLevel: 'silent',
		build: {
			write: false,
			minify: false,
			target: 'chrome102',
			lib: { entry: join(web, 'tests/browser/mock-channel.ts'), formats: ['iife'], name: 'mockChannel' },
		},
	});
	const first = Array.isArray(output) ? output[0] : output;
	if (!('output' in first)) throw new Error('the mock channel did not build');
	return first.output[0].code;
}

// How many of the page's CSS animations that end (an entry, a shake) are still playing. They
// run on the browser's own clock, which the fake clock does not move, and a shaking box's
// rectangle is its rotated outline.
export const endingAnimations = (page: Page) =>
	page.evaluate(
		() =>
			document
				.getAnimations()
				.filter((animation) => animation.effect?.getComputedTiming().iterations !== Infinity && animation.playState !== 'finished').length,
	);

// The arguments of every call of a command that reached the page's mock core, in order.
export const calls = (page: Page, command: string) =>
	page.evaluate((name) => window.mockCore.calls.filter((call) => call.command === name).map((call) => call.args), command);

// Whether the page listens for the core's events: it does before it asks for its first
// snapshot, and an event sent before is lost.
export const listening = (page: Page) => calls(page, 'get_snapshot').then((made) => made.length > 0);

export interface Harness {
	origin: string;
	policy: string;
	// policyHeader false serves the entry document with its meta tag only, as the desktop shell does;
	// prepare runs on the new page before it loads (to install a fake clock, say).
	open(path: string, options: MockPageOptions, serving?: { policyHeader: boolean; prepare?: (page: Page) => Promise<void> }): Promise<OpenedPage>;
	close(): Promise<void>;
}

export interface OpenedPage {
	page: Page;
	// Console errors, uncaught errors and policy violations, as they happened.
	problems: string[];
	policyHeader: string | undefined;
}

// A browser drawing at a device pixel ratio other than 1 lays its pages out as a screen of that
// ratio does (it snaps borders to its device pixels); the page reports the same ratio.
export async function startHarness(devicePixelRatio = 1): Promise<Harness> {
	const policy = metaPolicy(await readFile(join(dist, 'index.html'), 'utf8'));
	const channel = await mockChannelScript();
	const server: Server = createServer(async (request, response) => {
		const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
		if (path === '/qwebchannel.js') {
			response.writeHead(200, { 'Content-Type': contentTypes['.js'] }).end(channel);
			return;
		}
		const found = await lookUp(path);
		if (!found) {
			response.writeHead(404).end();
			return;
		}
		const headers: Record<string, string> = { 'Content-Type': contentTypes[extname(found.name)] ?? 'application/octet-stream' };
		const withHeader = new URL(request.url ?? '/', 'http://127.0.0.1').searchParams.get('policy-header') !== 'no';
		if (found.name.endsWith('.html') && withHeader) headers['Content-Security-Policy'] = policy;
		response.writeHead(200, headers).end(found.body);
	});
	await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
	const address = server.address();
	if (!address || typeof address === 'string') throw new Error('the test server has no port');
	const origin = `http://127.0.0.1:${address.port}`;

	// Playwright gives each launch a fresh profile folder of its own.
	const browser: Browser = await chromium.launch({
		executablePath: '/usr/bin/chromium',
		headless: true,
		args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage', ...(devicePixelRatio === 1 ? [] : [`--force-device-scale-factor=${devicePixelRatio}`])],
	});

	return {
		origin,
		policy,
		async open(path, options, serving = { policyHeader: true }) {
			const page = await browser.newPage({ deviceScaleFactor: devicePixelRatio });
			const problems: string[] = [];
			page.on('console', (message) => {
				if (message.type() === 'error') problems.push(`console: ${message.text()}`);
			});
			page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
			await page.addInitScript((mockOptions) => {
				window.mockCoreOptions = mockOptions;
				document.addEventListener('securitypolicyviolation', (event) => {
					console.error(`policy violation: ${event.violatedDirective} blocked ${event.blockedURI}`);
				});
			}, options);
			await serving.prepare?.(page);
			const response = await page.goto(origin + path + (serving.policyHeader ? '' : '?policy-header=no'));
			return { page, problems, policyHeader: response?.headers()['content-security-policy'] };
		},
		async close() {
			await browser.close();
			await new Promise((resolve) => server.close(resolve));
		},
	};
}
