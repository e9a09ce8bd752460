// The page's own fonts, added from their bytes while the head is read. Given as @font-face rules,
// the embedded files were only fetched and decoded once the first layout asked for them, and then
// swapped in with a second layout of the whole page; from bytes they are ready for the first frame.

/**
 * @typedef {{ family: string, weight: string, range: string, data: string }} FontFile
 *   data: the WOFF2 file in base64; range: the CSS unicode-range it covers
 */

/** @param {string} text base64 @returns {Uint8Array} */
export function base64Bytes(text) {
  const fromBase64 = /** @type {any} */ (Uint8Array).fromBase64;
  if (typeof fromBase64 === 'function') return fromBase64(text);
  const bin = atob(text);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

/**
 * Adds each file to the document's fonts. A browser without the FontFace API, or one that refuses
 * a file, draws that text in the fallback font rather than not at all.
 * @param {{ fonts: { add: (face: any) => void } }} doc
 * @param {FontFile[]} files
 * @param {any} [FontFaceClass]
 * @returns {number} the faces added
 */
export function addFonts(doc, files, FontFaceClass = globalThis.FontFace) {
  if (typeof FontFaceClass !== 'function' || !doc?.fonts) return 0;
  let added = 0;
  for (const f of files) {
    try {
      doc.fonts.add(new FontFaceClass(f.family, base64Bytes(f.data), { style: 'normal', weight: f.weight, unicodeRange: f.range }));
      added += 1;
    } catch (err) {
      console.error(`The font ${f.family} ${f.weight} could not be added:`, err);
    }
  }
  return added;
}
