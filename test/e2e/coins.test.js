// The coin views in the real page: the Coins list, a coin's chart, and a practice buy of the
// owner's own that becomes an open trade on Home and is sold from there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStack, textOf, recordToasts, shoot } from './harness.mjs';

let stack;
before(async () => { stack = await startStack(); });
after(async () => { await stack?.close(); });

const half = 0.0005;
const quote = (mid) => ({ bid: mid * (1 - half), ask: mid * (1 + half) });

test('Coins lists the pairs; a coin opens its chart; Buy buys practice money and Home sells it', async () => {
  const { page, problems } = await stack.open({ before: recordToasts });
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Kraken');
  stack.kraken.sendTicker('BTC/USD', quote(60000));
  stack.kraken.sendTicker('ETH/USD', quote(3000));
  await page.click('.tabs [data-tab="coins"]');
  await page.waitForFunction(() => /BTC/.test(document.getElementById('coinList').textContent));

  // The search puts the exact coin first.
  await page.fill('#coinSearch', 'eth');
  await page.waitForFunction(() => /^E/.test(document.getElementById('coinList').textContent.trim()));
  await page.fill('#coinSearch', '');

  await page.locator('#coinList button:has-text("Buy")').first().click();
  await page.waitForFunction(() => document.getElementById('buySheet').open);
  const coin = (await textOf(page, '#buySheet h2')).match(/^Buy ([A-Z]+) with practice money$/)?.[1];
  assert.ok(coin, await textOf(page, '#buySheet h2'));
  await page.fill('#buySheet input', '25');
  await page.click('#buyConfirm');
  await page.waitForFunction(() => !document.getElementById('buySheet').open);
  await page.waitForFunction((c) => window.__toasts.some((t) => t.startsWith(`Bought ${c} for $25.00`)), coin);

  await page.click('.tabs [data-tab="home"]');
  await page.waitForFunction((c) => document.querySelector('#posList .pos-coin')?.textContent === c, coin);
  // The open trade's coin opens its chart.
  await page.locator('#posList [data-look]').first().click();
  await page.waitForFunction(() => document.getElementById('coinSheet').open);
  await shoot(page, 'coin-screen');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('coinSheet').open);

  await page.click('#posList [data-sell]');
  await page.waitForFunction((c) => window.__toasts.some((t) => t.startsWith(`Sold ${c}, sold by you`)), coin);
  assert.deepEqual(problems.csp, []);
  assert.deepEqual(problems.console, []);
  await page.close();
});
