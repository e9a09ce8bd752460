// Rasterises host/resources/icon.svg with Chromium into icon.png (192 px, served by the host)
// and app.ico (16 to 256 px, the executable's icon). Run by hand after changing the SVG:
//   node tools/icon.mjs
import { readFileSync, writeFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const dir = new URL('../host/resources/', import.meta.url);
const svg = readFileSync(new URL('icon.svg', dir), 'utf8');
const ICO_SIZES = [16, 24, 32, 48, 64, 128, 256];

const browser = await chromium.launch({ executablePath: '/usr/lib/chromium/chromium' });
const page = await browser.newPage();
// Each size is drawn from the vector source, so small sizes stay sharp.
const images = await page.evaluate(async ({ svg, sizes }) => {
  const img = new Image();
  img.src = 'data:image/svg+xml;base64,' + btoa(svg);
  await img.decode();
  const out = {};
  for (const size of sizes) {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = size;
    const ctx = canvas.getContext('2d');
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(img, 0, 0, size, size);
    const rgba = Array.from(ctx.getImageData(0, 0, size, size).data);
    out[size] = { png: canvas.toDataURL('image/png').split(',')[1], rgba };
  }
  return out;
}, { svg, sizes: [...new Set([...ICO_SIZES, 192])] });
await browser.close();

writeFileSync(new URL('icon.png', dir), Buffer.from(images[192].png, 'base64'));

// An icon image as a 32-bit BMP: header, bottom-up BGRA rows, then an all-clear AND mask.
function bmp(size, rgba) {
  const maskRow = Math.ceil(size / 32) * 4;
  const buf = Buffer.alloc(40 + size * size * 4 + maskRow * size);
  buf.writeUInt32LE(40, 0);
  buf.writeInt32LE(size, 4);
  buf.writeInt32LE(size * 2, 8); // colour rows plus mask rows
  buf.writeUInt16LE(1, 12);
  buf.writeUInt16LE(32, 14);
  buf.writeUInt32LE(size * size * 4 + maskRow * size, 20);
  let at = 40;
  for (let y = size - 1; y >= 0; y--) {
    for (let x = 0; x < size; x++) {
      const i = (y * size + x) * 4;
      buf[at++] = rgba[i + 2];
      buf[at++] = rgba[i + 1];
      buf[at++] = rgba[i];
      buf[at++] = rgba[i + 3];
    }
  }
  return buf;
}

// 256 px goes in as PNG, as Windows expects for that size; the rest as BMP.
const entries = ICO_SIZES.map((size) => ({
  size,
  data: size === 256 ? Buffer.from(images[size].png, 'base64') : bmp(size, images[size].rgba),
}));
const header = Buffer.alloc(6 + 16 * entries.length);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2);
header.writeUInt16LE(entries.length, 4);
let offset = header.length;
entries.forEach((e, k) => {
  const at = 6 + 16 * k;
  header[at] = e.size === 256 ? 0 : e.size;
  header[at + 1] = e.size === 256 ? 0 : e.size;
  header.writeUInt16LE(1, at + 4);
  header.writeUInt16LE(32, at + 6);
  header.writeUInt32LE(e.data.length, at + 8);
  header.writeUInt32LE(offset, at + 12);
  offset += e.data.length;
});
writeFileSync(new URL('app.ico', dir), Buffer.concat([header, ...entries.map((e) => e.data)]));
console.log('icon.png and app.ico written');
