// A character's animation as the build turns it into a module: one text per frame, its rows
// joined by ",".
declare module '*.sprite' {
	const frames: string[];
	export default frames;
}
