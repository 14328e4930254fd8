import { describe, expect, it } from 'vitest';
import { mayCall } from './permissions';

// The pages' copy of the access table, which the mock core admits calls by.
describe('mayCall', () => {
	it.each([
		['overlay-0', 'answer_ask', true],
		['overlay-12', 'answer_ask', true],
		['overlay', 'answer_ask', false],
		['Overlay-1', 'answer_ask', false],
		['settings', 'answer_ask', false],
		['settings', 'list_settings', true],
		['overlay-3', 'list_settings', false],
		['main', 'simulate', true],
		['main', 'list_settings', false],
		['settings-2', 'list_settings', false],
		['anything', 'get_snapshot', false],
		['overlay-2', 'emit_event', true],
		['stranger', 'emit_event', false],
	])('%s calling %s: %s', (label, command, allowed) => {
		expect(mayCall(command, label)).toBe(allowed);
	});
});
