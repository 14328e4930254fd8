import { describe, expect, it } from 'vitest';
import type { AskView, Question } from '$lib/types';
import { TEXT_ZOOM } from './metrics';
import { CUT_COMMAND_NOTE, CUT_QUESTION_NOTE, CUT_TEXT_NOTE, EMPTY_PROGRESS, askFace, askSignature, fitAsk, measureAsk, pressAskButton, type AskButton, type AskFace, type AskProgress } from './ask-panel';

const A = 7.2;

const permission = (fields: Partial<AskView> = {}): AskView => ({
	id: 4,
	tool: 'Bash',
	text: 'npm test',
	danger: false,
	allowable: true,
	allowUnseen: false,
	questions: [],
	fromSubagent: false,
	cut: false,
	...fields,
});

const question = (header: string, labels: string[], multiSelect = false): Question => ({
	question: `${header}?`,
	header,
	options: labels.map((label) => ({ label })),
	multiSelect,
});

const asking = (...questions: Question[]) => permission({ tool: 'AskUserQuestion', text: questions[0]?.question ?? 'Which?', questions });

// A face as "header | text | row; row", each button as kind:label, marked * when ticked, ! when ready.
function shown(face: AskFace): string {
	const button = (b: AskButton) => `${b.kind}:${b.label}${b.kind === 'option' && b.ticked ? '*' : ''}${b.kind === 'send' && b.ready ? '!' : ''}`;
	return [face.header, face.text, face.rows.map((row) => row.map(button).join(',')).join('; ')].join(' | ');
}

describe('askFace', () => {
	const colours = question('Colour', ['red', 'green', 'blue'], true);
	const size = question('Size', ['S', 'L']);
	it.each([
		['a permission ask', permission(), EMPTY_PROGRESS, false, 'Claude wants to use Bash | npm test | allow:Allow,deny:Deny'],
		['a subagent’s ask', permission({ fromSubagent: true, tool: 'Edit' }), EMPTY_PROGRESS, false, 'Subagent wants to use Edit | npm test | allow:Allow,deny:Deny'],
		['an ask that is not allowable', permission({ allowable: false }), EMPTY_PROGRESS, false, 'Review in the terminal | npm test | deny:Deny'],
		['a forced review', permission(), EMPTY_PROGRESS, true, 'Review in the terminal | npm test | deny:Deny'],
		['not allowable but allowed unseen', permission({ allowable: false, allowUnseen: true }), EMPTY_PROGRESS, true, 'Claude wants to use Bash | npm test | allow:Allow,deny:Deny'],
		['a question tool without questions', asking(), EMPTY_PROGRESS, false, 'Answer in the terminal | Which? | '],
		['a single question', asking(size), EMPTY_PROGRESS, true, 'Size | Size? | option:S; option:L'],
		['the first of two questions', asking(size, colours), EMPTY_PROGRESS, false, 'Size · 1/2 | Size? | option:S; option:L'],
		['a multi-select last question', asking(size, colours), { picks: [[1]], ticked: [0, 2] }, false, 'Colour · 2/2 | Colour? | option:red*; option:green; option:blue*; send:Send!'],
		['a multi-select first question', asking(colours, size), EMPTY_PROGRESS, false, 'Colour · 1/2 | Colour? | option:red; option:green; option:blue; send:Next'],
		// The agent's words keep to themselves: controls shown, right-to-left names isolated.
		['a tool named in Hebrew', permission({ tool: 'כלי', text: 'cat a\u202etxt.exe' }), EMPTY_PROGRESS, false, 'Claude wants to use \u2068כלי\u2069 | cat a\ufffdtxt.exe | allow:Allow,deny:Deny'],
		['a question in Hebrew', asking(question('מחיקה', ['\u202eab', 'c\u2066d']), size), EMPTY_PROGRESS, false, '\u2068מחיקה\u2069 · 1/2 | מחיקה? | option:\ufffdab; option:c\ufffdd'],
	])('%s', (_, ask, progress: AskProgress, forceReview, face) => {
		expect(shown(askFace(ask, progress, forceReview))).toBe(face);
	});
});

