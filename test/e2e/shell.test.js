// The app shell in Chromium, served by the real host, with Kraken's live feed played by the fake.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStack, textOf, WIDE, NARROW, shoot, driveClock, recordToasts } from './harness.mjs';

const BTC = 60000;
const half = 0.0005;
const quote = (mid) => ({ bid: mid * (1 - half), ask: mid * (1 + half) });
const real = (ms) => new Promise((r) => setTimeout(r, ms));

let stack;
let page;
let problems;

// Simulated seconds: one BTC price every 5 s, the page's timers run in between.
async function play(page, k, mids) {
  for (const mid of mids) {
    k.sendTicker('BTC/USD', quote(mid));
    await real(15);
    await page.clock.runFor(5000);
  }
}

const drivenClock = {
  before: async (p) => {
    // The clock module falls back to page timers, which Playwright's clock then drives.
    await driveClock(p);
    await recordToasts(p);
  },
};

before(async () => {
  stack = await startStack();
  ({ page, problems } = await stack.open(drivenClock));
});

after(async () => { await stack?.close(); });

const toasts = () => page.evaluate(() => window.__toasts.slice());

test('loads under its own policy without errors, connects to Kraken and goes live', async () => {
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await page.title(), 'Zelk Bot');
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Kraken');
  assert.equal(await page.getAttribute('#feedDot', 'data-state'), 'live');
  assert.equal(await textOf(page, '#feedText'), 'Live Kraken prices');
  assert.equal(await textOf(page, '#moneyNote'), 'Practice money now. REAL money, your choice.');
  assert.equal(await page.evaluate(() => typeof window.ZelkClock.setTimeout === 'function' && Object.isFrozen(window.ZelkEngine)), true);
  assert.equal(await page.locator('#tab-home').isVisible(), true);
  assert.equal(await page.locator('#tab-scanner').isVisible(), false);
  await shoot(page, 'home-narrow');
  assert.deepEqual(problems.csp, []);
  assert.deepEqual(problems.console, []);
});

test('the start never shows the notice that the app isn’t running; without scripts it shows', async () => {
  // A context of its own, so this page is no second tab of the one the other tests drive.
  const own = await stack.browser.newContext({ ignoreHTTPSErrors: true });
  const p = await own.newPage();
  // Every frame the start draws, until the notice is gone.
  await p.addInitScript(() => {
    const seen = (window.__notice = { frames: 0, shown: 0, gone: false });
    const look = () => {
      const el = document.getElementById('notRunning');
      if (document.body) {
        seen.frames += 1;
        if (el?.checkVisibility()) seen.shown += 1;
        if (!el) { seen.gone = true; return; }
      }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
  await p.goto(stack.appUrl);
  await p.waitForFunction(() => window.__notice.gone);
  const seen = await p.evaluate(() => window.__notice);
  assert.ok(seen.frames > 0);
  assert.equal(seen.shown, 0);
  await own.close();
  const context = await stack.browser.newContext({ javaScriptEnabled: false });
  const still = await context.newPage();
  await still.goto(stack.url);
  assert.equal(await still.locator('#notRunning').isVisible(), true);
  await context.close();
});

test('buys a real fall that turns up and sells it by stop loss', async () => {
  const k = stack.kraken;
  await page.click('#runBtn');
  await page.waitForFunction(() => document.getElementById('runText').textContent === 'Stop buying');
  // Four quiet minutes, so the judge knows BTC's usual wiggle.
  await play(page, k, Array.from({ length: 48 }, (_, i) => BTC * (1 + (i % 2 ? 0.0002 : -0.0002))));
  // A fall of about a fifth in a quarter minute, then the low holds.
  await play(page, k, [BTC * 0.93, BTC * 0.86, BTC * 0.8, BTC * 0.8, BTC * 0.8005, BTC * 0.8, BTC * 0.8002, BTC * 0.8003]);
  await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith('Bought BTC for ')));
  assert.match((await toasts()).find((t) => t.startsWith('Bought')), /^Bought BTC for \$\d+\.\d\d \(practice\)$/);
  assert.equal(await page.locator('#posList > *').count(), 1);
  // The price goes on down past the stop loss.
  await play(page, k, [BTC * 0.8 * 0.94]);
  await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith('Sold BTC, stop loss: -$')));
  await page.clock.runFor(1000);
  assert.equal(await page.locator('#posList > *').count(), 0);
  // Auto % asked Kraken for the coins' last 12 hours of one-minute candles.
  const asked = k.restRequests.find((q) => q.pair === 'XBTUSD');
  assert.equal(asked?.interval, '1');
  assert.ok(Math.abs(Number(asked.since) * 1000 - (Date.now() - 12 * 3600000)) < 3600000);
  assert.deepEqual(problems.console, []);
});

test('a reload comes back in Kraken practice with the account kept and the bot off', async () => {
  const wonBefore = await textOf(page, '#hero .figures');
  assert.match(wonBefore, /0 of 1/);
  await page.reload();
  await page.waitForSelector('#notRunning', { state: 'detached' });
  assert.equal(await textOf(page, '#runText'), 'Start bot');
  assert.equal(await textOf(page, '#hero .figures'), wonBefore);
  assert.equal(await textOf(page, '#coinBadge'), '5');
  // A proper close leaves no start notice.
  assert.equal(await page.locator('#banner').isVisible(), false);
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Kraken');
});

