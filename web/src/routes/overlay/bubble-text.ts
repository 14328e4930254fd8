// Which bubbles the shelf shows and what each one says: header, gauge, tally, text and box.
import { showControls } from '$lib/bidi';
import { PAPER } from '$lib/colors';
import { parseMarkup } from '$lib/glyph-text';
import { FAMILY_LABELS, familyLabel, subagentBubble } from '$lib/sizes';
import type { Appearance, AskView, GlimmetView, SubagentView } from '$lib/types';
import { EMPTY_PROGRESS, SHELL_TOOL, askSignature, askText, fitAsk, moreText, type AskDrawing, type AskFace, type AskProgress } from './ask-panel';
import { glimmetTop, type BubbleBox } from './layout';
import type { Look } from './looks';
import {
	COMMAND_FONT,
	DREAM_BUBBLE,
	GLIMMET_BUBBLE,
	SUBAGENT_BUBBLE,
	TEXT_ZOOM,
	drawnText,
	fitBubble,
	measureBubble,
	zoomBox,
	type Box,
	type TextDrawing,
} from './metrics';

// A glimmet's bubble rests this far above its head, a subagent's higher, clear of the leash.
const GLIMMET_REST = 12;
const SUBAGENT_REST = 24;
const NIGHT: Readonly<Record<string, string>> = { '#FAF9F5': '#2E2D2A', '#E3E1DB': '#44423E' };

export interface LineStats {
	added: string;
	removed: string;
	// What is measured: both joined by a blank.
	text: string;
}

export interface BubbleDrawn {
	text: string;
	// The text without markup: title, label and measuring.
	plain: string;
	header?: string;
	tokens?: string;
	contextShare?: number;
	stats?: LineStats;
	command?: string;
	background: string;
	ring?: string;
	stem: string;
	label: string;
	quiet: boolean;
	danger: boolean;
	lines: number;
	commandLines: number;
	typewriter: boolean;
	lineChars: number;
	commandLineChars?: number;
	// Whether the text and the command line are shell commands, drawn in the order their words run.
	shellText: boolean;
	shellCommand: boolean;
	// How many units each glyph of the text and of the command takes as drawn.
	glyphUnits: (glyph: string) => number;
	commandGlyphUnits?: (glyph: string) => number;
	dream: boolean;
	speech: boolean;
	zoom: number;
	// The unzoomed box.
	box: Box;
}

export interface AskDrawn {
	ask: AskView;
	progress: AskProgress;
	face: AskFace;
	signature: string;
	lines: number;
	lineChars: number;
	// How many units each glyph of the text takes as drawn.
	glyphUnits: (glyph: string) => number;
	more?: string;
	background: string;
	// The owner's name the panel's accessible name starts with.
	label: string;
	stem: string;
	zoom: number;
	box: Box;
}

// Each entry is the box placement needs, its width and height zoomed as drawn.
export type BubbleEntry =
	| (BubbleBox & { kind: 'glimmet'; sessionId: string; drawn: BubbleDrawn })
	| (BubbleBox & { kind: 'subagent'; drawn: BubbleDrawn })
	| (BubbleBox & { kind: 'ask'; sessionId: string; drawn: AskDrawn });

export interface EntryContext extends AskDrawing {
	// Measured 12 px and 11 px advances of the monospace font.
	advance12: number;
	advance11: number;
	room: number;
	dark: boolean;
	hovered: string | undefined;
	dismissed: ReadonlyMap<string, string>;
	askProgress: ReadonlyMap<number, AskProgress>;
}

// One slot as the entries need it: the drawn centres and heights of its owners.
export interface EntrySlot {
	glimmet: GlimmetView;
	look: Look | undefined;
	ownerX: number;
	spriteHeight: number;
	subagents: readonly { subagent: SubagentView; ownerX: number; height: number }[];
}

export function compactCount(n: number): string {
	if (n < 1000) return String(Math.max(0, Math.round(n)));
	const [scaled, unit] = n < 999_500 ? [n / 1000, 'k'] : [n / 1_000_000, 'M'];
	return `${scaled < 10 ? Math.round(scaled * 10) / 10 : Math.round(scaled)}${unit}`;
}

