// The sprite's box and Zs, rendered on the server side, and the frame it shows for its properties;
// its rects are drawn in the page (tests/browser/sprite.test.ts).
import { render } from 'svelte/server';
import { describe, expect, it } from 'vitest';
import GlimmetSprite from './GlimmetSprite.svelte';
import { pickAnimation, shownFrame, type Playback } from './animation';
import { moodsOf, type Mood } from './sprites';

interface Pose {
	mood: Mood;
	character?: string;
	playback?: Playback;
	seed?: string;
	facing?: number;
}

interface Props extends Pose {
	color: string;
	width: number;
}

function draw(props: Props) {
	const { body } = render(GlimmetSprite, { props });
	return {
		box: /<div class="([^"]*)" style="([^"]*)"/.exec(body)?.slice(1),
		zs: [...body.matchAll(/<span class="glimmet-z" style="([^"]*)">(z|Z)<\/span>/g)].map((m) => `${m[2]} ${m[1]}`),
	};
}

const mirrored = (frame: readonly string[]) => frame.map((row) => [...row].reverse().join(''));

describe('GlimmetSprite', () => {
	it.each([
		[54, 'work', 'glimmet glimmet-work', 'width: 54px; height: 52px;', []],
		[72, 'sleep', 'glimmet glimmet-sleep', 'width: 72px; height: 70px;', ['z right: -2px; top: -4px; font-size: 14px;', 'Z right: -14px; top: -12px; font-size: 14px; animation-delay: 1.2s;']],
		[54, 'sleep', 'glimmet glimmet-sleep', 'width: 54px; height: 52px;', ['z right: -2px; top: -4px; font-size: 11px;', 'Z right: -14px; top: -12px; font-size: 11px; animation-delay: 1.2s;']],
		[36, 'sleep', 'glimmet glimmet-sleep', 'width: 36px; height: 35px;', ['z right: -2px; top: -4px; font-size: 10px;', 'Z right: -14px; top: -12px; font-size: 10px; animation-delay: 1.2s;']],
	] as const)('at width %i in %s: box %j, %j, and its Zs', (width, mood, classes, style, zs) => {
		const drawn = draw({ color: '#D97757', width, mood });
		expect(drawn.box).toEqual([classes, style]);
		expect(drawn.zs).toEqual(zs);
	});

	it.each([
		// Without a playback: the first frame of the animation the seed picks, standing still.
		[{ mood: 'alert', seed: 'g548' }, moodsOf('crab').alert[0][0]],
		[{ mood: 'alert', seed: 'abc' }, moodsOf('crab').alert[pickAnimation('alert', 0, 'abc')][0]],
		[{ mood: 'sleep', character: 'shiba', seed: 'abc' }, moodsOf('shiba').sleep[pickAnimation('sleep', 0, 'abc', 'shiba')][0]],
		[{ mood: 'alert', playback: { animation: 1, position: 17, loop: 3 } }, moodsOf('crab').alert[1][17]],
		[{ mood: 'work', character: 'bee', playback: { animation: 0, position: 3, loop: 0 } }, moodsOf('bee').work[0][3]],
		[{ mood: 'work', character: 'shiba', facing: -1, playback: { animation: 1, position: 1, loop: 0 } }, mirrored(moodsOf('shiba').work[1][1])],
		[{ mood: 'sleep', facing: -1, playback: { animation: 0, position: 13, loop: 0 } }, moodsOf('crab').sleep[0][13]],
		[{ mood: 'idle', character: 'Bee' }, moodsOf('crab').idle[0][0]],
	] as const)('shows %o as that frame', (props: Pose, frame) => {
		const pose = { character: 'crab', seed: '', facing: 1, ...props };
		expect(shownFrame(pose.mood, pose.character, pose.playback, pose.seed, pose.facing)).toEqual(frame);
	});

	it('tells the two alert animations apart by the seed', () => {
		expect(pickAnimation('alert', 0, 'g548')).toBe(0);
		expect(pickAnimation('alert', 0, 'abc')).toBe(1);
	});
});
