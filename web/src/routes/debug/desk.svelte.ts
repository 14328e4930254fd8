// The debug panel's state: the simulated glimmets, the log and the snapshot, and what each of
// the panel's buttons sends. Nothing is stored; it all lasts as long as the page.
import { failureText } from '$lib/core';
import type { Appearance, DevAppearance, GlimmetView, Snapshot } from '$lib/types';
import {
	approveInTerminal,
	deliverOldest,
	eventsForStep,
	folderOf,
	LINES_CHOICES,
	MODEL_IDS,
	sendEvents,
	SESSION_END,
	sessionIdOf,
	simGlimmet,
	startNextSession,
	withLogLine,
	type Scenario,
	type SimEvent,
	type SimGlimmet,
} from './sim';

export interface DeskCore {
	invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
	emitAppearance(payload: DevAppearance): void;
}

export class DebugDesk {
	cards = $state<SimGlimmet[]>([]);
	log = $state.raw<string[]>([]);
	snapshot = $state.raw<Snapshot>({ glimmets: [] });
	#created = 0;
	#core: DeskCore;

	constructor(core: DeskCore) {
		this.#core = core;
		this.addGlimmet();
	}

	addLine(line: string): void {
		this.log = withLogLine(this.log, line);
	}

	addGlimmet(name?: (number: number) => string): SimGlimmet {
		this.#created += 1;
		this.cards.push(simGlimmet(this.#created, name?.(this.#created)));
		// The array holds the page's reactive copy; hand that one out.
		return this.cards[this.cards.length - 1];
	}

	viewOf(card: SimGlimmet): GlimmetView | undefined {
		const sessionId = sessionIdOf(card);
		return this.snapshot.glimmets.find((glimmet) => glimmet.sessionId === sessionId);
	}

	realSessions(): GlimmetView[] {
		return this.snapshot.glimmets.filter((glimmet) => !glimmet.sessionId.startsWith('sim-'));
	}

	send(card: SimGlimmet, events: readonly SimEvent[]): Promise<void> {
		return sendEvents({ invoke: (command, args) => this.#core.invoke(command, args), log: (line) => this.addLine(line) }, card, events);
	}

	step(card: SimGlimmet, step: string): Promise<void> {
		return this.send(card, eventsForStep(card, folderOf(card), step));
	}

	async runScenario(scenario: Scenario): Promise<void> {
		const card = this.addGlimmet((number) => `${scenario.id}-${number}`);
		if (scenario.appearance) this.changeLook(card, scenario.appearance);
		for (const step of scenario.steps) await this.step(card, step);
	}

	approve(card: SimGlimmet): Promise<void> {
		return this.send(card, approveInTerminal(card));
	}

	deliverOldest(card: SimGlimmet): Promise<void> {
		return this.send(card, deliverOldest(card));
	}

	async endSession(card: SimGlimmet): Promise<void> {
		await this.send(card, [SESSION_END]);
		startNextSession(card);
	}

	async endAndRemove(card: SimGlimmet): Promise<void> {
		await this.endSession(card);
		this.cards = this.cards.filter((other) => other !== card);
	}

	async sendAllHome(): Promise<void> {
		const leaving = [...this.cards];
		await Promise.all(leaving.map((card) => this.endSession(card)));
		this.cards = this.cards.filter((card) => !leaving.includes(card));
	}

	changeLook(card: SimGlimmet, patch: Partial<Appearance>): void {
		card.appearance = { ...card.appearance, ...patch };
		this.#core.emitAppearance({ configDir: card.configDir, patch });
	}

	async applyReading(card: SimGlimmet): Promise<void> {
		const lines = LINES_CHOICES[card.lines] ?? LINES_CHOICES[0];
		const reading = { model: MODEL_IDS[card.family], contextTokens: card.contextTokens, linesAdded: lines.added, linesRemoved: lines.removed };
		try {
			const changed = await this.#core.invoke('simulate_reading', { sessionId: sessionIdOf(card), reading });
			this.addLine(`${card.name} · reading${changed === false ? ' (no change)' : ''}`);
		} catch (error) {
			this.addLine(`${card.name} · reading failed: ${failureText(error)}`);
		}
	}

	async click(card: SimGlimmet): Promise<void> {
		try {
			await this.#core.invoke('click_glimmet', { sessionId: sessionIdOf(card) });
			this.addLine(`${card.name} · clicked`);
		} catch (error) {
			this.addLine(`${card.name} · click failed: ${failureText(error)}`);
		}
	}

	// A failed dismiss counts as no change.
	async dismiss(sessionId: string): Promise<void> {
		const changed = await this.#core.invoke('dismiss', { sessionId }).catch(() => false);
		this.addLine(`${sessionId} · dismiss${changed === false ? ' (no change)' : ''}`);
	}
}