describe('askFace commands', () => {
	// The shell tool's text is a command on its review face too; questions and other tools are prose.
	it.each([
		['a shell call', true, permission()],
		['a shell call to review', true, permission({ allowable: false })],
		['another tool', false, permission({ tool: 'Edit' })],
		['a question', false, asking(question('Size', ['S']))],
		['a question tool without questions', false, asking()],
	])('%s is a command: %s', (_, command, ask) => {
		expect(askFace(ask, EMPTY_PROGRESS).command).toBe(command);
	});
});

describe('askFace of a text cut on its way', () => {
	const cut = { cut: true, text: `Bash ${'x'.repeat(512)}…`, allowable: false };
	// The core marks the question whose texts were cut; the ask tells that one of them was.
	const whole = question('Q', ['a']);
	const label = { ...question('R', [`${'l'.repeat(512)}…`]), cut: true } as const;
	it.each([
		['a cut command, allowed unseen', permission({ ...cut, allowUnseen: true }), 'Claude wants to use Bash', CUT_COMMAND_NOTE],
		['a cut command, never unseen', permission(cut), 'Review in the terminal', CUT_COMMAND_NOTE],
		['a cut command, never unseen, even if allowable', permission({ ...cut, allowable: true }), 'Review in the terminal', CUT_COMMAND_NOTE],
		['another tool’s cut text', permission({ ...cut, tool: 'WebFetch', allowUnseen: true }), 'Claude wants to use WebFetch', CUT_TEXT_NOTE],
		['a question with a cut option', { ...asking(label), cut: true }, 'R', CUT_QUESTION_NOTE],
		['the whole first question of a cut ask', { ...asking(whole, label), cut: true }, 'Q · 1/2', undefined],
		['a question tool without questions, cut', { ...asking(), cut: true }, 'Answer in the terminal', CUT_TEXT_NOTE],
		['a whole command', permission({ text: `Bash ${'x'.repeat(507)}`, allowUnseen: true }), 'Claude wants to use Bash', undefined],
	])('%s', (_, ask, header, note) => {
		const face = askFace(ask, EMPTY_PROGRESS);
		expect([face.header, face.note]).toEqual([header, note]);
	});

	it('tells of the cut on the page of the question that was cut', () => {
		const face = askFace({ ...asking(whole, label), cut: true }, { picks: [[0]], ticked: [] });
		expect([face.header, face.note]).toEqual(['R · 2/2', CUT_QUESTION_NOTE]);
	});

	it('measures the note under the text, whole, and keeps the panel in its room', () => {
		const text = `Bash ${'x'.repeat(512)}…`;
		const whole = measureAsk(askFace(permission({ text, allowUnseen: true }), EMPTY_PROGRESS), A, undefined, 1000);
		const marked = measureAsk(askFace(permission({ text, allowUnseen: true, cut: true }), EMPTY_PROGRESS), A, undefined, 1000);
		// 88 characters at 7.8 px in the panel's 432 px: two lines, 4 px under the text.
		expect(marked.height - whole.height).toBe(4 + 2 * 17);
		expect(marked.lines).toBe(whole.lines);
		for (const room of [160, 200, 260]) {
			const box = fitAsk(permission({ text, allowUnseen: true, cut: true }), EMPTY_PROGRESS, A, undefined, room).box;
			expect(box.height).toBeLessThanOrEqual(room);
		}
	});
});

