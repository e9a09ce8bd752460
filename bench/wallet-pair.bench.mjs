// How long the owner waits from pressing "Connect wallet" to a code on the pairing sheet, with the
// real host and page, and the WalletConnect relay and verify fakes on loopback (no real network).
// Two figures: the first press in a fresh browser profile, which starts the wallet code, and a
// press again in the same tab after closing the sheet. Median and p90; asserts nothing.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const FRESH_RUNS = 9;
const AGAIN_PER_RUN = 3;
// The made-up project id the tests build with; the fakes accept any.
const ID = '0123456789abcdef0123456789abcdef';
const OUT = path.join(ROOT, 'build/bench/pair');

/** A page with the wallet code and a host serving it, in a folder of the bench's own. */
function build() {
  const page = path.join(OUT, 'page/zelk-bot.html');
  mkdirSync(OUT, { recursive: true });
  execFileSync(process.execPath, [path.join(ROOT, 'tools/build-page.mjs')], {
    env: { ...process.env, ZELK_PAGE_OUT: page, WALLET_PROJECT_ID: ID }, stdio: 'ignore',
  });
  execFileSync('cmake', ['-S', path.join(ROOT, 'host'), '-B', path.join(OUT, 'host'), '-DCMAKE_BUILD_TYPE=Release', `-DPAGE_HTML=${page}`], { stdio: 'ignore' });
  execFileSync('cmake', ['--build', path.join(OUT, 'host'), '-j', '4', '--target', 'radazav'], { stdio: 'ignore' });
  return path.join(OUT, 'host/radazav');
}

process.env.RADAZAV_BIN = build();
const { startHost, launchBrowser } = await import('../test/e2e/harness.mjs');
const { startWalletServices } = await import('../test/fakes/wc-relay.mjs');
const { createSolanaRpc } = await import('../test/fakes/solana-rpc.mjs');

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const p90 = (xs) => sorted(xs)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.9) - 1)];
const ms = (x) => `${Math.round(x)} ms`;

/** Presses "Connect wallet" inside the page and times it to the code's picture on the sheet, in the page's own clock. */
const pressAndTime = (page) => page.evaluate(() => new Promise((resolve, reject) => {
  const shown = () => document.querySelector('#pairSheet[open] .pair-code svg');
  const watch = new MutationObserver(() => {
    if (!shown()) return;
    watch.disconnect();
    resolve(performance.now() - t0);
  });
  watch.observe(document, { subtree: true, childList: true, attributes: true });
  const button = /** @type {HTMLButtonElement | null} */ (document.querySelector('#walletCard .wallet-connect'));
  if (!button) { reject(new Error('no Connect wallet button')); return; }
  const t0 = performance.now();
  button.click();
}));

const rpc = createSolanaRpc({ projectId: ID });
const services = await startWalletServices({ https: rpc.handler });
const host = await startHost();
const browser = await launchBrowser({ walletPort: services.port });
const fresh = [];
const again = [];
try {
  for (let run = 0; run < FRESH_RUNS; run++) {
    // A new profile each run: nothing of an earlier pairing is kept.
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 900 } });
    try {
      const page = await context.newPage();
      await page.goto(host.appUrl);
      await page.waitForSelector('#notRunning', { state: 'detached' });
      await page.click('.tabs [data-tab="rules"]');
      fresh.push(await pressAndTime(page));
      for (let i = 0; i < AGAIN_PER_RUN; i++) {
        await page.click('#pairSheet .pair-close');
        await page.waitForSelector('#pairSheet', { state: 'hidden' });
        again.push(await pressAndTime(page));
      }
    } finally {
      await context.close();
    }
  }
  console.log('wallet pairing: "Connect wallet" to a code on the sheet (fake relay and verify)');
  console.log(`  first press, wallet code starting: median ${ms(median(fresh))}, p90 ${ms(p90(fresh))} (${fresh.length} runs)`);
  console.log(`  pressed again in the same tab:     median ${ms(median(again))}, p90 ${ms(p90(again))} (${again.length} runs)`);
} finally {
  await browser.close();
  await host.stop();
  await services.close();
}
