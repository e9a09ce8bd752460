// The screens under the real host with the Bybit EU stand-in: the header's money note, and the
// Coins tab once real money is on. Every tab is shot at 390 and 1,440 px, in practice and with
// real money, for a look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, launchBrowser, watchProblems, recordToasts, shoot, textOf } from './harness.mjs';
import { startBybit, KEYS } from '../fakes/bybit.mjs';

const PHONE = Object.freeze({ width: 390, height: 844 });
const DESK = Object.freeze({ width: 1440, height: 900 });
const TABS = ['home', 'scanner', 'coins', 'history', 'rules'];

let bybit;
let host;
let browser;
let context;
before(async () => {
  bybit = await startBybit();
  host = await startHost({ env: { RADAZAV_UPSTREAM: bybit.url } });
  browser = await launchBrowser();
  // Reduced motion: the glass jumps, so each shot shows it where it rests.
  context = await browser.newContext({ viewport: PHONE, reducedMotion: 'reduce' });
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await bybit?.close();
});

async function openPage() {
  const page = await context.newPage();
  const problems = await watchProblems(page);
  await recordToasts(page);
  page.on('dialog', (d) => { d.accept().catch(() => {}); });
  // Bybit EU practice, so Kraken is never asked.
  await page.addInitScript(() => {
    if (!localStorage.getItem('radazav.v1')) localStorage.setItem('radazav.v1', JSON.stringify({ source: 'bybit' }));
  });
  await page.goto(host.appUrl);
  await page.waitForSelector('#notRunning', { state: 'detached' });
  await page.waitForSelector('#feedDot[data-state="live"]', { state: 'attached' });
  return { page, problems };
}

/** Every tab at both widths; on a wide screen Home shows beside the others. */
async function shootTabs(page, label) {
  for (const [width, viewport] of [[390, PHONE], [1440, DESK]]) {
    await page.setViewportSize(viewport);
    for (const tab of TABS) {
      if (width === 1440 && tab === 'home') continue;
      await page.evaluate((t) => document.querySelector(`.tabs [data-tab="${t}"]`).click(), tab);
      await page.waitForFunction((t) => !document.getElementById('tab-' + t).hidden, tab);
      // The glass sits on the chosen tab within a frame, whichever tab the layout hides.
      await page.waitForFunction(() => {
        const bar = document.querySelector('.tabs');
        const pill = bar.querySelector('.glass-pill');
        const chosen = bar.querySelector('[aria-selected="true"]');
        const x = Number(/translate\(([-\d.]+)px/.exec(pill?.style.transform ?? '')?.[1]);
        return bar.classList.contains('glass-on') && Math.abs(x - chosen.offsetLeft) < 1 && Math.abs(parseFloat(pill.style.width) - chosen.offsetWidth) < 1;
      }, null, { timeout: 5000 });
      await shoot(page, `${label}-${tab}-${width}`);
    }
  }
  await page.setViewportSize(PHONE);
}

test('the money note’s “REAL money, your choice.” is highlighted and on one line at 1,100 and 1,920 px', async () => {
  const { page } = await openPage();
  for (const width of [1100, 1920]) {
    await page.setViewportSize({ width, height: 900 });
    const note = await page.evaluate(() => {
      const el = document.getElementById('moneyNote');
      const span = el.querySelector('span');
      return {
        text: el.textContent,
        span: span?.textContent,
        lines: span?.getClientRects().length,
        spanColor: span && getComputedStyle(span).color,
        noteColor: getComputedStyle(el).color,
        weight: span && getComputedStyle(span).fontWeight,
        transform: span && getComputedStyle(span).textTransform,
      };
    });
    assert.equal(note.text, 'Practice money now. REAL money, your choice.');
    assert.equal(note.span, 'REAL money, your choice.');
    assert.equal(note.lines, 1, `${width} px: the words break over ${note.lines} lines`);
    assert.notEqual(note.spanColor, note.noteColor, 'highlighted');
    assert.ok(Number(note.weight) >= 700);
    assert.equal(note.transform, 'none', 'shown as written');
  }
  await page.setViewportSize(PHONE);
  await shootTabs(page, 'practice');
  await page.close();
});

test('with real money on, the Coins tab hides “Tick all” and its header says what Buy spends', async () => {
  const { page, problems } = await openPage();
  await page.click('.tabs [data-tab="coins"]');
  await page.waitForFunction(() => document.querySelectorAll('#coinList .coin-row').length > 0);
  assert.equal(await page.locator('#pickAll').isVisible(), true);

  await page.click('.tabs [data-tab="home"]');
  await page.click('[data-go="realCard"]');
  await page.fill('#realCard .real-key', KEYS.trade.key);
  await page.fill('#realCard .real-secret', KEYS.trade.secret);
  await page.click('#realCard .real-check');
  await page.waitForFunction(() => document.querySelector('#realCard .card-head .chip')?.textContent === 'Key checked');
  await page.fill('#realCard .real-word', 'REAL');
  await page.waitForFunction(() => !document.querySelector('#realCard .real-switch').disabled);
  await page.click('#realCard .real-switch');
  await page.waitForFunction(() => !document.getElementById('realStrip').hidden);
  await page.waitForSelector('#feedDot[data-state="live"]', { state: 'attached' });

  await page.click('.tabs [data-tab="coins"]');
  await page.waitForFunction(() => document.querySelectorAll('#coinList .coin-row').length > 0);
  assert.equal(await page.locator('#pickAll').isVisible(), false);
  assert.equal(await page.locator('#pickTop').isVisible(), true);
  assert.equal(await page.locator('#pickNone').isVisible(), true);
  assert.equal(await textOf(page, '#tab-coins .coin-head'),
    'Tick what the bot may buy. Tap a coin’s letter to see its chart, or press Buy to buy it with real money from your Bybit EU account.');
  assert.equal(await textOf(page, '#moneyNote'), 'REAL money on Bybit EU. Orders are real.');
  await shootTabs(page, 'real');

  // Back to practice: everything comes back.
  await page.click('.tabs [data-tab="rules"]');
  await page.click('#realCard .real-back');
  await page.waitForFunction(() => document.getElementById('realStrip').hidden);
  await page.click('.tabs [data-tab="coins"]');
  await page.waitForFunction(() => !document.getElementById('pickAll').hidden);
  assert.equal(await textOf(page, '#tab-coins .coin-head'), 'Tick what the bot may buy. Tap a coin’s letter to see its chart, or press Buy to buy it with practice money.');
  assert.deepEqual(problems.csp, []);
  assert.deepEqual(problems.console, []);
  await page.close();
});