describe('pressAskButton', () => {
	const single = question('Size', ['S', 'M', 'L']);
	const multi = question('Colour', ['red', 'green', 'blue'], true);

	// Presses in order from the empty progress; each step is an option index or "send".
	function run(ask: AskView, presses: (number | 'send' | 'allow' | 'deny')[]) {
		let progress = EMPTY_PROGRESS;
		for (const press of presses) {
			const face = askFace(ask, progress);
			const button = face.rows.flat().find((b) => (typeof press === 'number' ? b.kind === 'option' && b.index === press : b.kind === press));
			if (!button) throw new Error(`no ${press} button on ${shown(face)}`);
			const result = pressAskButton(ask, progress, button);
			if ('reply' in result) return result.reply;
			progress = result.progress;
		}
		return progress;
	}

	it.each([
		['Allow sends allow, never allowUnseen', permission({ allowUnseen: true }), ['allow'], { decision: 'allow' }],
		['Deny sends deny', permission(), ['deny'], { decision: 'deny' }],
		['a single-select last question answers at once', asking(single), [2], { decision: 'answer', answers: [[2]] }],
		['a single-select earlier question moves on', asking(single, multi), [1], { picks: [[1]], ticked: [] }],
		['ticking 2 then 0 and sending picks [0, 2]', asking(multi), [2, 0, 'send'], { decision: 'answer', answers: [[0, 2]] }],
		['unticking takes an index back out', asking(multi), [2, 0, 2], { picks: [], ticked: [0] }],
		['single then multi answers one list per question', asking(single, multi), [0, 1, 2, 'send'], { decision: 'answer', answers: [[0], [1, 2]] }],
		['multi then single', asking(multi, single), [1, 'send', 2], { decision: 'answer', answers: [[1], [2]] }],
	] as const)('%s', (_, ask, presses, result) => {
		expect(run(ask, [...presses])).toEqual(result);
	});

	it('ignores a send with nothing ticked and disables it', () => {
		const ask = asking(multi);
		const send = askFace(ask, EMPTY_PROGRESS).rows.flat().find((b) => b.kind === 'send');
		expect(send).toMatchObject({ ready: false });
		expect(pressAskButton(ask, EMPTY_PROGRESS, send as AskButton)).toEqual({ progress: EMPTY_PROGRESS });
		const unticked = askFace(ask, { picks: [], ticked: [] }).rows.flat().find((b) => b.kind === 'send');
		expect(unticked).toMatchObject({ ready: false });
	});

	it('leaves the progress alone for an option without a current question', () => {
		const button: AskButton = { kind: 'option', label: 'x', index: 0, toggle: false, ticked: false };
		expect(pressAskButton(permission(), EMPTY_PROGRESS, button)).toEqual({ progress: EMPTY_PROGRESS });
	});
});

describe('measureAsk', () => {
	const face = (labels: string[]): AskFace => askFace(asking(question('Pick', labels)), EMPTY_PROGRESS);

	it('takes at least 200 px and never more than 460', () => {
		expect(measureAsk(face(['a']), A, undefined, 1000).width).toBe(200);
		expect(measureAsk(face(['x'.repeat(200)]), A, undefined, 1000).width).toBe(460);
	});

	it('measures a wrapped option label 17 px taller per extra line', () => {
		const short = measureAsk(face(['a']), A, undefined, 1000);
		// 405 px of button inside a 460 px panel holds 51 label units at 7.8 px.
		const twoLines = measureAsk(face(['x'.repeat(52)]), A, undefined, 1000);
		const threeLines = measureAsk(face(['x'.repeat(103)]), A, undefined, 1000);
		expect(twoLines.height - short.height).toBe(17);
		expect(threeLines.height - short.height).toBe(34);
	});

	it('adds the description lines of a described option, at most three', () => {
		const described = (description: string) =>
			askFace(asking({ ...question('Pick', []), options: [{ label: 'a', description }] }), EMPTY_PROGRESS);
		const plain = measureAsk(face(['a']), A, undefined, 1000).height;
		expect(measureAsk(described('short'), A, undefined, 1000).height - plain).toBe(4 + 14);
		expect(measureAsk(described('word '.repeat(200)), A, undefined, 1000).height - plain).toBe(4 + 42);
	});

	it('sizes a permission panel: chrome, header with the more text, text and one row', () => {
		const measured = measureAsk(askFace(permission(), EMPTY_PROGRESS), A, '+2 more', 340);
		// The header row "Claude wants to use Bash  +2 more" (33 units at 9 px) is wider than the 200 px floor.
		expect(measured).toEqual({ width: 207, lines: 1, height: 20 + 12 + 17 + 36 });
	});

	// The page draws a 1.5 px border in whole device pixels: 1 px at one device pixel per CSS
	// pixel, 1 / 1.15 px at the medium size.
	it.each([
		['Allow and Deny', askFace(permission(), EMPTY_PROGRESS), 1],
		['four options and Send', askFace(asking(question('Tools', ['Read', 'Write', 'Edit', 'Bash'], true)), EMPTY_PROGRESS), 5],
	])('measures the rows of %s with their borders as drawn', (_, shown, rows) => {
		for (const [zoom, border] of [
			[1, 1],
			[TEXT_ZOOM.medium, 1 / TEXT_ZOOM.medium],
		]) {
			const styled = measureAsk(shown, A, undefined, 1000, zoom).height;
			const drawn = measureAsk(shown, A, undefined, 1000, zoom, { buttonBorders: new Map([[zoom, border]]) }).height;
			expect(styled - drawn).toBeCloseTo(rows * 2 * (1.5 - border), 9);
		}
	});
});

