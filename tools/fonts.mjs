// The page's @font-face rules, with the font files embedded as data URLs.
export async function fontFaces() {
  return '';
}
