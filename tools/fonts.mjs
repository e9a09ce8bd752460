// The page's @font-face rules, with the font files embedded as data URLs so nothing is fetched.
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

/** The notice and one @font-face rule per family and weight. */
export async function fontFaces() {
  const rules = [NOTICE];
  for (const face of FACES) {
    const range = await unicodeRange(face.pkg);
    for (const weight of face.weights) {
      const file = join(root, 'node_modules', face.pkg, 'files', `${face.stem}-${SUBSET}-${weight}-normal.woff2`);
      const data = (await readFile(file)).toString('base64');
      rules.push(
        `@font-face { font-family: "${face.family}"; font-style: normal; font-weight: ${weight}; ` +
        `font-display: swap; unicode-range: ${range}; src: url(data:font/woff2;base64,${data}) format("woff2"); }\n`,
      );
    }
  }
  return rules.join('');
}
