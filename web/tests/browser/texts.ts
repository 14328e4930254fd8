// Texts and fonts of the browser tests that measure what the page draws.
import type { Page } from 'playwright-core';

// Draws the page in another monospace font stack, set on the root before the page first
// measures its advance.
export async function useFont(page: Page, family: string): Promise<void> {
	await page.addInitScript((family) => {
		const set = () => document.documentElement?.style.setProperty('--glimmets-mono', family);
		if (!document.documentElement) new MutationObserver(set).observe(document, { childList: true });
		set();
	}, family);
}

// DejaVu Sans behind the page font draws ✓ and ✗ 1.4 advances wide.
export const WIDE_MARKS = "'Liberation Mono', 'DejaVu Sans'";

const clusters = (text: string) => Array.from(new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text), (piece) => piece.segment);

// The first `from`, `from` + 1, … glyphs of a line, `count` cuts; a cut that ends in a blank
// ends in "_" instead.
export const cuts = (line: string, from: number, count: number) =>
	Array.from({ length: count }, (_, i) => clusters(line).slice(0, from + i).join('').replace(/ $/, '_'));
