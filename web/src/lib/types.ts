// What the core sends the pages. A glimmet's full view arrives with the pages that show it;
// until then only its id is relied on.
export interface GlimmetView {
	sessionId: string;
	[key: string]: unknown;
}

export interface Snapshot {
	glimmets: GlimmetView[];
}
