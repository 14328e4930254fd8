// The one owner of animation frames. It asks for frames only while the caller says something
// moves, and takes at most one per FRAME_GAP_MS of them. The clock and the frame request are
// handed in, so tests drive time by hand.

// Every second display frame on a 60 Hz screen: 30 per second, less a margin for timestamps
// that come a little early.
export const FRAME_GAP_MS = 1000 / 30 - 4;

export interface FrameScheduler {
	request(callback: (time: number) => void): number;
	cancel(handle: number): void;
	// The monotonic clock that frame timestamps run on.
	now(): number;
}

export interface FrameHooks {
	awake(time: number, reason: string): void;
	frame(time: number): void;
	asleep(time: number): void;
}

export interface FrameLoop {
	// The awake test's answer after every recomputation. While the bench listens, a reason it
	// has not heard (a new one, or any when it started listening) restarts the loop, so that it
	// sees what kept the shelf awake.
	update(wanted: boolean, reason: string): void;
	// For unmount.
	stop(): void;
	readonly running: boolean;
}

// Whether a callback's timestamp becomes a frame, given the last one taken. A timestamp below
// the last one means the clock was reset: take it rather than stall.
export function takeFrame(last: number | undefined, time: number): boolean {
	return last === undefined || time < last || time - last >= FRAME_GAP_MS;
}

// benchHooks answers the hooks while the bench wants them; they may come and go.
export function createFrameLoop(scheduler: FrameScheduler, onFrame: (time: number) => void, benchHooks?: () => FrameHooks | undefined): FrameLoop {
	let handle: number | undefined;
	let last: number | undefined;
	// The reason the bench last heard; none when the loop woke while nobody listened.
	let heardReason: string | undefined;

	const callback = (time: number) => {
		// Asked before the frame's work, which may put the loop to sleep and cancel it.
		handle = scheduler.request(callback);
		if (!takeFrame(last, time)) return;
		last = time;
		benchHooks?.()?.frame(time);
		onFrame(time);
	};

	const start = (why: string) => {
		last = undefined;
		const hooks = benchHooks?.();
		heardReason = hooks ? why : undefined;
		hooks?.awake(scheduler.now(), why);
		handle = scheduler.request(callback);
	};

	const sleep = () => {
		if (handle === undefined) return;
		scheduler.cancel(handle);
		handle = undefined;
		benchHooks?.()?.asleep(scheduler.now());
	};

	return {
		update(wanted, why) {
			if (!wanted) sleep();
			else if (handle === undefined) start(why);
			else if (benchHooks?.() && why !== heardReason) {
				sleep();
				start(why);
			}
		},
		stop: sleep,
		get running() {
			return handle !== undefined;
		},
	};
}
