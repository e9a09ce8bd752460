// The wallet code's cost: its size in the page, page load with and without it (side by side,
// alternating, median of runs), how long running it holds the main thread, and what the wallet
// packages add to node_modules. Prints figures; asserts nothing.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = 9;
const ID = '0123456789abcdef0123456789abcdef';
const WALLET_PACKAGES = ['@reown/appkit', '@reown/appkit-adapter-solana', '@reown/appkit-adapter-wagmi', '@wagmi/core', 'wagmi',
  'viem', '@wagmi/connectors', '@solana/web3.js', '@solana/spl-token', 'qrcode-generator', '@walletconnect/sign-client'];

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

function buildPage(file, id) {
  execFileSync(process.execPath, [path.join(ROOT, 'tools/build-page.mjs')], {
    env: { ...process.env, ZELK_PAGE_OUT: file, WALLET_PROJECT_ID: id ?? '' }, stdio: 'ignore',
  });
}

/** Bytes under a folder; `own` leaves out nested node_modules (counted as packages of their own). */
function du(dir, own = false) {
  let n = 0;
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) { if (!(own && e.name === 'node_modules')) n += du(p, own); }
    else if (e.isFile()) n += statSync(p).size;
  }
  return n;
}

/** Bytes of the installed packages that only the wallet packages pull in, from the lockfile. */
function walletOnlyBytes() {
  const lock = JSON.parse(readFileSync(path.join(ROOT, 'package-lock.json'), 'utf8')).packages;
  const resolve = (from, name) => {
    for (let dir = from; ; dir = dir.slice(0, Math.max(0, dir.lastIndexOf('/node_modules')))) {
      const key = (dir ? dir + '/' : '') + 'node_modules/' + name;
      if (lock[key]) return key;
      if (!dir) return null;
    }
  };
  const closure = (roots) => {
    const seen = new Set();
    const todo = roots.map((r) => resolve('', r)).filter(Boolean);
    while (todo.length) {
      const key = todo.pop();
      if (seen.has(key)) continue;
      seen.add(key);
      const p = lock[key];
      for (const dep of Object.keys({ ...p.dependencies, ...p.optionalDependencies, ...p.peerDependencies })) {
        const k = resolve(key, dep);
        if (k) todo.push(k);
      }
    }
    return seen;
  };
  const root = lock[''];
  const others = Object.keys({ ...root.dependencies, ...root.devDependencies }).filter((n) => !WALLET_PACKAGES.includes(n));
  const theirs = closure(others);
  let bytes = 0;
  let count = 0;
  for (const key of closure(WALLET_PACKAGES)) {
    if (theirs.has(key)) continue;
    try { bytes += du(path.join(ROOT, key), true); count++; } catch { /* optional, not installed */ }
  }
  return { bytes, count };
}

const dir = mkdtempSync(path.join(tmpdir(), 'wallet-bench-'));
const browser = await chromium.launch({ executablePath: '/usr/lib/chromium/chromium', headless: true,
  args: ['--disable-quic', '--host-resolver-rules=MAP * ~NOTFOUND'] });
try {
  const withFile = path.join(dir, 'with.html');
  const withoutFile = path.join(dir, 'without.html');
  buildPage(withFile, ID);
  buildPage(withoutFile, null);
  const withHtml = readFileSync(withFile, 'utf8');
  const block = withHtml.match(/<script type="text\/plain" id="walletCode">([\s\S]*?)<\/script>/)[1];

  const load = { with: [], without: [] };
  const hold = [];
  for (let i = 0; i < RUNS; i++) {
    for (const [name, file] of [['without', withoutFile], ['with', withFile]]) {
      const page = await browser.newPage();
      await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
      load[name].push(await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd));
      if (name === 'with') {
        // The block runs synchronously when its script element is added: that is the main thread held.
        hold.push(await page.evaluate(() => {
          const s = document.createElement('script');
          s.text = document.getElementById('walletCode').textContent;
          const t0 = performance.now();
          document.head.appendChild(s);
          return performance.now() - t0;
        }));
      }
      await page.close();
    }
  }
  const mb = (n) => (n / 1e6).toFixed(2) + ' MB';
  const ms = (n) => n.toFixed(0) + ' ms';
  const modules = walletOnlyBytes();
  console.log('wallet code');
  console.log(`  block:                     ${block.length.toLocaleString('en-US')} bytes`);
  console.log(`  page without / with it:    ${statSync(withoutFile).size.toLocaleString('en-US')} / ${statSync(withFile).size.toLocaleString('en-US')} bytes`);
  console.log(`  load without / with (file, median of ${RUNS}):  ${ms(median(load.without))} / ${ms(median(load.with))}  (ratio ${(median(load.with) / median(load.without)).toFixed(2)})`);
  console.log(`  running the block holds the main thread: ${ms(median(hold))} (median of ${RUNS}; ${ms(Math.min(...hold))}–${ms(Math.max(...hold))})`);
  console.log(`  node_modules: the wallet packages alone bring ${modules.count} packages, ${mb(modules.bytes)} (all of node_modules: ${mb(du(path.join(ROOT, 'node_modules')))})`);
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
