// The screens as a new owner meets them, on the built page opened as a file with Kraken played by
// the fake: the Market's empty cards, a coin's name that opens its chart, a toast that keeps off
// the coin screen's Sell now, history rows across midnight, a refused start that goes to the field
// that blocks, leaving a demo that traded, the no-host blocker, and badge contrast in both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import { startStack, PAGE_FILE, recordToasts, textOf, shoot } from './harness.mjs';

const PHONE = Object.freeze({ width: 390, height: 844 });
const DESK = Object.freeze({ width: 1440, height: 900 });
const MIN = 60000;
const half = 0.0005;
const quote = (mid) => ({ bid: mid * (1 - half), ask: mid * (1 + half) });
const fileUrl = pathToFileURL(PAGE_FILE).href;
// Opened as a file, the page's icon has no server to come from; anything else is a fault.
const pageErrors = (problems) => problems.console.filter((m) => !m.includes('net::ERR_FILE_NOT_FOUND'));

let stack;
before(async () => { stack = await startStack({ host: false }); });
after(async () => { await stack?.close(); });

/** A tab on the file page, the saved record given (once per tab), toasts recorded. */
async function open({ viewport = PHONE, record = null, noPrices = false } = {}) {
  const { page, problems } = await stack.open({
    url: fileUrl,
    viewport,
    before: async (p) => {
      await recordToasts(p);
      // A socket that never answers: the page waits for prices for as long as the test looks.
      if (noPrices) await p.routeWebSocket(/./, () => {});
      if (record) {
        await p.addInitScript((rec) => {
          if (!sessionStorage.getItem('seeded')) {
            localStorage.setItem('radazav.v1', JSON.stringify(rec));
            sessionStorage.setItem('seeded', '1');
          }
        }, record);
      }
    },
  });
  if (!noPrices) await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Kraken');
  return { page, problems };
}

const prices = () => {
  stack.kraken.sendTicker('BTC/USD', quote(60000));
  stack.kraken.sendTicker('ETH/USD', quote(3000));
};

/** A practice account that adds up, with the closed trades and safety state given. */
function account(trades, extra = {}) {
  const realized = trades.reduce((s, t) => s + t.pnl, 0);
  return {
    startBalance: 100, cash: 100 + realized, realized, feesPaid: 0.4 * trades.length, positions: {}, trades, cooldownUntil: {},
    wins: trades.filter((t) => t.pnl > 0).length, losses: trades.filter((t) => !(t.pnl > 0)).length, lossLimitHit: false,
    nextId: trades.length + 1, day: null, dayStartEquity: null, dayHalt: null, dayHaltPct: null, pausedUntil: 0, streakFrom: 0, ...extra,
  };
}
const sale = (id, closedAt, pnl) => ({
  id, symbol: 'BTC/USD', reason: pnl > 0 ? 'take_profit' : 'stop_loss', openedAt: closedAt - 10 * MIN, closedAt,
  entryPrice: 60000, exitPrice: 60000 * (1 + pnl / 25), spend: 25, pnl, pnlPct: (pnl / 25) * 100, fees: 0.4,
});

test('Market: before prices the strongest moves wait as the other cards do, with no column head', async () => {
  const { page } = await open({ noPrices: true });
  await page.click('.tabs [data-tab="scanner"]');
  const cards = () => page.evaluate(() => ({
    live: document.querySelector('#liveCard .live-empty')?.textContent,
    movers: document.querySelector('.mover-empty')?.textContent,
    moversHidden: document.querySelector('.mover-empty')?.hidden,
    columnHidden: document.querySelector('.mover-column')?.hidden,
  }));
  assert.deepEqual(await cards(), { live: 'Waiting for prices.', movers: 'Waiting for prices.', moversHidden: false, columnHidden: true });
  await shoot(page, 'screens-market-empty-390');
  await page.close();
});