export function contextText(tokens: number | null, limit: number | null): string | undefined {
	if (tokens === null) return undefined;
	if (!limit) return compactCount(tokens);
	return `${compactCount(tokens)} (${Math.round((tokens * 100) / limit)}%)`;
}

export function contextShare(tokens: number | null, limit: number | null): number | undefined {
	return tokens !== null && limit ? tokens / limit : undefined;
}

export function lineStats(added: number, removed: number): LineStats | undefined {
	if (added === 0 && removed === 0) return undefined;
	const stats = { added: `+${added}`, removed: `-${removed}` };
	return { ...stats, text: `${stats.added} ${stats.removed}` };
}

export function showsBubble(kind: 'glimmet' | 'subagent', appearance: Appearance, hovered: boolean): boolean {
	if (kind === 'subagent' && !appearance.subagentBubbles) return false;
	return !appearance.bubblesOnHover || hovered;
}

export function nightBackground(color: string, dark: boolean): string {
	return (dark && NIGHT[color]) || color;
}

// A tool call's bubble is the tool's name, a blank and what it works on: for the shell, the command.
const isShellCommand = (bubble: string) => bubble.startsWith(`${SHELL_TOOL} `);

const ownerName = (glimmet: GlimmetView) => showControls(glimmet.project || glimmet.sessionId);

// A bubble's text as the page draws it at the glimmet's text size.
const drawingOf = (glimmet: GlimmetView, context: EntryContext): TextDrawing => ({
	zoom: TEXT_ZOOM[glimmet.appearance.bubbleTextSize] ?? 1,
	textWidth: context.textWidth,
});

// A bubble over a glimmet, the session's own or its ask: keyed by the session, resting above the sprite.
function glimmetPlace(glimmet: GlimmetView, ownerX: number, ownerTop: number, box: { width: number; height: number }, zoom: number): BubbleBox & { sessionId: string } {
	const { width, height } = zoomBox(box, zoom);
	return { key: glimmet.sessionId, sessionId: glimmet.sessionId, ownerX, ownerTop, restBottom: ownerTop + GLIMMET_REST, width, height };
}

export function glimmetBubbleEntry(glimmet: GlimmetView, look: Look, slot: { ownerX: number; spriteHeight: number }, context: EntryContext): BubbleEntry {
	const { appearance } = glimmet;
	const text = showControls(look.bubble ?? '');
	const plain = look.dream || look.speech ? parseMarkup(text, true).plain : text;
	const header = glimmet.family ? FAMILY_LABELS[glimmet.family] : glimmet.otherModel === null ? undefined : showControls(glimmet.otherModel);
	const tokens = contextText(glimmet.contextTokens, glimmet.contextLimit);
	const stats = lineStats(glimmet.linesAdded, glimmet.linesRemoved);
	const danger = glimmet.bubbleDanger && look.bubble === glimmet.bubble;
	const metrics = look.dream ? DREAM_BUBBLE : GLIMMET_BUBBLE;
	const drawing = drawingOf(glimmet, context);
	const { zoom } = drawing;
	const ownerTop = glimmetTop(slot.spriteHeight, glimmet.hiddenSubagents);
	const options = { header, tokens, stats: stats?.text, drawing };
	const drawnPlain = drawnText(metrics, context.advance12, drawing);
	const box = danger
		? fitBubble(plain, metrics, context.advance12, options, (context.room - ownerTop - GLIMMET_REST) / zoom)
		: measureBubble(plain, metrics, context.advance12, options);
	return {
		kind: 'glimmet',
		...glimmetPlace(glimmet, slot.ownerX, ownerTop, box, zoom),
		drawn: {
			text,
			plain,
			header,
			tokens,
			contextShare: contextShare(glimmet.contextTokens, glimmet.contextLimit),
			stats,
			background: nightBackground(look.bubbleBackground, context.dark),
			stem: appearance.color,
			label: `${ownerName(glimmet)}: ${look.dream ? 'dreaming: ' : ''}${plain}`,
			quiet: false,
			danger,
			lines: danger ? box.lines : 2,
			commandLines: 1,
			typewriter: appearance.typewriterBubbles,
			lineChars: drawnPlain.lineChars,
			shellText: !look.dream && !look.speech && isShellCommand(text),
			shellCommand: false,
			glyphUnits: drawnPlain.units.box,
			dream: look.dream,
			speech: look.speech,
			zoom,
			box,
		},
	};
}

