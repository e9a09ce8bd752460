// End-to-end harness: the real host serving the real page, a fake Kraken as a TLS server, and
// Chromium whose host resolver sends Kraken's names to the fake and every other name nowhere, so
// the production page runs unchanged under its own content security policy.
//
//   const stack = await startStack({ kraken: { pairs } });   host + fake Kraken + browser
//   const { page, problems } = await stack.open();            a tab on the host's page
//   problems.console / problems.csp                           errors seen so far
//   await stack.close();
//
// Each piece also works alone: startHost(), startKraken(), startTelegram(), launchBrowser(), watchProblems(page).
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync, chmodSync, mkdirSync, readFileSync } from 'node:fs';
import { createHmac } from 'node:crypto';
import https from 'node:https';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startFakeKraken } from '../fakes/kraken.mjs';
import { createTelegramFake } from '../fakes/telegram.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const HOST_BIN = process.env.RADAZAV_BIN || path.join(ROOT, 'build/host/radazav');
export const PAGE_FILE = process.env.ZELK_PAGE || path.join(ROOT, 'build/page/zelk-bot.html');
export const CHROMIUM = '/usr/lib/chromium/chromium';
export const SHOTS = path.join(ROOT, 'build/screenshots');
export const NARROW = Object.freeze({ width: 420, height: 900 });
export const WIDE = Object.freeze({ width: 1280, height: 900 });

/** A free loopback port, asked of the system. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = /** @type {import('node:net').AddressInfo} */ (srv.address());
      srv.close(() => resolve(port));
    });
  });
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Starts the real host on a free port with a data folder of its own. No browser is found on its
 * PATH, so it opens the address through a fake default browser and waits on its terminal message,
 * which keeps it serving until it is stopped.
 */
/**
 * @param {{ env?: Record<string, string>, bin?: Record<string, string>, dir?: string }} [options] more environment for the host
 *   (e.g. RADAZAV_UPSTREAM), more stand-in programs for its PATH, by name and script text, and a folder of an
 *   earlier start to use again (kept at stop)
 */
export async function startHost(options = {}) {
  if (!existsSync(HOST_BIN)) throw new Error(`The host isn't built (${HOST_BIN}); run "make host" first.`);
  const dir = options.dir ?? mkdtempSync(path.join(tmpdir(), 'zelk-e2e-'));
  const bin = path.join(dir, 'bin');
  mkdirSync(bin, { recursive: true });
  for (const [name, script] of Object.entries({ 'xdg-open': '#!/bin/sh\nexit 0\n', ...options.bin })) {
    writeFileSync(path.join(bin, name), script);
    chmodSync(path.join(bin, name), 0o755);
  }
  const port = await freePort();
  const env = { PATH: bin, HOME: dir, TMPDIR: dir, LocalAppData: path.join(dir, 'local'), RADAZAV_PORT: String(port), ...options.env };
  mkdirSync(env.LocalAppData, { recursive: true });
  const child = spawn(HOST_BIN, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const url = `http://127.0.0.1:${port}/`;
  const deadline = Date.now() + 15000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`The host ended at start (${child.exitCode}): ${output}`);
    try {
      const res = await fetch(url);
      if (res.ok) break;
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) { child.kill('SIGKILL'); throw new Error(`The host didn't serve ${url}: ${output}`); }
    await pause(50);
  }
  // The address the host gives its own windows: this run's token in the fragment.
  const secret = readFileSync(path.join(env.LocalAppData, 'RadaZav', 'run-secret'), 'utf8');
  const token = createHmac('sha256', secret).update('page').digest('hex');
  const appUrl = `${url}#run=${token}`;
  return {
    url,
    appUrl,
    token,
    port,
    dir,
    output: () => output,
    /** Drops the host's copy of the page's record, so a new browser context starts from nothing. */
    forgetCopy() {
      rmSync(path.join(env.LocalAppData, 'RadaZav', 'records.json'), { force: true });
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
      if (!options.dir) rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** The fake Kraken over TLS (wss:// and https:// on one port). */
export function startKraken(options = {}) {
  return startFakeKraken({ tls: true, ...options });
}

/**
 * The Telegram Bot API fake over TLS on a loopback port; its certificate is made for the test.
 * @param {{ token: string, botName?: string }} options
 */
export async function startTelegram(options) {
  const fake = createTelegramFake(options);
  const dir = mkdtempSync(path.join(tmpdir(), 'fake-telegram-'));
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem'), '-days', '2', '-subj', '/CN=api.telegram.org',
  ], { stdio: 'ignore' });
  const server = https.createServer({ key: readFileSync(path.join(dir, 'key.pem')), cert: readFileSync(path.join(dir, 'cert.pem')) }, fake.handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = /** @type {import('node:net').AddressInfo} */ (server.address());
  return {
    ...fake,
    port,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => { rmSync(dir, { recursive: true, force: true }); resolve(undefined); });
    }),
  };
}

