// The ask panel's faces, their measuring and the turning of presses into replies.
import { isolate, showControls } from '$lib/bidi';
import type { AskView, Reply } from '$lib/types';
import {
	ASK_PANEL,
	TEXT_ZOOM,
	countLines,
	drawnAdvance,
	drawnText,
	drawnUnits,
	lineHeight,
	lineUnits,
	measureBorder,
	measureBubble,
	unitsPerLine,
	HEADER_ROW,
	SLACK,
	type Box,
	type DrawnText,
	type TextWidth,
} from './metrics';

export interface AskProgress {
	// One list of chosen option indexes per question already answered.
	picks: number[][];
	// Ticked on the current multi-select question, ascending.
	ticked: number[];
}

export type AskButton =
	| { kind: 'allow'; label: 'Allow' }
	| { kind: 'deny'; label: 'Deny' }
	| { kind: 'option'; label: string; description?: string; index: number; toggle: boolean; ticked: boolean }
	| { kind: 'send'; label: 'Send' | 'Next'; ready: boolean };

export interface AskFace {
	header: string;
	text: string;
	rows: AskButton[][];
	// The text is a shell command: the shell tool's call, "Bash" and the command.
	command: boolean;
	// Said under the text when it was cut on its way here.
	note?: string;
}

// What the page measured of how it draws a panel: the widths of glyphs its font lacks, and the
// button border at each text zoom. Without them, glyphs count their units and borders their style.
export interface AskDrawing {
	textWidth?: TextWidth;
	buttonBorders?: ReadonlyMap<number, number>;
}

export const EMPTY_PROGRESS: AskProgress = { picks: [], ticked: [] };

// The border of a button as styled; the page draws it in whole device pixels.
export const BUTTON_BORDER = 1.5;
// Buttons have 12 px of padding either side; rows sit in the panel's 2 × 14 px padding.
const BUTTON_PAD_X = 12;
const ROW_GAP = 8;
const PANEL_PAD = 2 * ASK_PANEL.padX;
const MIN_PANEL_WIDTH = 200;
// A row as drawn: 6 px above it, then the button's 17 px line in 5 px of padding (6 with a
// description, whose 14 px lines sit 2 px below the label) inside its border, top and bottom.
const ROW_MARGIN = 6;
const BUTTON_PAD_Y = 5;
const DESCRIBED_PAD_Y = 6;
const DESCRIPTION_GAP = 2;
const DESCRIPTION_LINE = 14;
const DESCRIPTION_LINES = 3;
const LABEL_WEIGHT = 700;
const TEXT_LINE = lineHeight(ASK_PANEL);
const CHROME = 2 * ASK_PANEL.padY + HEADER_ROW;
const MOST_TEXT_LINES = 20;
const TICK = '✓ ';
// The note sits this far under the text, in lines of the text's size.
const NOTE_GAP = 4;

export const CUT_COMMAND_NOTE = "This command was too long to reach Glimmmets whole. The agent's terminal shows all of it.";
export const CUT_TEXT_NOTE = "This text was too long to reach Glimmmets whole. The agent's terminal shows all of it.";
export const CUT_QUESTION_NOTE = "Part of this question was too long to reach Glimmmets whole. The agent's terminal shows all of it.";

// Every agent's shell tool reaches the pages as this tool, and the core writes the text of its
// call as the tool's name, a blank and the command.
export const SHELL_TOOL = 'Bash';

const ALLOW: AskButton = { kind: 'allow', label: 'Allow' };
const DENY: AskButton = { kind: 'deny', label: 'Deny' };

// The panel's advance: the bubbles' 12 px advance at its 13 px text.
const askAdvance = (advance: number) => (advance * ASK_PANEL.fontSize) / 12;

// The panel text as drawn, so a text the estimate lets stand whole is never cut; its
// lineChars is the panel's characters per line.
export function askText(advance: number, zoom: number, drawing: AskDrawing): DrawnText {
	return drawnText(ASK_PANEL, askAdvance(advance), { zoom, textWidth: drawing.textWidth });
}

// The border as the page draws it at each text zoom, or undefined without a document.
export function measureButtonBorders(): Map<number, number> | undefined {
	const borders = new Map<number, number>();
	for (const zoom of Object.values(TEXT_ZOOM)) {
		const border = measureBorder(BUTTON_BORDER, zoom);
		if (border === undefined) return undefined;
		borders.set(zoom, border);
	}
	return borders;
}

