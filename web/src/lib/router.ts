// Path routing: every path is answered with the same entry document, and this table picks
// the page. Each page is its own module, loaded when its route is shown.
import type { Component } from 'svelte';

export type PageModule = { default: Component };

export const routes: Readonly<Record<string, () => Promise<PageModule>>> = {
	'/': () => import('../routes/debug/+page.svelte'),
	'/overlay': () => import('../routes/overlay/+page.svelte'),
	'/settings': () => import('../routes/settings/+page.svelte'),
};

// Matching is exact and case-sensitive; one trailing "/" is ignored.
export function findRoute(pathname: string): (() => Promise<PageModule>) | undefined {
	const path = pathname.length > 1 && pathname.endsWith('/') ? pathname.slice(0, -1) : pathname;
	return Object.hasOwn(routes, path) ? routes[path] : undefined;
}