/** A throwaway self-signed key and certificate for a loopback TLS fake (the browser ignores TLS errors). */
export function testCertificate(name) {
  const dir = mkdtempSync(path.join(tmpdir(), 'fake-cert-'));
  try {
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem'), '-days', '2', '-subj', `/CN=${name}`,
    ], { stdio: 'ignore' });
    return { key: readFileSync(path.join(dir, 'key.pem')), cert: readFileSync(path.join(dir, 'cert.pem')) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export const WALLET_NAMES = Object.freeze(['relay.walletconnect.org', 'verify.walletconnect.org', 'rpc.walletconnect.org']);

/**
 * Chromium with Kraken's names (and, when given, Telegram's API and WalletConnect's relay, verify and
 * RPC services) mapped to the fakes and every other name to nothing.
 * @param {{ krakenPort?: number, telegramPort?: number, walletPort?: number, walletNames?: string[], jupiterPort?: number }} [opts]
 *   walletNames: the kit's host names sent to walletPort (by default the relay, verify and RPC)
 */
export function launchBrowser({ krakenPort, telegramPort, walletPort, walletNames = WALLET_NAMES, jupiterPort } = {}) {
  const maps = [];
  if (jupiterPort) maps.push(`MAP api.jup.ag 127.0.0.1:${jupiterPort}`);
  if (walletPort) for (const name of walletNames) maps.push(`MAP ${name} 127.0.0.1:${walletPort}`);
  if (krakenPort) maps.push(`MAP ws.kraken.com 127.0.0.1:${krakenPort}`, `MAP api.kraken.com 127.0.0.1:${krakenPort}`);
  if (telegramPort) maps.push(`MAP api.telegram.org 127.0.0.1:${telegramPort}`);
  const rules = [...maps, 'MAP * ~NOTFOUND', 'EXCLUDE 127.0.0.1'].join(', ');
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--disable-quic', `--host-resolver-rules=${rules}`] });
}

/**
 * Collects console errors, page errors and content-security-policy violations of one tab.
 * @param {import('playwright-core').Page} page
 */
export async function watchProblems(page) {
  const problems = { console: /** @type {string[]} */ ([]), csp: /** @type {string[]} */ ([]) };
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`CSP violation: ${e.violatedDirective} blocked ${e.blockedURI}`);
    });
  });
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const text = m.text();
    if (/CSP violation|Content Security Policy/i.test(text)) problems.csp.push(text);
    else problems.console.push(text);
  });
  page.on('pageerror', (e) => problems.console.push(`page error: ${e.message}`));
  return problems;
}

/**
 * The whole stack. `open()` makes a tab in the shared context (tabs share storage and locks).
 * @param {{ kraken?: object | false, host?: boolean | Parameters<typeof startHost>[0],
 *   telegram?: Parameters<typeof startTelegram>[0], walletPort?: number, walletNames?: string[], jupiterPort?: number }} [opts] host options
 *   go to startHost; telegram starts its fake; walletPort is where the wallet services' fake listens
 */
