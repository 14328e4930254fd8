import { describe, expect, it } from 'vitest';
import { createFrameLoop, FRAME_GAP_MS, takeFrame, type FrameScheduler } from './frame-loop';

// A hand clock: callbacks wait until the test fires the next display frame.
function handClock() {
	let now = 0;
	let nextHandle = 0;
	const waiting = new Map<number, (time: number) => void>();
	const scheduler: FrameScheduler = {
		request(callback) {
			waiting.set(++nextHandle, callback);
			return nextHandle;
		},
		cancel(handle) {
			waiting.delete(handle);
		},
		now: () => now,
	};
	return {
		scheduler,
		pending: () => waiting.size,
		// One display frame at the given time.
		display(time: number) {
			now = time;
			const due = [...waiting.values()];
			waiting.clear();
			due.forEach((callback) => callback(time));
		},
	};
}

function recorder() {
	const log: string[] = [];
	return {
		log,
		hooks: {
			awake: (time: number, reason: string) => log.push(`awake ${time} ${reason}`),
			frame: (time: number) => log.push(`frame ${time}`),
			asleep: (time: number) => log.push(`asleep ${time}`),
		},
	};
}

describe('takeFrame', () => {
	it.each([
		[undefined, 5, true],
		[100, 100 + FRAME_GAP_MS, true],
		[100, 100 + FRAME_GAP_MS - 0.01, false],
		[100, 116.7, false],
		[100, 50, true],
	])('after %s, %s is taken: %s', (last, time, taken) => {
		expect(takeFrame(last, time)).toBe(taken);
	});
});

describe('the frame loop', () => {
	it('takes every second frame of a 60 Hz display while wanted, and one at once after waking', () => {
		const clock = handClock();
		const frames: number[] = [];
		const loop = createFrameLoop(clock.scheduler, (time) => frames.push(time));
		loop.update(true, '1 walking');
		for (let i = 1; i <= 8; i++) clock.display(i * (1000 / 60));
		expect(frames.map(Math.round)).toEqual([17, 50, 83, 117]);
		expect(clock.pending()).toBe(1);
	});

	it('sleeps when frames stop being wanted, asking for nothing until woken', () => {
		const clock = handClock();
		const { log, hooks } = recorder();
		let moving = true;
		let why = 'settling';
		const loop = createFrameLoop(clock.scheduler, () => loop.update(moving, why), () => hooks);
		loop.update(true, 'settling');
		clock.display(40);
		clock.display(80);
		moving = false;
		clock.display(120);
		expect(clock.pending()).toBe(0);
		expect(loop.running).toBe(false);
		clock.display(200);
		expect(log).toEqual(['awake 0 settling', 'frame 40', 'frame 80', 'frame 120', 'asleep 120']);
		moving = true;
		why = '2 walking';
		loop.update(true, why);
		clock.display(210);
		expect(log.slice(-2)).toEqual(['awake 200 2 walking', 'frame 210']);
	});

	it('with hooks, restarts when the reason changes and takes the next callback at once', () => {
		const clock = handClock();
		const { log, hooks } = recorder();
		const loop = createFrameLoop(clock.scheduler, () => {}, () => hooks);
		loop.update(true, '1 walking');
		clock.display(10);
		loop.update(true, '1 walking');
		loop.update(true, '1 walking, settling');
		clock.display(20);
		expect(log).toEqual(['awake 0 1 walking', 'frame 10', 'asleep 10', 'awake 10 1 walking, settling', 'frame 20']);
		expect(clock.pending()).toBe(1);
	});

	it('restarts for a bench that starts listening while the loop runs', () => {
		const clock = handClock();
		const { log, hooks } = recorder();
		let listening = false;
		const loop = createFrameLoop(clock.scheduler, () => {}, () => (listening ? hooks : undefined));
		loop.update(true, '1 walking');
		clock.display(10);
		listening = true;
		loop.update(true, '1 walking');
		clock.display(20);
		expect(log).toEqual(['asleep 10', 'awake 10 1 walking', 'frame 20']);
	});

	it('without hooks, a new reason changes nothing', () => {
		const clock = handClock();
		const frames: number[] = [];
		const loop = createFrameLoop(clock.scheduler, (time) => frames.push(time));
		loop.update(true, 'a');
		clock.display(10);
		loop.update(true, 'b');
		clock.display(20);
		expect(frames).toEqual([10]);
	});

	it('stop cancels the pending callback once', () => {
		const clock = handClock();
		const { log, hooks } = recorder();
		const loop = createFrameLoop(clock.scheduler, () => {}, () => hooks);
		loop.update(true, 'x');
		loop.stop();
		loop.stop();
		expect(clock.pending()).toBe(0);
		expect(log).toEqual(['awake 0 x', 'asleep 0']);
	});
});
