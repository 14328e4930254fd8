// What the core sends the pages, spelled as the core writes it.
export type GlimmetState = 'idle' | 'working' | 'needsYou' | 'done' | 'leaving' | 'gone';
export type ModelFamily = 'haiku' | 'sonnet' | 'opus' | 'fable';
export type GlimmetSize = 'S' | 'M' | 'L';

export interface Appearance {
	color: string;
	size: GlimmetSize;
	character: string;
	onDone: 'sleep' | 'pester' | 'stop';
	sound: boolean;
	nudgeAfterSec: number;
	knockAfterSec: number;
	maxVisibleSubagents: number;
	sizeByModel: boolean;
	subagentBubbles: boolean;
	subagentCommands: boolean;
	typewriterBubbles: boolean;
	bubblesOnHover: boolean;
	bubbleTextSize: 'small' | 'medium' | 'big' | 'huge';
}

export interface QuestionOption {
	label: string;
	description?: string;
}

export interface Question {
	question: string;
	header: string;
	options: QuestionOption[];
	multiSelect: boolean;
	// The hook cut one of its texts on its way: that text ends with the cut mark. Sent only when true.
	cut?: true;
}

export interface AskView {
	id: number;
	tool: string;
	text: string;
	danger: boolean;
	allowable: boolean;
	allowUnseen: boolean;
	questions: Question[];
	fromSubagent: boolean;
	// The hook cut the text on its way: it ends with the cut mark, and the agent's terminal has it whole.
	cut: boolean;
}

export type Reply =
	| { decision: 'allow' | 'allowUnseen' | 'deny' }
	| { decision: 'answer'; answers: number[][] };

export interface SubagentView {
	toolUseId: string;
	agentId: string | null;
	subagentType: string;
	family: ModelFamily;
	state: 'running' | 'done';
	bubble: string | null;
	bubbleDanger: boolean;
	task: string | null;
	launchedAtMs: number;
	contextTokens: number | null;
	contextLimit: number | null;
}

export interface GlimmetView {
	sessionId: string;
	configDir: string;
	cwd: string;
	project: string;
	state: GlimmetState;
	bubble: string | null;
	bubbleDanger: boolean;
	bubbleSpeech: boolean;
	noticedAtMs: number | null;
	doneAtMs: number | null;
	hushed: boolean;
	ask: AskView | null;
	moreAsks: number;
	claudePid: number | null;
	family: ModelFamily | null;
	otherModel: string | null;
	contextTokens: number | null;
	contextLimit: number | null;
	linesAdded: number;
	linesRemoved: number;
	subagents: SubagentView[];
	hiddenSubagents: number;
	appearance: Appearance;
}

// The payload of "glimmets://dev-appearance": a partial appearance previewed for one setup.
export interface DevAppearance {
	configDir: string;
	patch: Partial<Appearance>;
}

// A rectangle of the overlay window, in CSS pixels from its top-left corner.
export interface Rect {
	x: number;
	y: number;
	width: number;
	height: number;
}

export interface Snapshot {
	glimmets: GlimmetView[];
}

// What list_settings answers: the settings window's whole view of setups, projects and screens.
export type AgentKind = 'claude-code' | 'codex' | 'gemini';
export type ConnectionStatus = 'notConnected' | 'connected' | 'needsRepair' | 'foreign';
export type DiskAccess = 'granted' | 'missing' | 'unsupported';

// A settings layer as the pages send and read it: only the keys the layer sets.
export interface SettingsPatch extends Partial<Omit<Appearance, 'color'>> {
	color?: string;
	profile?: string;
	projectOverrides?: boolean;
}

export interface SetupEntry {
	configDir: string;
	agent?: AgentKind;
	profile: string;
	patch: SettingsPatch;
	warnings: string[];
	error: string | null;
	index: number;
	status: ConnectionStatus;
	installError: string | null;
	speechStatus: ConnectionStatus;
}

export interface ProjectEntry {
	projectDir: string;
	file: string;
	configDir: string;
	patch: SettingsPatch;
	warnings: string[];
	error: string | null;
	// The error is that projectDir no longer exists.
	folderGone: boolean;
}

export interface Display {
	name: string | null;
	token: string | null;
	width: number;
	height: number;
	x: number;
	y: number;
}

export interface DisplayDetails {
	name: string;
	maker: string | null;
	id: number;
	builtin: boolean;
	refreshHz: number | null;
}

export interface ScreenEntry {
	primary: boolean;
	width: number;
	height: number;
	x: number;
	y: number;
	display: Display;
	key: string;
	about: DisplayDetails | null;
}

export interface SettingsOverview {
	setups: SetupEntry[];
	projects: ProjectEntry[];
	binary: string;
	autostart: boolean;
	paranoid: boolean;
	// Whether the tray's icon shows; where none does, the window offers its items.
	trayShown: boolean;
	glimmetsHidden: boolean;
	hasDebugPanel: boolean;
	diskAccess: DiskAccess;
	screens: ScreenEntry[];
	screen: string | null;
	assignments: Record<string, string>;
	defaults: { file: string; patch: SettingsPatch; warnings: string[]; error: string | null };
}
