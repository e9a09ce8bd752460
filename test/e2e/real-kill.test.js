// Real money when something dies mid-order: the browser (its last storage writes lost, as
// Chromium writes storage to disk late), the page, or the host, killed once the order has reached
// the Bybit EU stand-in, against each way the exchange can answer. Each row counts the creates per
// orderLinkId at the stand-in (never more than one) and checks that an order the stand-in filled
// is booked once, or shown to the owner as an order that needs a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createHmac } from 'node:crypto';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { HOST_BIN, freePort, launchBrowser, watchProblems, recordToasts, textOf, NARROW } from './harness.mjs';
import { startBybit, KEYS } from '../fakes/bybit.mjs';

// what the exchange does once the order reached it: name, the stand-in's answer (null: at once, filled)
const EXCHANGE = [
  ['accepts and fills', null],
  ['accepts and hangs', { afterAccept: 'hang' }],
  // Bybit's v5 error page: "10016 Server error", here as an HTTP 500 after filling.
  ['answers 500 with a retCode body', { afterAccept: { status: 500, retCode: 10016, retMsg: 'Server error.' } }],
  // Bybit's v5 error page: "10000 Server Timeout", "170007 Timeout waiting for response from backend server.", "170146 Order creation timeout".
  ['answers 10000', { afterAccept: { retCode: 10000, retMsg: 'Server Timeout' } }],
  ['answers 170007', { afterAccept: { retCode: 170007, retMsg: 'Timeout waiting for response from backend server.' } }],
  ['answers 170146', { afterAccept: { retCode: 170146, retMsg: 'Order creation timeout' } }],
  ['resets', { afterAccept: 'drop' }],
];

let bybit;
let browser;
before(async () => {
  bybit = await startBybit();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await bybit?.close();
});

