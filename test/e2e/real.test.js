// Real money on Bybit EU end to end: the real host's relay to the Bybit EU stand-in, a trading key
// checked, real money switched on, an own buy sent exactly once and booked from its fill, a sale,
// back to practice; a refused order pauses; a reload in the middle of an order comes back in
// practice, and the saved order is looked up, never sent again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, launchBrowser, watchProblems, recordToasts, shoot, textOf, NARROW } from './harness.mjs';
import { startBybit, KEYS } from '../fakes/bybit.mjs';
import { ORDER_MESSAGES } from '../../src/bybit.js';

let bybit;
let host;
let browser;
let context;
before(async () => {
  bybit = await startBybit();
  host = await startHost({ env: { RADAZAV_UPSTREAM: bybit.url } });
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: NARROW });
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await bybit?.close();
});

const creates = () => bybit.requests.filter((r) => r.path === '/v5/order/create');
const toastSeen = (page, start) => page.waitForFunction((s) => window.__toasts.some((t) => t.startsWith(s)), start, { timeout: 30000 });

async function openPage() {
  const page = await context.newPage();
  const problems = await watchProblems(page);
  await recordToasts(page);
  // Real trades open at a reload ask the browser to confirm leaving; the test leaves.
  page.on('dialog', (d) => { d.accept().catch(() => {}); });
  // Bybit EU practice, so Kraken is never asked.
  await page.addInitScript(() => {
    if (!localStorage.getItem('radazav.v1')) localStorage.setItem('radazav.v1', JSON.stringify({ source: 'bybit' }));
  });
  await page.goto(host.appUrl);
  await page.waitForSelector('#notRunning', { state: 'detached' });
  await page.waitForSelector('#feedDot[data-state="live"]');
  return { page, problems };
}

const chip = (page) => textOf(page, '#realCard .card-head .chip');

async function checkKey(page) {
  await page.click('.tabs [data-tab="home"]');
  await page.click('[data-go="realCard"]');
  await page.fill('#realCard .real-key', KEYS.trade.key);
  await page.fill('#realCard .real-secret', KEYS.trade.secret);
  await page.click('#realCard .real-check');
  await page.waitForFunction(() => document.querySelector('#realCard .card-head .chip')?.textContent === 'Key checked');
}

async function switchOn(page) {
  await page.click('.tabs [data-tab="rules"]');
  await page.fill('#realCard .real-word', 'real ');
  await page.waitForFunction(() => !document.querySelector('#realCard .real-switch').disabled);
  await page.click('#realCard .real-switch');
  await page.waitForFunction(() => !document.getElementById('realStrip').hidden);
  await page.waitForFunction(() => document.getElementById('feedDot').dataset.state === 'live');
  assert.equal(await chip(page), 'On');
}

/** Buys BTC for $10 through the buy box of the Coins list. */
async function buyBtc(page) {
  await page.click('.tabs [data-tab="coins"]');
  const row = page.locator('#coinList > *', { hasText: 'BTC' }).first();
  await row.locator('button:has-text("Buy")').click();
  await page.waitForFunction(() => document.getElementById('buySheet').open);
  assert.equal(await textOf(page, '#buySheet h2'), 'Buy BTC with real money');
  await page.fill('#buySheet input', '10');
  await page.waitForFunction(() => !document.getElementById('buyConfirm').disabled);
  await page.click('#buyConfirm');
}

