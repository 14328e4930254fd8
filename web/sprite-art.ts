// Turns the character art (web/src/lib/sprites/**/*.sprite, readable letter grids) into
// modules at build time, so the pages bundle it and never fetch it.
import type { Plugin } from 'vite';

export const FRAME_ROWS = 31;
export const FRAME_COLUMNS = 32;
const LETTERS = /^[.oblLdwpOBDWP]+$/;

// Frames are blocks of rows separated by blank lines; lines starting with "#" are notes.
// Each frame comes out as one text of its rows joined by ",".
export function parseSpriteArt(text: string, file: string): string[] {
	const blocks = text
		.split(/\r?\n(?:[ \t]*\r?\n)+/)
		.map((block) => block.split(/\r?\n/).filter((line) => line.trim() !== '' && !line.startsWith('#')))
		.filter((rows) => rows.length > 0);
	if (blocks.length === 0) throw new Error(`${file}: no frames`);
	return blocks.map((rows, index) => {
		const where = `${file}, frame ${index + 1}`;
		if (rows.length !== FRAME_ROWS) throw new Error(`${where}: ${rows.length} rows instead of ${FRAME_ROWS}`);
		rows.forEach((row, y) => {
			if (row.length !== FRAME_COLUMNS) throw new Error(`${where}, row ${y}: ${row.length} letters instead of ${FRAME_COLUMNS}`);
			if (!LETTERS.test(row)) throw new Error(`${where}, row ${y}: a letter outside ".oblLdwpOBDWP"`);
		});
		return rows.join(',');
	});
}

export function spriteArt(): Plugin {
	return {
		name: 'glimmets-sprite-art',
		enforce: 'pre',
		transform(code, id) {
			if (!id.endsWith('.sprite')) return null;
			return { code: `export default ${JSON.stringify(parseSpriteArt(code, id))};`, map: null };
		},
	};
}