export function subagentBubbleEntry(
	glimmet: GlimmetView,
	owner: { subagent: SubagentView; ownerX: number; height: number },
	context: EntryContext,
): BubbleEntry | undefined {
	const { appearance } = glimmet;
	const { subagent } = owner;
	const said = subagentBubble(subagent, appearance.subagentCommands);
	if (!said) return undefined;
	const danger = subagent.bubbleDanger && (said.command ?? said.text) === subagent.bubble;
	const text = showControls(said.text);
	const command = said.command === undefined ? undefined : showControls(said.command);
	const header = familyLabel(subagent.family, subagent.state);
	const tokens = contextText(subagent.contextTokens, subagent.contextLimit);
	const drawing = drawingOf(glimmet, context);
	const { zoom } = drawing;
	const a = context.advance11;
	const fitted = danger
		? fitBubble(text, SUBAGENT_BUBBLE, a, { header, tokens, command, drawing }, (context.room - owner.height - SUBAGENT_REST) / zoom)
		: { ...measureBubble(text, SUBAGENT_BUBBLE, a, { header, tokens, command, commandLines: 1, drawing }), commandLines: 1 };
	const drawnPlain = drawnText(SUBAGENT_BUBBLE, a, drawing);
	const drawnCommand = drawnText(SUBAGENT_BUBBLE, a, drawing, COMMAND_FONT);
	const box = { width: fitted.width, lines: fitted.lines, height: fitted.height };
	const { width, height } = zoomBox(box, zoom);
	return {
		kind: 'subagent',
		key: subagent.toolUseId,
		ownerX: owner.ownerX,
		ownerTop: owner.height,
		restBottom: owner.height + SUBAGENT_REST,
		width,
		height,
		drawn: {
			text,
			plain: text,
			header,
			tokens,
			contextShare: contextShare(subagent.contextTokens, subagent.contextLimit),
			command,
			background: nightBackground(PAPER, context.dark),
			ring: appearance.color,
			stem: appearance.color,
			label: `${header}: ${text}${command ? `, ${command}` : ''}`,
			quiet: true,
			danger,
			lines: danger && !command ? fitted.lines : 2,
			commandLines: command ? fitted.commandLines : 1,
			typewriter: appearance.typewriterBubbles,
			lineChars: drawnPlain.lineChars,
			commandLineChars: drawnCommand.lineChars,
			shellText: said.command === undefined && said.text === subagent.bubble && isShellCommand(text),
			shellCommand: command !== undefined && isShellCommand(command),
			glyphUnits: drawnPlain.units.box,
			commandGlyphUnits: drawnCommand.units.box,
			dream: false,
			speech: false,
			zoom,
			box,
		},
	};
}

export function askEntry(glimmet: GlimmetView, ask: AskView, look: Look, slot: { ownerX: number; spriteHeight: number }, context: EntryContext): BubbleEntry {
	const { zoom } = drawingOf(glimmet, context);
	const ownerTop = glimmetTop(slot.spriteHeight, glimmet.hiddenSubagents);
	const progress = context.askProgress.get(ask.id) ?? EMPTY_PROGRESS;
	const text = askText(context.advance12, zoom, context);
	const more = moreText(glimmet.moreAsks);
	const { face, box } = fitAsk(ask, progress, context.advance12, more, (context.room - ownerTop - GLIMMET_REST) / zoom, zoom, context);
	return {
		kind: 'ask',
		...glimmetPlace(glimmet, slot.ownerX, ownerTop, box, zoom),
		drawn: {
			ask,
			progress,
			face,
			signature: askSignature(ask, progress, face),
			lines: box.lines,
			lineChars: text.lineChars,
			glyphUnits: text.units.box,
			more,
			background: nightBackground(look.bubbleBackground, context.dark),
			label: ownerName(glimmet),
			stem: glimmet.appearance.color,
			zoom,
			box,
		},
	};
}

// Per entry key, what its entry was made of and the entry: one made of the same snapshot
// objects and numbers is the same but for its owner's place, and keeps its drawn record, so the
// page redraws nothing of it.
export type EntryMemo = Map<string, { inputs: readonly unknown[]; entry: BubbleEntry }>;