test('Coins: a coin’s name opens its chart, and the toast keeps off the coin screen’s Sell now', async () => {
  const { page, problems } = await open();
  prices();
  await page.click('.tabs [data-tab="coins"]');
  await page.waitForFunction(() => /BTC/.test(document.getElementById('coinList').textContent));
  assert.equal(await textOf(page, '#tab-coins .coin-head'), 'Tick what the bot may buy. Tap a coin’s letter to see its chart, or press Buy to buy it with practice money.');
  assert.equal(await page.locator('#pickAll').isVisible(), true);
  const row = page.locator('#coinList [data-coin="BTC/USD"]');
  await row.locator('.coin-buy').click();
  await page.waitForFunction(() => document.getElementById('buySheet').open);
  await page.fill('#buySheet input', '25');
  await page.click('#buyConfirm');
  await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith('Bought BTC for $25.00')));

  // The name, not only the badge, opens the coin screen.
  await row.locator('.coin-sym').click();
  await page.waitForFunction(() => document.getElementById('coinSheet').open);
  const sell = page.locator('#coinSheet .coin-sell');
  await sell.waitFor({ state: 'visible' });
  const button = await sell.boundingBox();
  await sell.click();
  await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith('Sold BTC, sold by you')));
  const toast = await page.locator('#toast').boundingBox();
  const apart = toast.y + toast.height <= button.y || button.y + button.height <= toast.y;
  assert.ok(apart, `toast ${JSON.stringify(toast)} over Sell now ${JSON.stringify(button)}`);
  await shoot(page, 'screens-coin-toast-390');
  assert.deepEqual(problems.csp, []);
  assert.deepEqual(pageErrors(problems), []);
  await page.close();
});

test('History: a sale from before midnight gains its date once the day is over', async () => {
  const night = new Date(2026, 2, 3, 23, 58, 0).getTime();
  const sold = new Date(2026, 2, 3, 23, 50, 0).getTime();
  // Playwright's clock belongs to the whole context: this one gets a context of its own.
  const context = await stack.browser.newContext({ ignoreHTTPSErrors: true, viewport: PHONE });
  const page = await context.newPage();
  await page.addInitScript(() => { delete window.Worker; });
  await page.clock.install({ time: night });
  await page.addInitScript((rec) => { localStorage.setItem('radazav.v1', JSON.stringify(rec)); },
    { liveAccount: account([sale(1, sold, 1.5)]), liveAllowed: ['BTC/USD'], source: 'live', closing: true });
  await page.goto(fileUrl);
  await page.waitForSelector('#notRunning', { state: 'detached' });
  await page.click('.tabs [data-tab="history"]');
  const line = () => textOf(page, '#histList .trade-line');
  await page.waitForFunction(() => document.querySelector('#histList .trade-line'));
  assert.match(await line(), /^23:50:00, \$25\.00 in at/);
  await page.clock.runFor(3 * MIN);
  await page.waitForFunction(() => /^3 Mar 23:50:00/.test(document.querySelector('#histList .trade-line').textContent));
  await context.close();
});

