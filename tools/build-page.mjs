// Builds the one-file page: bundles src/main.js, inlines the style sheets, and writes a content
// security policy that lists the sha256 hash of every inline script.
import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as endpoints from '../src/endpoints.js';
import { fontFaces } from './fonts.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(root, 'build/page/zelk-bot.html');

/** sha256 of exactly the text between the tags (script or style), LF line ends, in CSP source form. */
export function scriptHash(text) {
  return `'sha256-${createHash('sha256').update(text.replace(/\r\n?/g, '\n'), 'utf8').digest('base64')}'`;
}

/** The policy, from the endpoints module and the inline scripts' hashes. */
export function policy(scriptHashes, styleHashes) {
  return [
    "default-src 'none'",
    `script-src ${scriptHashes.join(' ')}`,
    `style-src ${styleHashes.join(' ')}`,
    'font-src data:',
    `img-src 'self' data: blob: ${endpoints.IMAGE_ORIGINS.join(' ')}`,
    'worker-src blob:',
    `connect-src 'self' ${endpoints.CONNECT_ORIGINS.join(' ')}`,
    `frame-src ${endpoints.FRAME_ORIGINS.join(' ')}`,
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

async function styles() {
  const dir = join(root, 'styles');
  const files = (await readdir(dir)).filter((f) => f.endsWith('.css')).sort();
  const parts = await Promise.all(files.map((f) => readFile(join(dir, f), 'utf8')));
  return parts.join('\n');
}

/** The replay's worker as one script, for the page to start from a blob. */
async function replayWorker() {
  const worker = await build({
    stdin: { contents: "import { serveReplay } from './replay-worker.js';\nserveReplay(self);\n", resolveDir: join(root, 'src') },
    bundle: true, format: 'iife', platform: 'browser', target: 'es2022', minify: process.env.ZELK_MINIFY !== '0',
    write: false, legalComments: 'none',
  });
  return worker.outputFiles[0].text;
}

async function main() {
  const bundle = await build({
    define: { ZELK_REPLAY_WORKER: JSON.stringify(await replayWorker()) },
    entryPoints: [join(root, 'src/main.js')],
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: 'es2022',
    minify: process.env.ZELK_MINIFY !== '0',
    write: false,
    legalComments: 'none',
  });
  // The leading newline is part of the hashed text, as it sits between the tags.
  const script = '\n' + bundle.outputFiles[0].text.replace(/<\/script/gi, '<\\/script');
  const css = '\n' + (await fontFaces()) + (await styles());
  const template = await readFile(join(root, 'page/index.html'), 'utf8');
  const page = template
    .replace(/\r\n?/g, '\n')
    .replace('{{CSP}}', () => policy([scriptHash(script)], [scriptHash(css)]))
    .replace('{{STYLES}}', () => css)
    .replace('{{SCRIPT}}', () => script);
  await mkdir(dirname(out), { recursive: true });
  await writeFile(out, page);
  console.log(`page: ${out} (${page.length} bytes)`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((e) => { console.error(e); process.exit(1); });
}