function remembered(memo: EntryMemo | undefined, fresh: EntryMemo, key: string, inputs: unknown[], ownerX: number, make: () => BubbleEntry | undefined) {
	const held = memo?.get(key);
	let entry: BubbleEntry | undefined;
	if (held && held.inputs.length === inputs.length && held.inputs.every((input, i) => input === inputs[i])) entry = { ...held.entry, ownerX };
	else entry = make();
	if (entry) fresh.set(key, { inputs, entry });
	return entry;
}

// Slot by slot, a glimmet's entry before its subagents': placement gives earlier ones precedence.
export function bubbleEntries(slots: readonly EntrySlot[], context: EntryContext, memo?: EntryMemo): BubbleEntry[] {
	const entries: BubbleEntry[] = [];
	const fresh: EntryMemo = new Map();
	const { advance12, advance11, room, dark, textWidth, buttonBorders } = context;
	for (const slot of slots) {
		const { glimmet, look } = slot;
		if (look && glimmet.ask && glimmet.state !== 'leaving') {
			const ask = glimmet.ask;
			const progress = context.askProgress.get(ask.id);
			const inputs = ['ask', glimmet, ask, look, slot.spriteHeight, advance12, room, dark, progress, textWidth, buttonBorders];
			entries.push(remembered(memo, fresh, glimmet.sessionId, inputs, slot.ownerX, () => askEntry(glimmet, ask, look, slot, context))!);
		} else if (
			look?.bubble &&
			context.dismissed.get(glimmet.sessionId) !== look.bubble &&
			showsBubble('glimmet', glimmet.appearance, context.hovered === glimmet.sessionId)
		) {
			const inputs = ['glimmet', glimmet, look, slot.spriteHeight, advance12, room, dark, textWidth];
			entries.push(remembered(memo, fresh, glimmet.sessionId, inputs, slot.ownerX, () => glimmetBubbleEntry(glimmet, look, slot, context))!);
		}
		for (const owner of slot.subagents) {
			if (!showsBubble('subagent', glimmet.appearance, context.hovered === owner.subagent.toolUseId)) continue;
			const inputs = ['subagent', glimmet, owner.subagent, owner.height, advance11, room, dark, textWidth];
			const entry = remembered(memo, fresh, owner.subagent.toolUseId, inputs, owner.ownerX, () => subagentBubbleEntry(glimmet, owner, context));
			if (entry) entries.push(entry);
		}
	}
	if (memo) {
		memo.clear();
		for (const [key, held] of fresh) memo.set(key, held);
	}
	return entries;
}

// A dismissed text stays hidden only while the glimmet's look still shows it.
export function pruneDismissed(dismissed: Map<string, string>, looks: ReadonlyMap<string, Look>): void {
	for (const [sessionId, text] of dismissed) if (looks.get(sessionId)?.bubble !== text) dismissed.delete(sessionId);
}

// The outline of a dream bubble of w × h: round bumps along a rectangle inset by 3 px.
export function cloudPath(w: number, h: number): string {
	const inset = 3;
	const across = w - 2 * inset;
	const down = h - 2 * inset;
	const perimeter = 2 * (across + down);
	const bumps = Math.max(8, Math.round(perimeter / 22));
	const spacing = perimeter / bumps;
	const at = (s: number): [number, number] => {
		if (s < across) return [inset + s, inset];
		if (s < across + down) return [inset + across, inset + s - across];
		if (s < 2 * across + down) return [inset + across - (s - across - down), inset + down];
		return [inset, inset + down - (s - 2 * across - down)];
	};
	const points = Array.from({ length: bumps }, (_, k) => at(spacing / 2 + k * spacing));
	const one = (value: number) => value.toFixed(1);
	let path = `M${one(points[bumps - 1][0])} ${one(points[bumps - 1][1])}`;
	points.forEach(([x, y], k) => {
		const [px, py] = points[k === 0 ? bumps - 1 : k - 1];
		const r = Math.hypot(x - px, y - py) * (0.56 + 0.14 * (((3 * k) % 5) / 4));
		path += ` A${one(r)} ${one(r)} 0 0 1 ${one(x)} ${one(y)}`;
	});
	return `${path} Z`;
}