test('a start the daily limit refuses opens Settings at that field, the fold open, and names every rule that stands', async () => {
  const now = Date.now();
  const today = (() => { const d = new Date(now); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`; })();
  const trades = [sale(3, now - 3 * MIN, -1.2), sale(2, now - 6 * MIN, -1.1), sale(1, now - 9 * MIN, -1.3)];
  const record = {
    liveAccount: account(trades, { dayHalt: today, dayHaltPct: 5, dayStartEquity: 100, day: today, pausedUntil: now + 57 * MIN, streakFrom: 0 }),
    liveAllowed: ['BTC/USD'], source: 'live', closing: true,
  };
  const { page, problems } = await open({ viewport: DESK, record });
  prices();
  await page.waitForSelector('#feedDot[data-state="live"]', { state: 'attached' });
  await page.click('#runBtn');
  await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith('Stopped for today')));
  const toast = (await page.evaluate(() => window.__toasts)).find((t) => t.startsWith('Stopped for today'));
  assert.match(toast, /^Stopped for today: the daily loss limit was reached\. Raise the limit, or try again tomorrow\. Paused after 3 losing trades in a row until \d\d:\d\d:\d\d\.$/);
  const where = await page.evaluate(() => ({
    tab: document.querySelector('.tabs [aria-selected="true"]')?.dataset.tab,
    fold: document.querySelector('#rules .more-rules')?.open,
    focused: document.activeElement?.getAttribute('name'),
  }));
  assert.deepEqual(where, { tab: 'rules', fold: true, focused: 'dailyLossPct' });
  await page.waitForFunction(() => { const r = document.activeElement.getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight; });
  assert.equal(await textOf(page, '#runText'), 'Start bot');
  await shoot(page, 'screens-start-refused-1440');
  assert.deepEqual(pageErrors(problems), []);
  await page.close();
});

test('leaving a demo that traded asks first; Cancel stays in the demo with its trade', async () => {
  const { page, problems } = await open();
  await page.click('#sourceBtn');
  await page.click('#modeDemo');
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Demo');
  // No trade yet: the demo is left without a question, and entered again.
  await page.click('#sourceBtn');
  await page.click('#modeLive');
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Kraken');
  await page.click('#sourceBtn');
  await page.click('#modeDemo');
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Demo');

  await page.click('.tabs [data-tab="coins"]');
  // The made-up market's first prices make its Buy buttons work.
  await page.locator('#coinList .coin-buy:not([disabled])').first().click({ timeout: 60000 });
  await page.waitForFunction(() => document.getElementById('buySheet').open);
  await page.fill('#buySheet input', '25');
  await page.click('#buyConfirm');
  await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith('Bought ')));

  await page.click('#sourceBtn');
  await page.click('#modeLive');
  await page.waitForFunction(() => document.getElementById('confirmSheet').open);
  assert.equal(await textOf(page, '#confirmTitle'), 'Leave the demo?');
  assert.equal(await textOf(page, '#confirmText'), 'Its practice trades end here.');
  assert.equal(await textOf(page, '#confirmYes'), 'Leave the demo');
  await shoot(page, 'screens-leave-demo-390');
  await page.click('#confirmNo');
  await page.click('.tabs [data-tab="home"]');
  assert.equal(await textOf(page, '#sourceName'), 'Demo');
  assert.equal(await page.locator('#posList .pos').count(), 1);

  await page.click('#sourceBtn');
  await page.click('#modeLive');
  await page.waitForFunction(() => document.getElementById('confirmSheet').open);
  await page.click('#confirmYes');
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Kraken');
  assert.deepEqual(pageErrors(problems), []);
  await page.close();
});

test('as a plain file the real-money card and its blocker give one reason; every badge reads 4.5:1 in both themes', async () => {
  const { page } = await open({ viewport: DESK });
  await page.click('.tabs [data-tab="rules"]');
  const note = await textOf(page, '#realCard .real-host-note');
  assert.equal(note, 'Real money works only when Zelk Bot is opened with its own program, RadaZav.exe.');
  // Said once: the blocker under the switch stays hidden rather than repeat the card's note.
  assert.equal(await page.isVisible('#realCard .real-blocker'), false);

  prices();
  await page.click('.tabs [data-tab="coins"]');
  await page.waitForFunction(() => document.querySelectorAll('#coinList .avatar').length >= 2);
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
    const worst = await page.evaluate(() => {
      const lin = (c) => { const v = c / 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
      const lum = (css) => { const [r, g, b] = css.match(/[\d.]+/g).map(Number); return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b); };
      let min = Infinity;
      for (const el of document.querySelectorAll('#coinList .avatar')) {
        const s = getComputedStyle(el);
        const [a, b] = [lum(s.color), lum(s.backgroundColor)].sort((x, y) => y - x);
        min = Math.min(min, (a + 0.05) / (b + 0.05));
      }
      return min;
    });
    assert.ok(worst >= 4.5, `${theme}: ${worst.toFixed(2)}:1`);
  }
  await page.close();
});