export function reviewFace(face: AskFace): AskFace {
	return { ...face, header: 'Review in the terminal', rows: [[DENY]] };
}

// Every text the agent wrote is shown with its direction controls visible, and isolated where
// it stands inside a header of ours.
export function askFace(ask: AskView, progress: AskProgress, forceReview = false): AskFace {
	const count = ask.questions.length;
	const question = ask.questions[progress.picks.length];
	const text = showControls(question ? question.question : ask.text);
	const command = !question && ask.tool === SHELL_TOOL;
	// Allow stays offered for a cut text only where the ask may be allowed unseen; the note says
	// where the whole of it is. A question tells only on the page whose texts were cut.
	const cutNote = question ? CUT_QUESTION_NOTE : command ? CUT_COMMAND_NOTE : CUT_TEXT_NOTE;
	const note = (question ? question.cut : ask.cut) ? { note: cutNote } : {};
	if (!question) {
		if (ask.tool === 'AskUserQuestion') return { header: 'Answer in the terminal', text, rows: [], command: false, ...note };
		const face = { header: `${ask.fromSubagent ? 'Subagent' : 'Claude'} wants to use ${isolate(ask.tool)}`, text, rows: [[ALLOW, DENY]], command, ...note };
		return !ask.allowUnseen && (!ask.allowable || forceReview || ask.cut) ? reviewFace(face) : face;
	}
	const header = count > 1 ? `${isolate(question.header)} · ${progress.picks.length + 1}/${count}` : isolate(question.header);
	const rows: AskButton[][] = question.options.map((option, index) => [
		{
			kind: 'option',
			label: showControls(option.label),
			...(option.description !== undefined ? { description: showControls(option.description) } : {}),
			index,
			toggle: question.multiSelect,
			ticked: question.multiSelect && progress.ticked.includes(index),
		},
	]);
	if (question.multiSelect) {
		rows.push([{ kind: 'send', label: progress.picks.length + 1 === count ? 'Send' : 'Next', ready: progress.ticked.length > 0 }]);
	}
	return { header, text, rows, command: false, ...note };
}

export function hasAllow(face: AskFace): boolean {
	return face.rows.some((row) => row.some((button) => button.kind === 'allow'));
}

function labelText(button: AskButton): string {
	return button.kind === 'option' && button.toggle ? TICK + button.label : button.label;
}

// The units of a line, not rounded down: glyphs drawn by fallback fonts take shares of a unit.
const fits = (width: number, advance: number) => Math.max(1, width / advance + SLACK);