/** The host on a port and data folder of the test's choosing, so it can be killed and started again on the same ones. */
async function runHost(dir, port) {
  const bin = path.join(dir, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\nexit 0\n');
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  mkdirSync(path.join(dir, 'local'), { recursive: true });
  const env = { PATH: bin, HOME: dir, TMPDIR: dir, LocalAppData: path.join(dir, 'local'), RADAZAV_PORT: String(port), RADAZAV_UPSTREAM: bybit.url };
  const child = spawn(HOST_BIN, [], { env, stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const url = `http://127.0.0.1:${port}/`;
  for (let i = 0; ; i++) {
    if (child.exitCode !== null) throw new Error('The host ended at start.');
    try {
      if ((await fetch(url)).ok) break;
    } catch { /* not listening yet */ }
    if (i > 300) throw new Error(`The host didn't serve ${url}.`);
    await new Promise((r) => setTimeout(r, 50));
  }
  // The address the host gives its own windows: this run's token in the fragment.
  const secret = readFileSync(path.join(dir, 'local', 'RadaZav', 'run-secret'), 'utf8');
  return {
    url: `${url}#run=${createHmac('sha256', secret).update('page').digest('hex')}`,
    async kill(signal = 'SIGKILL') {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      await exited;
    },
  };
}

async function openPage(context, url) {
  const page = await context.newPage();
  const problems = await watchProblems(page);
  page.on('dialog', (d) => { d.accept().catch(() => {}); });
  await page.goto(url);
  await page.waitForSelector('#notRunning', { state: 'detached' });
  await page.waitForSelector('#feedDot[data-state="live"]', { timeout: 60000 });
  return { page, problems };
}

async function switchOn(page) {
  await page.click('.tabs [data-tab="home"]');
  await page.click('[data-go="realCard"]');
  await page.fill('#realCard .real-key', KEYS.trade.key);
  await page.fill('#realCard .real-secret', KEYS.trade.secret);
  await page.click('#realCard .real-check');
  await page.waitForFunction(() => document.querySelector('#realCard .card-head .chip')?.textContent === 'Key checked', null, { timeout: 60000 });
  await page.click('.tabs [data-tab="rules"]');
  await page.fill('#realCard .real-word', 'REAL');
  await page.waitForFunction(() => !document.querySelector('#realCard .real-switch').disabled);
  await page.click('#realCard .real-switch');
  await page.waitForFunction(() => !document.getElementById('realStrip').hidden, null, { timeout: 60000 });
}

async function buyBtc(page, dollars) {
  await page.click('.tabs [data-tab="coins"]');
  const row = page.locator('#coinList > *', { hasText: 'BTC' }).first();
  await row.locator('button:has-text("Buy")').click();
  await page.waitForFunction(() => document.getElementById('buySheet').open);
  await page.fill('#buySheet input', String(dollars));
  await page.waitForFunction(() => !document.getElementById('buyConfirm').disabled);
  await page.click('#buyConfirm');
}

const record = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('radazav.v1') || '{}'));

/**
 * A browser that dies at once loses its last writes, and the record copy it was sending the host with
 * them: the host's copy is left as old as what the browser kept.
 */
function copyLostToo(dir, saved) {
  writeFileSync(path.join(dir, 'local', 'RadaZav', 'records.json'), saved, { mode: 0o600 });
}

/**
 * The browser died and took the host's copy of its record with it. A save the dead browser sent
 * may still be on its way into the host, so the host is stopped before the copy is set back and
 * started again on the same folder and port: its journal is all that is left.
 */
async function loseCopy(host, dir, port, saved) {
  await host.kill('SIGTERM');
  copyLostToo(dir, saved);
  return runHost(dir, port);
}

// The dollars each row buys tell its order apart at the stand-in: $10 + i is sent as (9 + i).xx.
const dollarsOf = (i) => 10 + i;
const ofRow = (i) => (req) => Math.floor(Number(JSON.parse(req.body).qty)) === dollarsOf(i) - 1;

/** Resolves with the create's body once the row's order reaches the stand-in. */
function arrival(i) {
  return new Promise((resolve) => { arrivals.set(i, resolve); });
}
/** @type {Map<number, (body: any) => void>} */
const arrivals = new Map();
function listenForCreates() {
  bybit.onRequest('/v5/order/create', (req) => {
    for (const [i, resolve] of arrivals) {
      if (ofRow(i)(req)) { arrivals.delete(i); resolve(JSON.parse(req.body)); }
    }
  });
}

/**
 * Waits until the saved record books the order once, or shows it as one that needs a look; returns which.
 * @param {import('playwright-core').Page} page @param {string} link
 */
async function outcome(page, link) {
  const handle = await page.waitForFunction((id) => {
    const r = JSON.parse(localStorage.getItem('radazav.v1') || '{}');
    const links = [...Object.values(r.realAccount?.positions ?? {}), ...(r.realAccount?.trades ?? [])].flatMap((x) => x.links ?? []);
    if (links.includes(id)) return 'booked';
    // Shown: left for the owner in the pause box once the look-up gave up, not while it runs.
    const unsure = (r.realOrders ?? []).some((o) => o.linkId === id && o.state === 'unknown');
    const paused = /^Paused: /.test(document.querySelector('#realCard .real-pause-line')?.textContent ?? '');
    return unsure && paused ? 'shown' : false;
  }, link, { timeout: 90000, polling: 250 });
  return handle.jsonValue();
}

/** What the row leaves behind, checked against the stand-in. */
async function check(page, name, sent) {
  const link = sent.orderLinkId;
  const got = await outcome(page, link);
  const saved = await record(page);
  const positions = Object.values(saved.realAccount?.positions ?? {});
  const standIn = bybit.orders.get(link);
  if (standIn?.orderStatus === 'Filled') {
    if (got === 'booked') {
      const holding = positions.filter((p) => p.links.includes(link));
      assert.equal(holding.length, 1, `${name}: booked once`);
      // One fill's dollars, not two.
      assert.ok(Math.abs(holding[0].spend - Number(sent.qty)) < 0.01, `${name}: spend ${holding[0].spend} for ${sent.qty}`);
    }
  } else {
    assert.notEqual(got, 'booked', `${name}: nothing to book`);
  }
  return got;
}

function createsNeverTwice() {
  for (const [link, count] of bybit.createsByLink()) assert.ok(count <= 1, `${link} was created ${count} times`);
}

/**
 * One row per way the exchange answers, all at once, each with a host and a browser context of its
 * own (one owner's data folder, storage and books), killed as `kind` says once its order has
 * reached the stand-in.
 */
async function table(kind) {
  listenForCreates();
  const hosts = [];
  try {
    const rows = await Promise.all(EXCHANGE.map(async ([name, plan], i) => {
      const dir = mkdtempSync(path.join(tmpdir(), `zelk-kill-${kind}-`));
      const port = await freePort();
      const host = { dir, port, run: await runHost(dir, port) };
      hosts.push(host);
      if (plan) bybit.failWhen('/v5/order/create', ofRow(i), plan);
      const context = await browser.newContext({ viewport: NARROW });
      await context.addInitScript(() => {
        if (!localStorage.getItem('radazav.v1')) localStorage.setItem('radazav.v1', JSON.stringify({ source: 'bybit' }));
      });
      const { page } = await openPage(context, host.run.url);
      await switchOn(page);
      // What the browser has written by the time the order leaves; a dying browser may keep no more.
      const beforeOrder = JSON.stringify(await record(page));
      const reached = arrival(i);
      await buyBtc(page, dollarsOf(i));
      return { name, host, page, context, sent: await reached, beforeOrder };
    }));
    const results = await Promise.all(rows.map(async (row) => {
      let { context } = row;
      if (kind.startsWith('browser')) {
        await context.close();
        if (kind === 'browser') row.host.run = await loseCopy(row.host.run, row.host.dir, row.host.port, row.beforeOrder);
        context = await browser.newContext({ viewport: NARROW });
        await context.addInitScript((saved) => {
          if (!sessionStorage.getItem('seeded')) {
            sessionStorage.setItem('seeded', '1');
            localStorage.setItem('radazav.v1', saved);
          }
        }, row.beforeOrder);
      } else if (kind === 'page') {
        await row.page.close();
      } else {
        await row.host.run.kill();
        row.host.run = await runHost(row.host.dir, row.host.port);
        await row.page.close();
      }
      const { page, problems } = await openPage(context, row.host.run.url);
      if (kind === 'browser') {
        // Neither the record nor its copy knows the order: the host's journal does, and the banner says so.
        await page.waitForFunction(() => /lost track of/.test(document.getElementById('bannerText')?.textContent ?? ''), null, { timeout: 30000 });
      }
      await switchOn(page);
      const got = await check(page, `${kind} × ${row.name}`, row.sent);
      assert.deepEqual(problems.csp, [], row.name);
      await context.close();
      return [row.name, got];
    }));
    createsNeverTwice();
    return results;
  } finally {
    bybit.onRequest('/v5/order/create', null);
    for (const host of hosts) {
      await host.run.kill('SIGTERM');
      rmSync(host.dir, { recursive: true, force: true });
    }
  }
}

// 'browser, its copy kept': the host's record copy arrived before the browser died, and brings the order back.
for (const kind of ['browser', 'browser, its copy kept', 'page', 'host']) {
  test(`killed: the ${kind}, at every way the exchange answers; never created twice, every filled order booked once or shown`, async () => {
    const results = await table(kind);
    // Every row's order reached the stand-in and was filled there, so every row must be booked.
    assert.deepEqual(results.map(([name, got]) => [name, got]), EXCHANGE.map(([name]) => [name, 'booked']));
  });
}

test('the banner line for a lost order reads as the owner sees it', async () => {
  // Kept apart from the table: one lost order, its words, and that real money then takes it up.
  const dir = mkdtempSync(path.join(tmpdir(), 'zelk-kill-words-'));
  const port = await freePort();
  let host = await runHost(dir, port);
  listenForCreates();
  try {
    const context = await browser.newContext({ viewport: NARROW });
    await context.addInitScript(() => {
      if (!localStorage.getItem('radazav.v1')) localStorage.setItem('radazav.v1', JSON.stringify({ source: 'bybit' }));
    });
    const { page } = await openPage(context, host.url);
    await switchOn(page);
    const beforeOrder = JSON.stringify(await record(page));
    const reached = arrival(7);
    await buyBtc(page, dollarsOf(7));
    const sent = await reached;
    await context.close();
    host = await loseCopy(host, dir, port, beforeOrder);
    const again = await browser.newContext({ viewport: NARROW });
    await again.addInitScript((saved) => {
      if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); localStorage.setItem('radazav.v1', saved); }
    }, beforeOrder);
    const next = await again.newPage();
    await recordToasts(next);
    const problems = await watchProblems(next);
    await next.goto(host.url);
    await next.waitForSelector('#feedDot[data-state="live"]', { timeout: 60000 });
    await next.waitForFunction(() => /lost track of/.test(document.getElementById('bannerText')?.textContent ?? ''));
    assert.match(await textOf(next, '#bannerText'),
      /Zelk Bot found 1 order it sent to Bybit EU and then lost track of\. Switch real money on in Settings, and it looks it up and books what went through\./);
    await switchOn(next);
    await next.waitForFunction(() => window.__toasts.includes('Real money is on. Tick the coins the bot may buy, then press “Start with real money”. Zelk Bot found an order it had lost track of: Buy BTC for $16.98. It is looking it up on Bybit EU.'));
    assert.equal(await check(next, 'words', sent), 'booked');
    assert.deepEqual(problems.console, []);
    await again.close();
    createsNeverTwice();
  } finally {
    bybit.onRequest('/v5/order/create', null);
    await host.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a sale whose retry was filled, then the browser died unsaved: both link IDs are looked up, the sale booked once', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zelk-kill-sale-'));
  const port = await freePort();
  let host = await runHost(dir, port);
  listenForCreates();
  try {
    const context = await browser.newContext({ viewport: NARROW });
    await context.addInitScript(() => {
      if (!localStorage.getItem('radazav.v1')) localStorage.setItem('radazav.v1', JSON.stringify({ source: 'bybit' }));
    });
    const { page } = await openPage(context, host.url);
    await switchOn(page);
    const bought = arrival(8);
    await buyBtc(page, dollarsOf(8));
    const buy = await bought;
    await outcome(page, buy.orderLinkId);
    const held = Object.values((await record(page)).realAccount.positions)[0];
    // Fewer coins on Bybit EU than the trade holds: the sale is refused, then retried with what is there.
    bybit.market.balances.BTC = held.qty * 0.995;
    const isSale = (req) => JSON.parse(req.body).side === 'Sell';
    bybit.failWhen('/v5/order/create', (req) => isSale(req) && !JSON.parse(req.body).orderLinkId.endsWith('r'), { retCode: 170131, retMsg: 'Insufficient balance.' });
    bybit.failWhen('/v5/order/create', (req) => isSale(req) && JSON.parse(req.body).orderLinkId.endsWith('r'), { afterAccept: { status: 500, retCode: 10016, retMsg: 'Server error.' } });
    let retried;
    const retry = new Promise((resolve) => { retried = resolve; });
    bybit.onRequest('/v5/order/create', (req) => { if (isSale(req) && JSON.parse(req.body).orderLinkId.endsWith('r')) retried(JSON.parse(req.body)); });
    const beforeSale = JSON.stringify(await record(page));
    await page.click('.tabs [data-tab="home"]');
    await page.click('#posList [data-sell]');
    await page.waitForFunction(() => document.getElementById('confirmSheet').open);
    await page.click('#confirmYes');
    const sale = await retry;
    assert.equal(bybit.orders.get(sale.orderLinkId).orderStatus, 'Filled');
    await context.close();
    host = await loseCopy(host, dir, port, beforeSale);

    const again = await browser.newContext({ viewport: NARROW });
    await again.addInitScript((saved) => {
      if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); localStorage.setItem('radazav.v1', saved); }
    }, beforeSale);
    const { page: next, problems } = await openPage(again, host.url);
    await next.waitForFunction(() => /found 2 orders it sent to Bybit EU/.test(document.getElementById('bannerText')?.textContent ?? ''));
    await switchOn(next);
    await next.waitForFunction((link) => (JSON.parse(localStorage.getItem('radazav.v1')).realAccount.trades ?? []).some((t) => t.links.includes(link)),
      sale.orderLinkId, { timeout: 90000, polling: 250 });
    const saved = await record(next);
    assert.deepEqual(saved.realAccount.positions, {});
    assert.deepEqual(saved.realAccount.trades.map((t) => t.links), [[buy.orderLinkId, sale.orderLinkId]]);
    const creates = bybit.createsByLink();
    assert.equal(creates.get(sale.orderLinkId), 1);
    assert.equal(creates.get(sale.orderLinkId.slice(0, -1)), 1);
    createsNeverTwice();
    // The refused first try is settled quietly once Bybit EU is found to hold nothing under it.
    await next.waitForFunction((link) => JSON.parse(localStorage.getItem('radazav.v1')).realAccount.settledLinks.includes(link),
      sale.orderLinkId.slice(0, -1), { timeout: 60000, polling: 250 });
    assert.deepEqual(problems.csp, []);
    await again.close();
  } finally {
    bybit.onRequest('/v5/order/create', null);
    await host.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
  }
});
