// The owner's records across starts of the real host: its copy brings them back on another port,
// and typed keys never reach the browser profile.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, statSync, existsSync, readdirSync, writeFileSync, chmodSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startHost, startKraken, launchBrowser, recordToasts, CHROMIUM, NARROW } from './harness.mjs';
import { startBybit, KEYS } from '../fakes/bybit.mjs';

const real = (ms) => new Promise((r) => setTimeout(r, ms));
const cleanup = [];
after(async () => { for (const fn of cleanup.reverse()) await fn().catch(() => {}); });

/** Waits for a condition the page or the host reaches by itself. */
async function until(check, what, ms = 20000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`Waited in vain for ${what}.`);
    await real(50);
  }
}

const copyOf = (dir) => {
  try { return JSON.parse(readFileSync(path.join(dir, 'local', 'RadaZav', 'records.json'), 'utf8')); } catch { return null; }
};

test('a start on another port brings the records back from the host’s copy, once, with one line', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zelk-records-'));
  cleanup.push(async () => rmSync(dir, { recursive: true, force: true }));
  const kraken = await startKraken();
  cleanup.push(() => kraken.close());
  const browser = await launchBrowser({ krakenPort: kraken.port });
  cleanup.push(() => browser.close());
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: NARROW });

  const first = await startHost({ dir });
  const a = await context.newPage();
  await a.goto(first.appUrl);
  await a.waitForSelector('#notRunning', { state: 'detached' });
  assert.equal(new URL(a.url()).hash, '', 'the token leaves the address bar');
  await a.click('.tabs [data-tab="rules"]');
  await a.click('#rideChoice [data-ride="rally"]');
  await until(() => copyOf(dir)?.ride === 'rally', 'the host’s copy to hold the new ride');
  assert.equal(statSync(path.join(dir, 'local', 'RadaZav', 'records.json')).mode & 0o777, 0o600);
  await a.close();
  await first.stop();

  // The port it served on is taken by now (the harness picks another): a new origin, empty storage.
  const second = await startHost({ dir });
  cleanup.push(() => second.stop());
  assert.notEqual(second.port, first.port);
  const b = await context.newPage();
  await recordToasts(b);
  await b.goto(second.appUrl);
  await b.waitForSelector('#notRunning', { state: 'detached' });
  const saved = JSON.parse(await b.evaluate(() => localStorage.getItem('radazav.v1')));
  assert.equal(saved.ride, 'rally', 'the record came back and was saved in the new origin');
  await until(async () => (await b.evaluate(() => window.__toasts.length)) > 0, 'the notice');
  const toasts = await b.evaluate(() => window.__toasts.slice());
  assert.match(toasts[0], /^Zelk Bot brought back your records from its own copy, saved \d{1,2} [A-Z][a-z]{2} \d\d:\d\d:\d\d\.$|^Zelk Bot brought back your records from its own copy, saved \d\d:\d\d:\d\d\.$/);

  // Its own record is now as new as the copy: a reload takes nothing and says nothing.
  await b.reload();
  await b.waitForSelector('#notRunning', { state: 'detached' });
  await real(300);
  assert.deepEqual(await b.evaluate(() => window.__toasts.slice()), []);
});

/** Every file under a folder, as [path, bytes]. */
function filesUnder(root) {
  const out = [];
  for (const name of readdirSync(root, { recursive: true })) {
    const p = path.join(root, String(name));
    try { if (statSync(p).isFile()) out.push([p, readFileSync(p)]); } catch { /* gone meanwhile */ }
  }
  return out;
}

const rowsOf = (db, sql) => {
  if (!existsSync(db)) return '';
  const copy = db + '.read';
  writeFileSync(copy, readFileSync(db));
  return execFileSync('sqlite3', [copy, sql], { encoding: 'utf8' }).trim();
};

test('a typed Bybit EU key and secret reach no file of the host’s browser profile', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zelk-profile-'));
  cleanup.push(async () => rmSync(dir, { recursive: true, force: true }));
  const bybit = await startBybit();
  cleanup.push(() => bybit.close());
  // A browser on the host's PATH that ends at once: the host sets the profile up, then keeps serving.
  const host = await startHost({ dir, env: { RADAZAV_UPSTREAM: bybit.url }, bin: { chromium: '#!/bin/sh\nexit 0\n' } });
  cleanup.push(() => host.stop());
  const profile = path.join(dir, 'local', 'RadaZav', 'profile');
  await until(() => existsSync(path.join(profile, 'Default', 'Preferences')), 'the host to set the profile up');
  const prefs = JSON.parse(readFileSync(path.join(profile, 'Default', 'Preferences'), 'utf8'));
  assert.equal(prefs.credentials_enable_service, false);
  assert.equal(prefs.profile.password_manager_enabled, false);
  assert.equal(prefs.autofill.profile_enabled, false);

  const { key: KEY, secret: SECRET } = KEYS.readOnly;
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM, headless: true, viewport: NARROW,
    args: ['--disable-quic', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
  const page = context.pages()[0] ?? await context.newPage();
  await page.addInitScript(() => {
    if (!localStorage.getItem('radazav.v1')) localStorage.setItem('radazav.v1', JSON.stringify({ source: 'bybit' }));
  });
  await page.goto(host.appUrl);
  await page.waitForSelector('#notRunning', { state: 'detached' });
  await page.click('[data-go="bybitCard"]');
  const card = page.locator('#bybitCard');
  assert.equal(await card.locator('.bybit-secret').getAttribute('type'), 'text', 'not a password field');
  await card.locator('.bybit-key').fill(KEY);
  await card.locator('.bybit-secret').fill(SECRET);
  await card.locator('button[type=submit]').click();
  await page.waitForFunction(() => document.querySelector('#bybitCard .chip')?.textContent === 'Connected, read-only');
  // A sign-in that worked is when a browser would offer to keep it; then the window closes.
  await real(1000);
  await context.close();

  for (const [file, bytes] of filesUnder(profile)) {
    for (const text of [KEY, SECRET]) {
      for (const form of [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')]) {
        assert.equal(bytes.indexOf(form), -1, `${text} found in ${path.relative(profile, file)}`);
      }
    }
  }
  const origin = `http://127.0.0.1:${host.port}`;
  for (const db of ['Login Data', 'Login Data For Account']) {
    assert.equal(rowsOf(path.join(profile, 'Default', db), `select count(*) from logins where origin_url like '${origin}%';`) || '0', '0', db);
  }
  assert.equal(rowsOf(path.join(profile, 'Default', 'Web Data'), `select count(*) from autofill where value in ('${KEY}', '${SECRET}');`) || '0', '0');
});