export async function startStack(opts = {}) {
  const host = opts.host === false ? null : await startHost(typeof opts.host === 'object' ? opts.host : {});
  const kraken = opts.kraken === false ? null : await startKraken(opts.kraken || {});
  const telegram = opts.telegram ? await startTelegram(opts.telegram) : null;
  const browser = await launchBrowser({ krakenPort: kraken?.port, telegramPort: telegram?.port, walletPort: opts.walletPort, walletNames: opts.walletNames, jupiterPort: opts.jupiterPort });
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: NARROW });
  return {
    host,
    kraken,
    telegram,
    browser,
    context,
    url: host?.url,
    appUrl: host?.appUrl,
    /**
     * @param {{ url?: string, viewport?: {width: number, height: number}, before?: (page: import('playwright-core').Page) => Promise<void> }} [o]
     */
    async open(o = {}) {
      const page = await context.newPage();
      if (o.viewport) await page.setViewportSize(o.viewport);
      const problems = await watchProblems(page);
      if (o.before) await o.before(page);
      await page.goto(o.url ?? host.appUrl);
      await page.waitForSelector('#notRunning', { state: 'detached' });
      return { page, problems };
    },
    async close() {
      await browser.close().catch(() => {});
      await kraken?.close().catch(() => {});
      await telegram?.close().catch(() => {});
      await host?.stop().catch(() => {});
    },
  };
}

/** Removes Worker and installs Playwright's clock, so the page's timers run on driven time. */
export async function driveClock(page) {
  await page.addInitScript(() => { delete window.Worker; });
  await page.clock.install();
}

/** Keeps every toast the page shows in window.__toasts, oldest first. */
export async function recordToasts(page) {
  await page.addInitScript(() => {
    window.__toasts = [];
    new MutationObserver(() => {
      const t = document.getElementById('toast');
      if (t && !t.hidden && window.__toasts.at(-1) !== t.textContent) window.__toasts.push(t.textContent);
    }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

/** Text of an element, trimmed. */
export function textOf(page, selector) {
  return page.locator(selector).first().textContent().then((t) => (t ?? '').trim());
}

/** Saves a screenshot under build/screenshots. */
export async function shoot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + '.png'), fullPage: true, animations: 'disabled' });
}

export const PHONE = Object.freeze({ width: 390, height: 844 });
export const DESK = Object.freeze({ width: 1280, height: 900 });
const WIDTHS = [['narrow', PHONE], ['wide', DESK]];

/** Hides or shows again the bars that float over the page (from script: the policy refuses the style sheet a screenshot option would add). */
const floating = (page, visibility) => page.evaluate((v) => {
  for (const el of document.querySelectorAll('.top, .tabs, .toast')) /** @type {HTMLElement} */ (el).style.visibility = v;
}, visibility);

/** One element alone, without the bars that float over the page, saved to a file. */
export async function shootElement(page, selector, file) {
  mkdirSync(path.dirname(file), { recursive: true });
  await floating(page, 'hidden');
  try {
    await page.locator(selector).screenshot({ path: file, animations: 'disabled' });
  } finally {
    await floating(page, '');
  }
}

/**
 * One element (or the screen, for a sheet over the page) at a phone's width and a desk's, saved as
 * name-narrow and name-wide; each must fit its width. Ends at the phone's width.
 * @param {import('playwright-core').Page} page @param {string} name @param {string} [selector]
 */
export async function shootBoth(page, name, selector) {
  mkdirSync(SHOTS, { recursive: true });
  for (const [label, viewport] of WIDTHS) {
    await page.setViewportSize(viewport);
    const file = path.join(SHOTS, `${name}-${label}.png`);
    if (selector) {
      await shootElement(page, selector, file);
      await assertFits(page, selector, `${name}-${label}`);
    } else {
      await page.screenshot({ path: file, animations: 'disabled' });
      const sideways = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.equal(sideways, 0, `${name}-${label}: the page scrolls sideways`);
    }
  }
  await page.setViewportSize(PHONE);
}

/** No text inside the element runs past its own box, and nothing past the screen's right edge. */
export async function assertFits(page, selector, what) {
  const over = await page.evaluate((sel) => {
    const root = document.querySelector(sel);
    const edge = document.documentElement.clientWidth + 0.5;
    const out = [];
    for (const el of [root, ...root.querySelectorAll('*')]) {
      if (el.closest('[hidden]') || el instanceof SVGElement) continue;
      const r = el.getBoundingClientRect();
      if (!r.width) continue;
      const name = `${el.tagName.toLowerCase()}.${el.className}`;
      if (r.right > edge) out.push(`${name}: ends at ${Math.round(r.right)} of ${Math.round(edge)}`);
      if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX === 'visible') out.push(`${name}: ${el.scrollWidth} wide in ${el.clientWidth}`);
    }
    return out;
  }, selector);
  assert.deepEqual(over, [], `${what}: too wide`);
}

