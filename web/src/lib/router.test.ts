import { describe, expect, it } from 'vitest';
import { findRoute, routes } from './router';

describe('findRoute', () => {
	it.each([
		['/', '/'],
		['/overlay', '/overlay'],
		['/overlay/', '/overlay'],
		['/settings', '/settings'],
		['/settings/', '/settings'],
		['/Overlay', undefined],
		['/overlay/x', undefined],
		['/index.html', undefined],
		['/toString', undefined],
	])('%s shows %s', (path, route) => {
		expect(findRoute(path)).toBe(route === undefined ? undefined : routes[route]);
	});
});
