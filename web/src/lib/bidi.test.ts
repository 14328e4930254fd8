import { describe, expect, it } from 'vitest';
import { isolate, showControls } from './bidi';

const FSI = '\u2068';
const LRI = '\u2066';
const PDI = '\u2069';

describe('showControls', () => {
	it.each([
		['\u202eseirotcerid lla eteled', '\ufffdseirotcerid lla eteled'],
		['bidi\u202etxt.exe', 'bidi\ufffdtxt.exe'],
		['\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069', '\ufffd'.repeat(8)],
		// A mark would turn the numbers after it unseen.
		['kill -9 \u200f123 456\u200f', 'kill -9 \ufffd123 456\ufffd'],
		['a\u200eb\u061cc', 'a\ufffdb\ufffdc'],
		['plain שלום', 'plain שלום'],
	])('%j shows as %j', (text, shown) => {
		expect(showControls(text)).toBe(shown);
	});
});

describe('isolate', () => {
	it.each([
		['Bash', 'auto', 'Bash'],
		['a\u202eb', 'auto', 'a\ufffdb'],
		['מחיקה', 'auto', `${FSI}מחיקה${PDI}`],
		['مجلد', 'auto', `${FSI}مجلد${PDI}`],
		['x\u200f', 'auto', 'x\ufffd'],
		['\u2067עכשיו\u2069', 'auto', `${FSI}\ufffdעכשיו\ufffd${PDI}`],
		['/home/u/פרויקט/src', 'ltr', `${LRI}/home/u/פרויקט/src${PDI}`],
		['/home/u/work', 'ltr', '/home/u/work'],
	] as const)('%j (%s) is %j', (text, direction, isolated) => {
		expect(isolate(text, direction)).toBe(isolated);
	});
});
