// Text that agents, folders and setups hand the pages is shown so that it never turns the
// direction of the text around it, nor of itself beyond what its own characters do: its
// direction marks and controls are shown as U+FFFD, and where it stands inside a sentence of
// ours and holds right-to-left characters it is drawn as an isolate.

// The marks U+061C, U+200E and U+200F, embeddings and overrides U+202A–U+202E, isolates
// U+2066–U+2069. A mark turns the text around it as a letter would, unseen.
export const DIRECTION_CONTROL = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/;
const DIRECTION_CONTROLS = new RegExp(DIRECTION_CONTROL.source, 'g');
const SHOWN_CONTROL = '\ufffd';

// The blocks whose letters are right-to-left: Hebrew to Arabic Extended-A, their presentation
// forms, the right-to-left scripts beyond the first plane.
const RIGHT_TO_LEFT_BLOCKS = '\\u0590-\\u08ff\\ufb1d-\\ufdff\\ufe70-\\ufefe\\u{10800}-\\u{10fff}\\u{1e800}-\\u{1efff}';
// A right-to-left letter.
export const RIGHT_TO_LEFT = new RegExp(`[${RIGHT_TO_LEFT_BLOCKS}]`, 'u');

const FIRST_STRONG_ISOLATE = '\u2068';
export const LEFT_TO_RIGHT_ISOLATE = '\u2066';
export const RIGHT_TO_LEFT_ISOLATE = '\u2067';
export const POP_DIRECTIONAL_ISOLATE = '\u2069';

export function showControls(text: string): string {
	return text.replace(DIRECTION_CONTROLS, SHOWN_CONTROL);
}

// 'auto' takes the direction of the text's first strong character; a path is 'ltr', so its
// separators stay between the names they separate.
export function isolate(text: string, direction: 'auto' | 'ltr' = 'auto'): string {
	const shown = showControls(text);
	if (!RIGHT_TO_LEFT.test(shown)) return shown;
	return (direction === 'ltr' ? LEFT_TO_RIGHT_ISOLATE : FIRST_STRONG_ISOLATE) + shown + POP_DIRECTIONAL_ISOLATE;
}