describe('fitAsk', () => {
	const long = 'x '.repeat(2000);

	it.each([
		['an ask that fits keeps Allow', permission(), 'Claude wants to use Bash'],
		['an allowable ask cut off turns into a review', permission({ text: long }), 'Review in the terminal'],
		['an ask allowed unseen keeps Allow even when cut off', permission({ text: long, allowUnseen: true }), 'Claude wants to use Bash'],
		['a question is never turned into a review', { ...asking(question('Q', ['a'])), questions: [{ ...question('Q', ['a']), question: long }] }, 'Q'],
	])('%s', (_, ask, header) => {
		expect(fitAsk(ask, EMPTY_PROGRESS, A, undefined, 340).face.header).toBe(header);
	});

	// The 12 px advances of Liberation Mono and DejaVu Sans Mono; each glyph box is drawn at the
	// zoomed 13 px size, rounded up to 1/64 px.
	it.each([7.201171875, 7.224609375])('lets a one-line text stand with Allow only where its glyphs fit, advance %d', (advance) => {
		for (const zoom of Object.values(TEXT_ZOOM)) {
			const glyph = Math.ceil(((advance * 13) / 12) * zoom * 64) / 64;
			for (let length = 30; length <= 55; length++) {
				const { face, box } = fitAsk(permission({ text: 'x'.repeat(length) }), EMPTY_PROGRESS, advance, undefined, 340, zoom);
				expect([face.header, box.lines]).toEqual(['Claude wants to use Bash', 1]);
				expect((box.width - 28) * zoom).toBeGreaterThanOrEqual(length * glyph - 1e-9);
			}
		}
	});

	// A fallback font draws ✓ one and a half advances wide: a line of them that counts 43 units
	// is drawn in 56, on two lines, and measured so.
	const marks = '✓✓ '.repeat(13).trim();
	it.each([
		['a command', permission({ text: `echo ${marks}` }), 'Claude wants to use Bash'],
		['a question', asking({ ...question('Marks', ['Yes', 'No']), question: `Keep ${marks}` }), 'Marks'],
	])('measures %s in glyphs its font lacks as drawn, and offers its buttons', (_, ask, header) => {
		const textWidth = (text: string) => [...text].reduce((sum, char) => sum + (char === '✓' ? 1.5 : 1), 0);
		expect(fitAsk(ask, EMPTY_PROGRESS, A, undefined, 340).box.lines).toBe(1);
		const { face, box } = fitAsk(ask, EMPTY_PROGRESS, A, undefined, 340, 1, { textWidth });
		expect([face.header, box.lines, box.width]).toEqual([header, 2, 460]);
	});

	it('grows the text up to 20 lines where the room allows', () => {
		const text = Array.from({ length: 30 }, (_, i) => `line ${i}`).join('\n');
		expect(fitAsk(permission({ text }), EMPTY_PROGRESS, A, undefined, 2000).box.lines).toBe(20);
		expect(fitAsk(permission({ text: 'a\nb\nc' }), EMPTY_PROGRESS, A, undefined, 2000).face.header).toBe('Claude wants to use Bash');
	});
});

describe('askSignature', () => {
	it('names the ask, the step, the header and the rows', () => {
		const ask = permission();
		expect(askSignature(ask, EMPTY_PROGRESS, askFace(ask, EMPTY_PROGRESS))).toBe('[4,0,"Claude wants to use Bash",["allow:Allow,deny:Deny"]]');
	});
});
