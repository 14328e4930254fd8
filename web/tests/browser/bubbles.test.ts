import { describe, expect, it } from 'vitest';
import type { Appearance, GlimmetView, Rect, SubagentView } from '../../src/lib/types';
import { glimmetView, subagentView } from '../../src/lib/view-fixtures';
import { TEXT_ZOOM } from '../../src/routes/overlay/metrics';
import { pauseClock, runClockUntil } from './fake-clock';
import { listening } from './harness';
import { harnessPerFile, SHOTS } from './per-file';
import { cuts, useFont, WIDE_MARKS } from './texts';

const harness = harnessPerFile();
const ROOM = 700;

// Sentences in scripts the page font lacks, drawn by fallback fonts of other advances.
const SCRIPTS = {
	devanagari: 'क्या रिपोर्ट तालिका में सही और गलत के निशान रखें? हाँ चुनें तो दोनों निशान वैसे ही रहेंगे, नहीं तो हटेंगे।',
	thai: 'เก็บเครื่องหมายถูกและผิดไว้ในตารางรายงานไหม ถ้าเลือกใช่ เครื่องหมายทั้งสองจะอยู่เหมือนเดิม',
	marks: 'Keep ✓ ✗ ✓ ✗ in the table? ✓✓ keeps rows, ✗✗ drops them, ✓✗ asks again, ✗✓ skips',
};

// What the glimmet and its first subagent say: a bubble as it comes; one that shows its every
// line (a danger bubble); speech with markup, beside a task over a command that shows its
// every line. The marks in the model's name make the header wider than a short text.
type Kind = 'plain' | 'danger' | 'speech';
const KINDS: Kind[] = ['plain', 'danger', 'speech'];
// Markup shapes the glyphs but is never drawn: its words are measured as the plain text.
const marked = (text: string) => text.replace(/^(\S+) (\S+)/u, '<bold>$1</bold> <wave>$2</wave>');

function saying(kind: Kind, text: string, bubbleTextSize: Appearance['bubbleTextSize']): GlimmetView {
	const first: Partial<SubagentView> = {
		plain: { bubble: text },
		danger: { bubble: text, bubbleDanger: true },
		speech: { task: 'check the marks', bubble: text, bubbleDanger: true },
	}[kind];
	// A second subagent, with a plain bubble of the widest subagent box, stands on the first:
	// placement stacks it the measured height of the first above it.
	const lid = subagentView({ toolUseId: 'lid', bubble: 'a lid of plain letters that fill the line' });
	return glimmetView({
		sessionId: 'g',
		project: 'g',
		otherModel: 'gpt ✓✗✓✗✓✗✓✗✓✗',
		contextTokens: 45_000,
		contextLimit: 200_000,
		...(kind === 'speech' ? { state: 'idle', bubble: marked(text), bubbleSpeech: true } : { state: 'working', bubble: text, bubbleDanger: kind === 'danger' }),
		subagents: [subagentView({ toolUseId: 'first', ...first }), lid],
		appearance: { bubbleTextSize, typewriterBubbles: false },
	});
}

