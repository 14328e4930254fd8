// Served as /qwebchannel.js in the browser tests: puts a mock core where the shell's web
// channel would be. The test sets window.mockCoreOptions before the page loads.
import { createMockCore, type MockCore } from '../../src/lib/mock-core';
import type { Snapshot } from '../../src/lib/types';

export interface MockPageOptions {
	label: string;
	snapshot: Snapshot;
	// When set, get_snapshot fails with this text.
	snapshotFailure?: string;
}

declare global {
	interface Window {
		mockCoreOptions: MockPageOptions;
		mockCore: MockCore;
		qt: { webChannelTransport: unknown };
		QWebChannel: unknown;
	}
}

const options = window.mockCoreOptions;
const mock = createMockCore({
	label: options.label,
	commands: {
		get_snapshot: () => {
			if (options.snapshotFailure !== undefined) throw new Error(options.snapshotFailure);
			return options.snapshot;
		},
	},
});

window.mockCore = mock;
window.qt = { webChannelTransport: {} };
window.QWebChannel = class {
	constructor(_transport: unknown, ready: (channel: { objects: Record<string, unknown> }) => void) {
		setTimeout(() => ready({ objects: { core: mock.object } }), 0);
	}
};
