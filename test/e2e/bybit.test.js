// The page in Bybit EU practice mode under the real host, whose relay goes to the Bybit EU stand-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, launchBrowser, watchProblems, shoot, textOf } from './harness.mjs';
import { startBybit, KEYS } from '../fakes/bybit.mjs';
import { KEY_MESSAGES } from '../../src/bybit.js';

let bybit;
let host;
let browser;
before(async () => {
  bybit = await startBybit();
  host = await startHost({ env: { RADAZAV_UPSTREAM: bybit.url } });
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
  await page.goto(host.appUrl);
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
