// Home's look in Chromium: the built page opened as a file, Kraken played by the fake, a saved
// practice account with two open trades and a chart. Both themes, both layouts, reduced motion.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startStack, PAGE_FILE, NARROW, WIDE, SHOTS, ROOT, shoot } from './harness.mjs';

const T0 = Date.UTC(2026, 2, 3, 12, 0, 0);
const MIN = 60000;
const half = 0.0005;
const quote = (mid) => ({ bid: mid * (1 - half), ask: mid * (1 + half) });
const real = (ms) => new Promise((r) => setTimeout(r, ms));

// A practice account that adds up: cash + spend = start + realized.
function savedRecord(theme) {
  const btc = { id: 1, symbol: 'BTC/USD', qty: 0.00042, spend: 25, buyFee: 0.2, entryPrice: 59000, openedAt: T0 - 20 * MIN, stopPrice: 56640, takePrice: 63720, trailPct: null, peakBid: 60500, lastBid: 59900, manual: true };
  const eth = { id: 2, symbol: 'ETH/USD', qty: 0.008, spend: 25, buyFee: 0.2, entryPrice: 3100, openedAt: T0 - 8 * MIN, stopPrice: null, takePrice: null, trailPct: 3, peakBid: 3080, lastBid: 3000 };
  const trade = { id: 3, symbol: 'SOL/USD', reason: 'take_profit', openedAt: T0 - 90 * MIN, closedAt: T0 - 60 * MIN, entryPrice: 140, exitPrice: 151, spend: 25, pnl: 1.5, pnlPct: 6, fees: 0.4 };
  const account = {
    startBalance: 100, cash: 51.5, realized: 1.5, feesPaid: 0.8, positions: { 'BTC/USD': btc, 'ETH/USD': eth }, trades: [trade],
    cooldownUntil: {}, wins: 1, losses: 0, lossLimitHit: false, nextId: 4, day: null, dayStartEquity: null, dayHalt: null, dayHaltPct: null, pausedUntil: 0, streakFrom: 0,
  };
  // 40 points over the last 40 minutes: a dip, then a climb above the start.
  const equity = Array.from({ length: 40 }, (_, i) => [T0 - (40 - i) * MIN, Math.round((100 - 1.2 * Math.sin(i / 6) + i * 0.04) * 100) / 100]);
  return { liveAccount: account, liveEquity: equity, liveAllowed: ['BTC/USD', 'ETH/USD', 'SOL/USD'], theme, source: 'live', turnRule: 1, closing: true, savedAt: T0 - MIN };
}

let stack;
before(async () => { stack = await startStack({ host: false }); });
after(async () => { await stack?.close(); });

/** A tab on the built page with the saved record, live prices, and the clock at T0 + 60 s. */
async function openHome({ theme, viewport, reducedMotion = false }) {
  const { page, problems } = await stack.open({
    url: pathToFileURL(PAGE_FILE).href,
    viewport,
    before: async (p) => {
      if (reducedMotion) await p.emulateMedia({ reducedMotion: 'reduce' });
      await p.addInitScript(() => { delete window.Worker; });
      await p.clock.install({ time: T0 });
      await p.addInitScript((rec) => {
        if (!sessionStorage.getItem('seeded')) {
          localStorage.setItem('radazav.v1', JSON.stringify(rec));
          sessionStorage.setItem('seeded', '1');
        }
      }, savedRecord(theme));
    },
  });
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Kraken');
  for (let i = 0; i < 12; i += 1) {
    stack.kraken.sendTicker('BTC/USD', quote(60200 + i * 15));
    stack.kraken.sendTicker('ETH/USD', quote(3005 - i));
    await real(15);
    await page.clock.runFor(5000);
  }
  return { page, problems };
}

const facts = (page) => page.evaluate(() => {
  const rows = Array.from(document.querySelectorAll('#posList > .pos'));
  const chart = document.querySelector('#equityChart svg');
  return {
    title: document.querySelector('#hero .hero-title')?.textContent,
    equity: document.querySelector('#hero .hero-equity')?.textContent,
    change: document.querySelector('#hero .hero-change')?.textContent,
    figures: Array.from(document.querySelectorAll('#hero .figure')).map((f) => f.textContent),
    run: document.getElementById('runText')?.textContent,
    chartLabel: chart?.getAttribute('aria-label'),
    chartWidth: chart?.getAttribute('width'),
    trend: chart?.querySelector('.trend')?.getAttribute('d')?.split(' ').length,
    rows: rows.map((r) => ({
      coin: r.querySelector('.pos-coin')?.textContent,
      pill: r.querySelector('.pos-result')?.className,
      level: r.querySelector('.pos-level')?.textContent,
      ends: r.querySelector('.gauge-ends')?.textContent,
      trailHidden: r.querySelector('.gauge-trail')?.hidden,
      sell: r.querySelector('[data-sell]')?.textContent,
      sellOff: r.querySelector('[data-sell]')?.disabled,
      spark: r.querySelector('.spark')?.getAttribute('aria-label'),
      forgetHidden: r.querySelector('[data-forget]')?.hidden,
    })),
    note: document.querySelector('.pos-note')?.hidden === false,
    rider: document.getElementById('rider')?.getAttribute('aria-label'),
    scheme: getComputedStyle(document.documentElement).colorScheme,
    ground: getComputedStyle(document.body.parentElement).backgroundColor,
    font: getComputedStyle(document.body).fontFamily,
  };
});