test('a key is checked, real money goes on, an own buy reaches Bybit EU once and is booked, then sold, then back to practice', async () => {
  const { page, problems } = await openPage();
  await page.click('[data-go="realCard"]');
  assert.equal(await textOf(page, '#realCard .real-blocker'), 'Check your key first.');
  await checkKey(page);
  assert.equal(await textOf(page, '#realCard .real-usdc'), '$1,000.00');
  assert.equal(await textOf(page, '#realCard .real-fee'), '0.1%');
  assert.equal(await page.locator('#realCard .real-key').inputValue(), '');
  assert.equal(await textOf(page, '#realCard .real-blocker'), 'Type REAL in the box to switch it on.');
  await shoot(page, 'real-key-checked');

  await switchOn(page);
  await toastSeen(page, 'Real money is on.');
  assert.equal(await textOf(page, '#realStrip .real-line'), 'The bot is off. Nothing is bought until you press Start.');
  assert.equal(await page.locator('#realStrip .real-stop').isVisible(), false);

  await buyBtc(page);
  await toastSeen(page, 'Bought BTC for $');
  assert.equal(creates().length, 1);
  const sent = JSON.parse(creates()[0].body);
  assert.deepEqual(Object.keys(sent), ['category', 'symbol', 'side', 'orderType', 'qty', 'marketUnit', 'orderLinkId']);
  assert.deepEqual({ symbol: sent.symbol, side: sent.side, marketUnit: sent.marketUnit }, { symbol: 'BTCUSDC', side: 'Buy', marketUnit: 'quoteCoin' });
  // Dollars, whole cents, no more than was asked for.
  assert.match(sent.qty, /^\d+(\.\d{1,2})?$/);
  assert.ok(Number(sent.qty) > 9 && Number(sent.qty) <= 10, sent.qty);
  assert.equal(bybit.orders.get(sent.orderLinkId).orderStatus, 'Filled');
  // The secret only signs: it never travels.
  assert.ok(bybit.requests.every((r) => !JSON.stringify(r).includes(KEYS.trade.secret)));

  await page.click('.tabs [data-tab="rules"]');
  await page.waitForFunction(() => /Bought BTC at/.test(document.querySelector('#realCard .real-log-list')?.textContent ?? ''));
  assert.match(await textOf(page, '#realCard .real-on-line'), /Open real trades: 1\.$/);
  // With a trade open real money stays on.
  await page.click('#realCard .real-back');
  await toastSeen(page, 'Sell or stop tracking your open real trades first.');
  assert.equal(await page.locator('#realStrip').isVisible(), true);
  await shoot(page, 'real-on');

  await page.click('.tabs [data-tab="home"]');
  await page.click('#posList [data-sell]');
  await page.waitForFunction(() => document.getElementById('confirmSheet').open);
  await page.click('#confirmYes');
  await toastSeen(page, 'Sold BTC, sold by you');
  assert.equal(creates().length, 2);
  assert.equal(JSON.parse(creates()[1].body).side, 'Sell');

  await page.click('.tabs [data-tab="rules"]');
  await page.click('#realCard .real-back');
  await page.waitForFunction(() => document.getElementById('realStrip').hidden);
  await page.waitForSelector('#feedDot[data-state="live"]');
  assert.equal(await textOf(page, '#sourceName'), 'Bybit EU');
  assert.equal(await chip(page), 'Key checked');
  assert.deepEqual(problems.csp, []);
  assert.deepEqual(problems.console, []);
  await page.close();
});

test('an order Bybit EU refuses for the key pauses real trading; Clear pause leaves the bot off', async () => {
  const { page, problems } = await openPage();
  await checkKey(page);
  await switchOn(page);
  const before = creates().length;
  bybit.failNext('/v5/order/create', { retCode: 10005, retMsg: 'Permission denied' });
  await buyBtc(page);
  await toastSeen(page, `Real trading is paused. ${ORDER_MESSAGES[10005]}`);
  assert.equal(creates().length, before + 1);
  await page.waitForFunction(() => /^Paused\. /.test(document.querySelector('#realStrip .real-line').textContent));
  await page.click('.tabs [data-tab="rules"]');
  assert.equal(await textOf(page, '#realCard .real-pause-line'), `Paused: ${ORDER_MESSAGES[10005]}`);
  await page.click('#realCard .real-clear-pause');
  await toastSeen(page, 'Pause cleared. The bot is still off.');
  await page.waitForFunction(() => document.querySelector('#realCard .real-pause').hidden);
  assert.equal(await textOf(page, '#realStrip .real-line'), 'The bot is off. Nothing is bought until you press Start.');
  assert.equal(creates().length, before + 1, 'nothing sent again');
  assert.deepEqual(problems.csp, []);
  assert.deepEqual(problems.console, []);
  await page.close();
});

test('a reload while an order is under way comes back in practice; switched on again, the order is looked up and booked, never sent twice', async () => {
  const { page, problems } = await openPage();
  await checkKey(page);
  await switchOn(page);
  const before = creates().length;
  // Bybit EU carries the order out, then its answer never comes.
  bybit.failNext('/v5/order/create', { afterAccept: 'hang' });
  await buyBtc(page);
  await waitFor(() => creates().length === before + 1, 'the order reaches Bybit EU');
  const linkId = JSON.parse(creates().at(-1).body).orderLinkId;
  assert.equal(bybit.orders.get(linkId).orderStatus, 'Filled');
  // Saved before the request left, so the reload finds it.
  await page.waitForFunction((id) => JSON.parse(localStorage.getItem('radazav.v1')).realOrders?.some((o) => o.id === id || o.linkId === id), linkId);

  await page.reload();
  await page.waitForSelector('#notRunning', { state: 'detached' });
  await page.waitForSelector('#feedDot[data-state="live"]');
  assert.equal(await textOf(page, '#sourceName'), 'Bybit EU');
  assert.equal(await page.locator('#realStrip').isVisible(), false);
  await page.click('[data-go="realCard"]');
  assert.equal(await chip(page), 'Off, trades open');

  await checkKey(page);
  await switchOn(page);
  await toastSeen(page, 'Bought BTC for $');
  assert.equal(creates().filter((r) => JSON.parse(r.body).orderLinkId === linkId).length, 1, 'sent once');
  assert.equal(creates().length, before + 1);
  await page.waitForFunction(() => document.querySelector('#realStrip .real-line').textContent === 'The bot is off. Nothing is bought until you press Start.');
  assert.deepEqual(problems.csp, []);
  assert.deepEqual(problems.console, []);
  await page.close();
});

async function waitFor(check, what, ms = 20000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
