// The page in Bybit EU practice mode under the real host, whose relay goes to the Bybit EU stand-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { HOST_BIN, freePort, launchBrowser, watchProblems, shoot, textOf } from './harness.mjs';
import { startBybit, KEYS } from '../fakes/bybit.mjs';
import { KEY_MESSAGES } from '../../src/bybit.js';

// The host with RADAZAV_UPSTREAM pointing at the stand-in.
async function startHostTo(upstream) {
  const dir = mkdtempSync(path.join(tmpdir(), 'zelk-bybit-e2e-'));
  const bin = path.join(dir, 'bin');
  mkdirSync(bin);
  writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\nexit 0\n');
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  mkdirSync(path.join(dir, 'local'));
  const port = await freePort();
  const child = spawn(HOST_BIN, [], {
    env: { PATH: bin, HOME: dir, TMPDIR: dir, LocalAppData: path.join(dir, 'local'), RADAZAV_PORT: String(port), RADAZAV_UPSTREAM: upstream },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const url = `http://127.0.0.1:${port}/`;
  for (const deadline = Date.now() + 15000; ;) {
    try { if ((await fetch(url)).ok) break; } catch { /* not yet */ }
    if (Date.now() > deadline) throw new Error('the host did not start');
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    url,
    async stop() {
      child.kill('SIGTERM');
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

let bybit;
let host;
let browser;
before(async () => {
  bybit = await startBybit();
  host = await startHostTo(bybit.url);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await bybit?.close();
});

test('bybit mode goes live through the relay, and the account card connects with a read-only key', async () => {
  const page = await browser.newPage();
  const problems = await watchProblems(page);
  // A page saved in Bybit EU practice comes back in it, so Kraken is never asked.
  await page.addInitScript(() => {
    if (!localStorage.getItem('radazav.v1')) localStorage.setItem('radazav.v1', JSON.stringify({ source: 'bybit' }));
  });
  await page.goto(host.url);
  await page.waitForSelector('#notRunning', { state: 'detached' });
  await page.waitForSelector('#feedDot[data-state="live"]');
  assert.equal(await textOf(page, '#sourceName'), 'Bybit EU');
  assert.ok(bybit.requests.some((r) => r.path === '/v5/market/tickers'));

  await page.click('[data-go="bybitCard"]');
  const card = page.locator('#bybitCard');
  await card.locator('.bybit-key').fill(KEYS.withdraw.key);
  await card.locator('.bybit-secret').fill(KEYS.withdraw.secret);
  await card.locator('button[type=submit]').click();
  await page.waitForFunction(() => document.querySelector('#bybitCard .card-error')?.textContent);
  assert.equal(await textOf(page, '#bybitCard .card-error'), KEY_MESSAGES.readOnlyWithdraw);
  assert.equal(await textOf(page, '#bybitCard .chip'), 'Not connected');

  await card.locator('.bybit-key').fill(KEYS.readOnly.key);
  await card.locator('.bybit-secret').fill(KEYS.readOnly.secret);
  await card.locator('button[type=submit]').click();
  await page.waitForFunction(() => document.querySelector('#bybitCard .chip')?.textContent === 'Connected, read-only');
  assert.equal(await textOf(page, '#bybitCard .bybit-total'), '$1,600.00');
  assert.equal(await textOf(page, '#bybitCard .bybit-fee'), '0.1%');
  assert.equal(await card.locator('.bybit-key').inputValue(), '');
  // The secret only signs: it never travels.
  assert.ok(bybit.requests.every((r) => !JSON.stringify(r).includes(KEYS.readOnly.secret)));
  await shoot(page, 'bybit-account');
  assert.deepEqual(problems.csp, []);
  assert.deepEqual(problems.console, []);
});