test('reset takes two presses within 4 s; a late second press only arms again', async () => {
  await page.click('.tabs [data-tab="rules"]');
  await page.click('#resetBtn');
  assert.equal(await textOf(page, '#resetBtn'), 'Press again to erase practice trades');
  await page.clock.runFor(5000);
  assert.equal(await textOf(page, '#resetBtn'), 'Reset practice account');
  await page.click('#resetBtn');
  assert.equal(await textOf(page, '#resetBtn'), 'Press again to erase practice trades');
  await page.click('#resetBtn');
  await page.waitForFunction(() => window.__toasts.includes('Practice account reset to $100.00.'));
  assert.equal(await textOf(page, '#resetBtn'), 'Reset practice account');
  await page.click('.tabs [data-tab="home"]');
  assert.match(await textOf(page, '#hero .figures'), /Free cash\$100\.00.*None yet/);
});

test('hostile feed data never becomes markup and never stops the loop', async () => {
  const k = stack.kraken;
  const evil = '<img src=x onerror="window.__pwned=1">';
  k.sendRaw('not json at all {');
  k.sendRaw({ channel: 'ticker', type: 'update', data: [{ symbol: evil, bid: 1, ask: 1 }] });
  k.sendRaw({ channel: 'ticker', type: 'update', data: [{ symbol: 'BTC/USD', bid: 'NaN', ask: 'NaN' }, { symbol: 'BTC/USD', bid: 1e308, ask: Infinity }] });
  k.sendRaw({ channel: 'ticker', type: 'update', data: 'surprise' });
  k.sendRaw({ channel: { nested: true }, type: 42, data: { pairs: 'no' } });
  k.sendRaw([1, 2, 3]);
  k.sendRaw({ channel: 'instrument', type: 'update', data: { pairs: [{ symbol: evil, status: 'online' }] } });
  await real(50);
  await page.clock.runFor(2000);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  // Still alive: prices keep arriving and the page stays live.
  await play(page, k, [BTC, BTC]);
  assert.equal(await textOf(page, '#sourceName'), 'Kraken');
  assert.deepEqual(problems.console, []);
});

test('screens in both layouts', async () => {
  for (const [name, size] of [['narrow', NARROW], ['wide', WIDE]]) {
    await page.setViewportSize(size);
    await page.clock.runFor(200);
    // On a wide screen Home has no button of its own: it stays on the left.
    await page.click(`.tabs [data-tab="${name === 'wide' ? 'scanner' : 'home'}"]`);
    if (name === 'wide') {
      // Wide: Home stays on the left, Market beside it.
      assert.equal(await page.locator('#tab-home').isVisible(), true);
      assert.equal(await page.locator('#tab-scanner').isVisible(), true, await page.evaluate(() => document.body.className + ' ' + window.innerWidth));
      assert.equal(await page.getAttribute('.tabs [data-tab="scanner"]', 'aria-selected'), 'true');
    }
    await shoot(page, `home-${name}`);
    await page.click('.tabs [data-tab="scanner"]');
    await shoot(page, `market-${name}`);
    await page.click('.tabs [data-tab="rules"]');
    await shoot(page, `settings-${name}`);
  }
  await page.setViewportSize(NARROW);
  await page.click('.tabs [data-tab="home"]');
  assert.equal(await page.locator('#tab-scanner').isVisible(), false);
  // Widening with Home chosen puts Market beside it, selected.
  await page.setViewportSize(WIDE);
  await page.waitForFunction(() => !document.getElementById('tab-scanner').hidden);
  assert.equal(await page.locator('#tab-home').isVisible(), true);
  assert.equal(await page.getAttribute('.tabs [data-tab="scanner"]', 'aria-selected'), 'true');
  await page.setViewportSize(NARROW);
});

test('a second tab takes over and the first shows Reload', async () => {
  const second = await stack.open(drivenClock);
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Paused');
  assert.equal(await textOf(page, '#bannerText'), 'Zelk Bot is open in another tab, so this one is paused. Close the other tab, then reload this page.');
  assert.equal(await textOf(page, '#bannerBtn'), 'Reload');
  await second.page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Kraken');
  assert.equal(await second.page.locator('#banner').isVisible(), false, await textOf(second.page, '#bannerText'));
  page = second.page;
  problems = second.problems;
});

test('the older tab’s saves while a newer tab starts stop only the older one', async () => {
  const older = page;
  // The older tab writes its record again and again: before, during and after the newer tab's start.
  let writing = true;
  const writes = (async () => {
    let n = 0;
    while (writing) {
      await older.evaluate(() => {
        const r = JSON.parse(localStorage.getItem('radazav.v1'));
        localStorage.setItem('radazav.v1', JSON.stringify({ ...r, savedAt: Date.now(), closing: false }));
      });
      n += 1;
    }
    return n;
  })();
  const newer = await stack.open(drivenClock);
  await newer.page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Kraken');
  writing = false;
  assert.ok((await writes) > 1);
  await older.waitForFunction(() => document.getElementById('sourceName').textContent === 'Paused');
  assert.equal(await newer.page.locator('#banner').isVisible(), false, await textOf(newer.page, '#bannerText'));
  assert.equal(await newer.page.evaluate(() => document.getElementById('sourceName').textContent), 'Kraken');
  page = newer.page;
  problems = newer.problems;
});

test('prices lost: "Offline" at once, the banner after 10 s', async () => {
  const k = stack.kraken;
  k.refuse('instrument');
  k.drop();
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Offline');
  assert.equal(await textOf(page, '#feedText'), 'No connection, retrying');
  assert.equal(await page.locator('#banner').isVisible(), false);
  await page.clock.runFor(11000);
  assert.equal(await textOf(page, '#bannerText'), 'Can’t get prices from Kraken. Check your internet connection. Nothing is bought or sold without live prices.');
  assert.equal(await textOf(page, '#bannerBtn'), 'Try the demo');
  await page.click('#bannerBtn');
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Demo');
  assert.equal(await page.getAttribute('#modeDemo', 'aria-pressed'), 'true');
});
