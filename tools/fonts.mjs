// The page's fonts: their notice for the style sheet, and the font files to embed, so nothing is fetched.
// The page's texts are English with typographic quotes, dashes and the ellipsis: the packages'
// latin subset covers all of them; the few symbols outside it (▲ ▼) fall back to system fonts.
import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');

// family, package, file stem, weights
export const FACES = Object.freeze([
  { family: 'ZB Text', pkg: '@fontsource/fira-sans', stem: 'fira-sans', weights: [400, 600, 700] },
  { family: 'ZB Mark', pkg: '@fontsource/archivo-black', stem: 'archivo-black', weights: [400] },
]);

const SUBSET = 'latin';

const NOTICE = `/*
 * Fonts: "ZB Text" is Fira Sans (weights 400, 600, 700) and "ZB Mark" is Archivo Black (400),
 * both embedded as their latin subsets.
 * Fira Sans: Google Inc.
 * Archivo Black: Copyright 2017 The Archivo Black Project Authors (https://github.com/Omnibus-Type/ArchivoBlack)
 * This Font Software is licensed under the SIL Open Font License, Version 1.1.
 * The license is available with a FAQ at https://openfontlicense.org
 */
`;

async function unicodeRange(pkg) {
  const table = JSON.parse(await readFile(join(root, 'node_modules', pkg, 'unicode.json'), 'utf8'));
  return table[SUBSET];
}

/** The notice, for the style sheet. */
export const fontNotice = () => NOTICE;

/**
 * One file per family and weight, the WOFF2 file in base64.
 * @returns {Promise<Array<{ family: string, weight: string, range: string, data: string }>>}
 */
export async function fontFiles() {
  const files = [];
  for (const face of FACES) {
    const range = await unicodeRange(face.pkg);
    for (const weight of face.weights) {
      const file = join(root, 'node_modules', face.pkg, 'files', `${face.stem}-${SUBSET}-${weight}-normal.woff2`);
      files.push({ family: face.family, weight: String(weight), range, data: (await readFile(file)).toString('base64') });
    }
  }
  return files;
}