export function measureAsk(face: AskFace, advance: number, more: string | undefined, limit: number, zoom = 1, drawing: AskDrawing = {}): Box {
	const drawn = askText(advance, zoom, drawing);
	const labelAdvance = drawn.advance;
	const noteFont = (advance * 11) / 12;
	const noteAdvance = drawnAdvance(noteFont, zoom);
	const labelUnits = drawnUnits(askAdvance(advance), zoom, drawing.textWidth, LABEL_WEIGHT);
	const noteUnits = drawnUnits(noteFont, zoom, drawing.textWidth);
	const border = drawing.buttonBorders?.get(zoom) ?? BUTTON_BORDER;
	const chrome = 2 * BUTTON_PAD_X + 2 * border;
	const buttonWidth = (button: AskButton) => {
		const label = Math.ceil(labelAdvance * lineUnits(labelText(button), labelUnits) - SLACK) + chrome;
		if (button.kind !== 'option' || button.description === undefined) return label;
		return Math.max(label, Math.ceil(noteAdvance * lineUnits(button.description, noteUnits) - SLACK) + chrome);
	};
	const rowWidth = (row: AskButton[]) => row.reduce((sum, button) => sum + buttonWidth(button), 0) + ROW_GAP * (row.length - 1) + PANEL_PAD;
	const rowHeight = (row: AskButton[], width: number) => {
		const inner = width - PANEL_PAD - chrome;
		const [only] = row;
		const single = row.length === 1 && only.kind === 'option';
		const extra = single ? (countLines(labelText(only), fits(inner, labelAdvance), false, labelUnits) - 1) * TEXT_LINE : 0;
		const plain = ROW_MARGIN + TEXT_LINE + 2 * border + extra;
		if (!single || only.description === undefined) return plain + 2 * BUTTON_PAD_Y;
		const notes = Math.min(DESCRIPTION_LINES, countLines(only.description, fits(inner, noteAdvance), false, noteUnits));
		return plain + 2 * DESCRIBED_PAD_Y + DESCRIPTION_GAP + DESCRIPTION_LINE * notes;
	};
	const rowsHeight = (width: number) => face.rows.reduce((sum, row) => sum + rowHeight(row, width), 0);
	// The note wraps as the text does, at the panel's characters per line, and is never cut.
	const noteWidth = face.note ? Math.ceil(drawn.advance * lineUnits(face.note, drawn.units) - SLACK) + PANEL_PAD : 0;
	const noteHeight = face.note ? NOTE_GAP + countLines(face.note, unitsPerLine(ASK_PANEL, drawn.advance), false, drawn.units) * TEXT_LINE : 0;
	const before = Math.min(Math.max(MIN_PANEL_WIDTH, noteWidth, ...face.rows.map(rowWidth)), ASK_PANEL.maxWidth);
	const maxLines = Math.min(MOST_TEXT_LINES, Math.max(2, Math.floor((limit - rowsHeight(before) - noteHeight - CHROME) / TEXT_LINE)));
	const text = measureBubble(face.text, { ...ASK_PANEL, maxLines }, askAdvance(advance), {
		header: face.header,
		tokens: more,
		drawing: { zoom, textWidth: drawing.textWidth },
	});
	const width = Math.min(Math.max(before, text.width), ASK_PANEL.maxWidth);
	return { width, lines: text.lines, height: text.height + noteHeight + rowsHeight(width) };
}

// A permission ask whose text would be cut off offers only Deny, unless it may be allowed unseen.
export function fitAsk(
	ask: AskView,
	progress: AskProgress,
	advance: number,
	more: string | undefined,
	limit: number,
	zoom = 1,
	drawing: AskDrawing = {},
): { face: AskFace; box: Box } {
	const face = askFace(ask, progress);
	const box = measureAsk(face, advance, more, limit, zoom, drawing);
	const fullLines = () => {
		const text = askText(advance, zoom, drawing);
		return countLines(face.text, unitsPerLine(ASK_PANEL, text.advance), true, text.units);
	};
	if (!hasAllow(face) || ask.allowUnseen || fullLines() <= box.lines) return { face, box };
	const review = askFace(ask, progress, true);
	return { face: review, box: measureAsk(review, advance, more, limit, zoom, drawing) };
}

export function pressAskButton(ask: AskView, progress: AskProgress, button: AskButton): { reply: Reply } | { progress: AskProgress } {
	// Only ever "allow": the core turns it into "allowUnseen" while paranoid mode is off.
	if (button.kind === 'allow') return { reply: { decision: 'allow' } };
	if (button.kind === 'deny') return { reply: { decision: 'deny' } };
	const question = ask.questions[progress.picks.length];
	if (!question) return { progress };
	let chosen: number[];
	if (button.kind === 'option') {
		if (question.multiSelect) {
			const ticked = progress.ticked.includes(button.index)
				? progress.ticked.filter((index) => index !== button.index)
				: [...progress.ticked, button.index].sort((a, b) => a - b);
			return { progress: { picks: progress.picks, ticked } };
		}
		chosen = [button.index];
	} else {
		if (progress.ticked.length === 0) return { progress };
		chosen = progress.ticked;
	}
	const picks = [...progress.picks, chosen];
	if (picks.length === ask.questions.length) return { reply: { decision: 'answer', answers: picks } };
	return { progress: { picks, ticked: [] } };
}

export function askSignature(ask: AskView, progress: AskProgress, face: AskFace): string {
	const rows = face.rows.map((row) => row.map((button) => `${button.kind}:${button.label}`).join(','));
	return JSON.stringify([ask.id, progress.picks.length, face.header, rows]);
}

export function moreText(moreAsks: number): string | undefined {
	return moreAsks > 0 ? `+${moreAsks} more` : undefined;
}