describe('bubbles in scripts the page font lacks', () => {
	// Each bubble is measured as its glyphs are drawn: it shows its text in no more lines than
	// it was measured at (a danger bubble shows them all) and its header whole, a glimmet's
	// bubble stands in its hit box, and no bubble reaches into the one placed on it.
	it.each(['small', 'medium', 'big', 'huge'] as const)('are drawn in the box they are measured at, at text size %s', async (bubbleTextSize) => {
		const { page, problems } = await harness.open(
			'/overlay',
			{ label: 'overlay-0', snapshot: { glimmets: [] }, answers: { shelf_room: ROOM } },
			{
				policyHeader: true,
				prepare: async (page) => {
					await useFont(page, WIDE_MARKS);
					// Nothing moves with reduced motion: every bubble lands in its place at once.
					await page.emulateMedia({ reducedMotion: 'reduce' });
					await pauseClock(page);
					await page.setViewportSize({ width: 420, height: ROOM });
				},
			},
		);
		// The page's clock moves only as the test moves it; a minute of it only catches a hang.
		await runClockUntil(page, () => listening(page), true, 50, 60_000);

		// Every length from 16 to 79 glyphs, over a subagent's line and a glimmet's.
		const cases = Object.entries(SCRIPTS).flatMap(([script, sentence]) =>
			cuts(sentence, 16, 64).map((text, i) => ({ script, kind: KINDS[i % KINDS.length], text, shot: script === 'devanagari' && (i === 0 || i === 30) })),
		);
		const faults: string[] = [];
		for (const { script, kind, text, shot } of cases) {
			await page.evaluate((snapshot) => window.mockCore.send('glimmets://snapshot', snapshot), { glimmets: [saying(kind, text, bubbleTextSize)] });
			// Hit boxes go out at most every 250 ms.
			await page.clock.runFor(300);
			const { found, hitBox } = await page.evaluate((zoom) => {
				const found: string[] = [];
				const [glimmet, first, lid] = ['.bubble[data-hitbox]', '.bubble-small:not([title^="a lid"])', '.bubble-small[title^="a lid"]'].map((selector) =>
					document.querySelector(selector)!.getBoundingClientRect(),
				);
				// The glimmet's hit box is its measured box: whole pixels around a box drawn in fractions of one.
				const sent = window.mockCore.calls.filter((call) => call.command === 'set_hit_boxes').at(-1)?.args as { rects: Rect[] } | undefined;
				const hitBox = sent?.rects.find((rect) => Math.abs(rect.x - glimmet.x) <= 0.5 && Math.abs(rect.width - glimmet.width) <= 1);
				const [above, below] = hitBox ? [glimmet.y - hitBox.y, hitBox.y + hitBox.height - glimmet.bottom] : [NaN, NaN];
				if (!(above >= -0.5 && below >= -0.5 && above + below < 1)) found.push(`hit box ${JSON.stringify(hitBox)} around ${JSON.stringify(glimmet)}`);
				// Each bubble stands on the one under it, the placement's gap above its measured top.
				const stacked = (lower: DOMRect, upper: DOMRect, name: string) => {
					if (!(upper.bottom < lower.bottom && upper.left < lower.right && lower.left < upper.right)) found.push(`nothing stands on ${name}`);
					else if (upper.bottom > lower.top + 0.5) found.push(`${name} reaches ${upper.bottom - lower.top} px into the bubble on it`);
				};
				stacked(glimmet, first, "the glimmet's bubble");
				stacked(first, lid, "the subagent's bubble");
				// A text that shows every line it was measured at: each glyph's line by its middle, as
				// fallback fonts stand taller or lower in a line.
				for (const text of document.querySelectorAll<HTMLElement>('.bubble-text, .bubble-command-wrapped')) {
					const lines = Number(text.style.getPropertyValue('--lines'));
					if (!lines) continue;
					const box = text.getBoundingClientRect();
					const line = parseFloat(getComputedStyle(text).lineHeight) * zoom;
					const glyphs = [...text.querySelectorAll('.glyphs .glyph')].map((glyph) => glyph.getBoundingClientRect());
					const drawn = new Set(glyphs.map((glyph) => Math.floor((glyph.top + glyph.height / 2 - box.top) / line))).size;
					if (drawn > lines || text.scrollHeight > text.clientHeight) found.push(`${text.className.split(' ')[0]}: ${drawn} lines drawn, ${lines} measured`);
				}
				// A danger command of one line, and every header, drawn whole.
				for (const row of document.querySelectorAll<HTMLElement>('.bubble-danger .bubble-command:not(.bubble-command-wrapped), .bubble-header-text')) {
					if (row.scrollWidth > row.clientWidth) found.push(`${row.className.split(' ')[0]} cut`);
				}
				return { found, hitBox };
			}, TEXT_ZOOM[bubbleTextSize]);
			if (found.length > 0) faults.push(`${script} ${kind} ${JSON.stringify(text)}: ${found.join(', ')}`);
			if (SHOTS && shot && hitBox) {
				// The hit box outlined over the drawn bubble.
				await page.evaluate((rect) => {
					const outline = document.createElement('div');
					outline.id = 'hit-box-outline';
					outline.style.cssText = `position: fixed; left: ${rect.x}px; top: ${rect.y}px; width: ${rect.width}px; height: ${rect.height}px; outline: 1px solid #ff00ff; pointer-events: none`;
					document.body.append(outline);
				}, hitBox);
				await page.screenshot({ path: `${SHOTS}/bubble-${script}-${bubbleTextSize}-${[...text].length}.png` });
				await page.evaluate(() => document.getElementById('hit-box-outline')?.remove());
			}
		}
		expect(faults).toEqual([]);
		expect(problems).toEqual([]);
		await page.close();
	});
});