for (const [theme, viewport, name] of [['dark', NARROW, 'narrow'], ['light', NARROW, 'narrow'], ['dark', WIDE, 'wide'], ['light', WIDE, 'wide']]) {
  test(`Home in the ${theme} theme, ${name}: account card, chart and open trades`, async () => {
    const { page, problems } = await openHome({ theme, viewport });
    try {
      const f = await facts(page);
      assert.equal(f.title, 'Practice account');
      assert.match(f.change, /^[+-]?\$\d+\.\d\d \([+-]?\d+\.\d\d%\)since the start$/);
      assert.equal(f.figures[2], 'Trades won1 of 1');
      assert.match(f.figures[1], /^In open trades\$50\.00of \$100\.00 budget$/);
      assert.equal(f.run, 'Start bot');
      // 40 saved points, one sampled every 15 s while live (the first when prices settle), and
      // the unsaved "now" point. The driven minute gives four or five samples, depending on
      // how the first beat falls; a slow machine lets real time add more.
      const elapsed = (await page.evaluate(() => Date.now())) - T0;
      assert.ok(f.trend >= 40 + 4 + 1 && f.trend <= 40 + Math.floor(elapsed / 15000) + 2, `${f.trend} points after ${elapsed} ms`);
      assert.match(f.chartLabel, /^Account value now \$\d+\.\d\d\. It started at \$100\.00\.$/);
      assert.deepEqual(f.rows.map((r) => r.coin), ['BTC', 'ETH']);
      const [btc, eth] = f.rows;
      assert.match(btc.pill, /\bup\b/);
      assert.match(eth.pill, /\bdown\b/);
      assert.match(btc.level, /^Bought \d\d:\d\d:\d\d$/);
      assert.equal(btc.ends, 'Stop loss $56,640.00Take profit $63,720.00');
      assert.equal(btc.trailHidden, true);
      assert.match(eth.level, /^Trailing stop \$\d,\d{3}\.\d\d \(yellow mark\)$/);
      assert.equal(eth.ends, 'No stop lossNo take profit');
      assert.equal(eth.trailHidden, false);
      assert.equal(btc.sell, 'Sell now');
      assert.equal(btc.sellOff, false);
      assert.equal(btc.forgetHidden, true, 'stop tracking is for real money only');
      assert.equal(btc.spark, 'Price over the last 1 min');
      assert.equal(f.note, true);
      assert.equal(f.rider, 'Zelk Rido is parked: the bot is off');
      assert.equal(f.scheme, theme);
      assert.equal(f.ground, theme === 'dark' ? 'rgb(11, 8, 25)' : 'rgb(245, 242, 252)');
      assert.match(f.font, /^"ZB Text"/);
      assert.equal(await page.evaluate(() => document.fonts.check('16px "ZB Text"') && document.fonts.check('16px "ZB Mark"')), true);
      if (name === 'narrow') {
        // A phone keeps 14 px sides, narrow screens included.
        assert.equal((await page.locator('#hero').boundingBox()).x, 14);
      }
      if (name === 'wide') {
        const box = await page.locator('#tab-home').boundingBox();
        assert.ok(box.width <= 440, `Home stays a narrow left column (${box.width})`);
        assert.equal(await page.locator('#tab-scanner').isVisible(), true);
      }
      await shoot(page, `look-home-${theme}-${name}`);
      if (name === 'narrow') {
        // The real-money marks, as the page sets them while real money is on.
        // Read in the same task as the class is set: a feed message may still re-render.
        const realTitle = await page.evaluate(() => {
          document.documentElement.classList.add('is-real');
          return getComputedStyle(document.querySelector('#hero .hero-title')).color;
        });
        await page.locator('#hero').screenshot({ path: path.join(SHOTS, `look-hero-real-${theme}.png`) });
        assert.equal(realTitle, theme === 'dark' ? 'rgb(255, 125, 162)' : 'rgb(192, 34, 79)');
      }
      assert.deepEqual(problems.csp, []);
      // Opened as a file, the page has no icon beside it (the host serves it).
      assert.deepEqual(problems.console.filter((m) => !/ERR_FILE_NOT_FOUND/.test(m)), []);
    } finally {
      await page.close();
    }
  });
}

test('the running bot animates the logo, rider and advert; reduced motion stops every animation', async () => {
  const running = async (reducedMotion) => {
    const { page } = await openHome({ theme: 'dark', viewport: NARROW, reducedMotion });
    try {
      await page.click('#runBtn');
      await page.waitForFunction(() => document.getElementById('runText').textContent === 'Stop buying');
      await page.clock.runFor(1000);
      if (reducedMotion) await page.locator('#promo').screenshot({ path: path.join(SHOTS, 'look-promo-still.png') });
      return await page.evaluate(() => ({
        animations: document.getAnimations().length,
        state: document.getElementById('rider').dataset.state,
        logoOn: document.documentElement.classList.contains('bot-on'),
        promoOff: document.getElementById('promo').disabled,
      }));
    } finally {
      await page.close();
    }
  };
  const moving = await running(false);
  assert.equal(moving.logoOn, true);
  assert.match(moving.state, /^(watching|checking)$/);
  assert.ok(moving.animations > 3, `animations run (${moving.animations})`);
  assert.equal(moving.promoOff, false);

  const still = await running(true);
  assert.equal(still.logoOn, true);
  assert.equal(still.animations, 0);
  assert.equal(still.promoOff, true, 'the advert cannot be replayed');
});

test('the font notice carries the copyright line of each embedded font package', () => {
  const html = readFileSync(PAGE_FILE, 'utf8');
  const start = html.indexOf('/*\n * Fonts:');
  const notice = html.slice(start, html.indexOf('*/', start));
  assert.match(notice, /SIL Open Font License, Version 1\.1/);
  for (const pkg of ['fira-sans', 'archivo-black']) {
    const holder = readFileSync(path.join(ROOT, 'node_modules/@fontsource', pkg, 'LICENSE'), 'utf8').split('\n')[0].trim();
    assert.ok(notice.includes(holder), `${pkg}: ${holder}`);
  }
});
