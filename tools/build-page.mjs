// Builds the one-file page: bundles src/main.js, inlines the style sheets, and writes a content
// security policy that lists the sha256 hash of every inline script.
import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as endpoints from '../src/endpoints.js';
import { fontFiles, fontNotice } from './fonts.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
// ZELK_PAGE_OUT lets the test build write a page of its own that `make run` never serves.
const out = process.env.ZELK_PAGE_OUT || join(root, 'build/page/zelk-bot.html');

/** The WalletConnect project id: 32 lowercase hexadecimal characters. */
export const PROJECT_ID = /^[0-9a-f]{32}$/;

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

/** The script that adds the page's fonts from their bytes, run in the head before the first frame. */
async function fontScript() {
  const files = await fontFiles();
  const script = await build({
    stdin: { contents: `import { addFonts } from './fonts.js';\naddFonts(document, ${JSON.stringify(files)});\n`, resolveDir: join(root, 'src') },
    bundle: true, format: 'iife', platform: 'browser', target: 'es2022', minify: process.env.ZELK_MINIFY !== '0',
    write: false, legalComments: 'none',
  });
  return '\n' + inert(script.outputFiles[0].text);
}

/** Escapes what would end the script element early; the browser reads the text back unchanged. */
export const inert = (text) => text.replace(/<\/script/gi, '<\\/script');

/**
 * The kit's templates carry a few style="" attributes, which the page's policy refuses (and reports)
 * whenever they are drawn; dropped here, the kit looks the same and nothing is reported.
 */
const dropStyleAttributes = {
  name: 'drop-style-attributes',
  setup(b) {
    b.onLoad({ filter: /@reown[\\/]appkit-(ui|scaffold-ui)[\\/].*\.js$/ }, async (args) => ({
      contents: (await readFile(args.path, 'utf8')).replace(/\s+style="[^"$`]*"/g, ''),
      loader: 'js',
    }));
  },
};

// The kit's WalletConnect Solana provider reads SolConstantsUtil when it signs. Reached through the
// package's `export *` entry with "sideEffects": false, the bundler never ran that module's set-up
// (esbuild issue 1490), so every signature request threw before reaching the wallet.
const keepSolanaConstants = {
  name: 'keep-solana-constants',
  setup(b) {
    b.onResolve({ filter: /^@reown\/appkit-utils\/solana$|[\\/]SolanaConstantsUtil\.js$/ }, async (args) => {
      if (args.pluginData?.again) return undefined;
      const found = await b.resolve(args.path, { kind: args.kind, importer: args.importer, resolveDir: args.resolveDir, pluginData: { again: true } });
      if (found.errors.length) return { errors: found.errors };
      return { path: found.path, namespace: found.namespace, sideEffects: true };
    });
  },
};

/**
 * The wallet code as one minified script, run only when the owner asks for a wallet.
 * @param {string} projectId
 */
async function walletCode(projectId) {
  const empty = join(root, 'wallet/empty.js');
  const bundle = await build({
    entryPoints: [join(root, 'wallet/index.js')],
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: 'es2022',
    minify: true,
    write: false,
    legalComments: 'none',
    inject: [join(root, 'wallet/buffer-shim.js')],
    // Connectors this app never offers (Safe, Base Account, Coinbase and the rest of their barrel);
    // the kit loads them only when they are switched on.
    alias: { '@wagmi/connectors': empty, '@base-org/account': empty, '@coinbase/wallet-sdk': empty },
    define: { WALLET_PROJECT_ID: JSON.stringify(projectId), 'process.env.NODE_ENV': '"production"' },
    plugins: [dropStyleAttributes, keepSolanaConstants],
    logLevel: 'error',
  });
  return '\n' + inert(bundle.outputFiles[0].text);
}

/**
 * The wallet setting from the environment: the id, or null (no wallet code) with the reason.
 * @param {string | undefined} value
 */
export function walletSetting(value) {
  if (value === undefined || value === '') return { id: null, note: 'no WALLET_PROJECT_ID set, so the page has no wallet code' };
  if (!PROJECT_ID.test(value)) throw new Error('WALLET_PROJECT_ID must be 32 lowercase hexadecimal characters (your WalletConnect project id).');
  return { id: value, note: 'with the wallet code' };
}

/**
 * The page from its template: the policy hashes exactly the texts placed between the tags.
 * @param {string} template
 * @param {{ script: string, css: string, wallet: string | null, fonts?: string | null }} parts
 */
export function assemble(template, { script, css, wallet, fonts = null }) {
  const hashes = [...(fonts ? [scriptHash(fonts)] : []), scriptHash(script), ...(wallet ? [scriptHash(wallet)] : [])];
  // Replacement functions, not strings: the kit's text holds "$&", which a string would expand.
  return template
    .replace(/\r\n?/g, '\n')
    .replace('{{CSP}}', () => policy(hashes, [scriptHash(css)]))
    .replace('{{STYLES}}', () => css)
    .replace('{{FONTS}}', () => (fonts ? `<script>${fonts}</script>` : ''))
    .replace('{{SCRIPT}}', () => script)
    // The wallet code goes last, inert until the owner asks for a wallet.
    .replace('{{WALLET}}', () => (wallet ? `<script type="text/plain" id="walletCode">${wallet}</script>` : ''));
}

async function main() {
  const setting = walletSetting(process.env.WALLET_PROJECT_ID);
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
  const script = '\n' + inert(bundle.outputFiles[0].text);
  const wallet = setting.id ? await walletCode(setting.id) : null;
  const css = '\n' + fontNotice() + (await styles());
  const fonts = await fontScript();
  const template = await readFile(join(root, 'page/index.html'), 'utf8');
  const page = assemble(template, { script, css, wallet, fonts });
  await mkdir(dirname(out), { recursive: true });
  await writeFile(out, page);
  console.log(`page: ${out} (${page.length} bytes; ${setting.note}${wallet ? `, ${wallet.length} bytes` : ''})`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((e) => { console.error(e); process.exit(1); });
}
