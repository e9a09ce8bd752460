// The three drawings in Chromium, built from fixed data on a bare test page with the bundled module.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { build } from 'esbuild';
import path from 'node:path';
import { ROOT, launchBrowser } from './harness.mjs';

let browser;
let page;

before(async () => {
  const out = await build({
    entryPoints: [path.join(ROOT, 'src/charts.js')], bundle: true, format: 'iife', globalName: 'ZC', write: false, platform: 'browser',
  });
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.setContent(`<!doctype html><style>.box { position: relative; width: 300px; height: 132px; }
    .tall { width: 268px; height: 300px; } .bars { width: 300px; height: 128px; }</style>
    <div id="eq" class="box"></div><div id="bars" class="box bars"></div><div id="cc" class="box tall" tabindex="0"></div>`);
  await page.addScriptTag({ content: out.outputFiles[0].text });
  await page.evaluate(() => {
    const money = (v) => '$' + v.toFixed(2);
    window.fmt = { money, signed: (v) => (v >= 0.005 ? '+' : '') + money(v), time: (t) => 'T' + t, price: money };
  });
});

after(async () => { await browser?.close(); });

const rect = (sel) => page.locator(sel).boundingBox();

test('account chart: empty sentence, points spaced by number, stamp, hover label', async () => {
  const r = await page.evaluate(() => {
    const box = document.getElementById('eq');
    ZC.equityChart(box, [[0, 100]], 100, fmt);
    const empty = box.textContent;
    ZC.equityChart(box, [[0, 100], [999999, 100]], 100, fmt);
    const svg = box.querySelector('svg');
    const two = svg.querySelector('.trend').getAttribute('d');
    ZC.equityChart(box, [[0, 100], [999999, 100]], 100, fmt);
    const kept = box.querySelector('svg') === svg;
    ZC.equityChart(box, [[0, 100], [5000, 98], [6000, 103]], 100, fmt);
    const three = box.querySelector('svg');
    return {
      empty, two, kept, redrawn: three !== svg,
      view: three.getAttribute('viewBox'),
      label: three.getAttribute('aria-label'),
      down: three.classList.contains('down'),
      base: three.querySelector('.base-label').textContent,
      dot: three.querySelector('.last').getAttribute('cx'),
    };
  });
  assert.equal(r.empty, 'Your account value is drawn here while the app runs.');
  assert.match(r.two, /^M1,[\d.]+ L294,[\d.]+$/);
  assert.equal(r.kept, true, 'an unchanged stamp draws nothing');
  assert.equal(r.redrawn, true);
  assert.equal(r.view, '0 0 300 132');
  assert.equal(r.label, 'Account value now $103.00. It started at $100.00.');
  assert.equal(r.down, false);
  assert.equal(r.base, 'Started at $100.00');
  assert.equal(r.dot, '294');

  const b = await rect('#eq');
  await page.mouse.move(b.x + 150, b.y + 60);
  const tip = await page.evaluate(() => Array.from(document.querySelectorAll('#eq .chart-tip > *')).map((e) => e.textContent));
  assert.deepEqual(tip, ['$98.00', '$-2.00 since the start', 'T5000']);
  await page.mouse.move(b.x + 150, b.y + 400);
  assert.equal(await page.locator('#eq .chart-tip').count(), 0, 'leaving takes the label away');
});

test('trade bars: newest 40, oldest left, gains and losses, data stays text', async () => {
  const r = await page.evaluate(() => {
    const box = document.getElementById('bars');
    ZC.tradeBars(box, [], fmt);
    const empty = box.textContent;
    const evil = '<img src=x onerror="window.pwned=1">';
    const trades = [{ pnl: 2, closedAt: 3, symbol: evil }, { pnl: 0, closedAt: 2, symbol: 'B' }, { pnl: -1, closedAt: 1, symbol: 'A' }];
    ZC.tradeBars(box, trades, { ...fmt, trade: (t) => [t.symbol, 'x'] });
    const bars = Array.from(box.querySelectorAll('.bar')).map((b) => b.getAttribute('class'));
    const many = Array.from({ length: 45 }, (_, i) => ({ pnl: i % 2 ? 1 : -1, closedAt: 100 - i }));
    const other = document.createElement('div');
    other.className = 'box bars';
    document.body.append(other);
    ZC.tradeBars(other, many, { ...fmt, trade: () => [] });
    const count = other.querySelectorAll('.bar').length;
    other.remove();
    return { empty, bars, label: box.querySelector('svg').getAttribute('aria-label'), count };
  });
  assert.equal(r.empty, 'Nothing sold yet.');
  assert.deepEqual(r.bars, ['bar loss', 'bar loss', 'bar gain'], 'oldest left; a zero result is drawn as a loss');
  assert.equal(r.label, 'Result of each of the last 3 closed trades. The list below has the numbers.');
  assert.equal(r.count, 40);

  const b = await rect('#bars');
  await page.mouse.move(b.x + 60, b.y + 20);
  const hover = await page.evaluate(() => ({
    tip: document.querySelector('#bars .chart-tip b')?.textContent,
    imgs: document.querySelectorAll('#bars img').length,
    pwned: window.pwned,
    dim: Array.from(document.querySelectorAll('#bars .bar')).map((e) => e.classList.contains('dim')),
  }));
  assert.equal(hover.tip, '<img src=x onerror="window.pwned=1">');
  assert.equal(hover.imgs, 0);
  assert.equal(hover.pwned, undefined);
  assert.deepEqual(hover.dim, [true, true, false]);
  await page.mouse.move(b.x + 10, b.y + 400);
});

test('candle chart: room left of few candles, lines at the edge, pick and arrow keys', async () => {
  const r = await page.evaluate(() => {
    const box = document.getElementById('cc');
    const picks = [];
    window.picks = picks;
    const f = { ...fmt, pick: (c) => picks.push(c ? c.t : null) };
    ZC.candleChart(box, { candles: [], periodMs: 60000, lines: [], deals: [], name: 'X', empty: 'No candles yet.' }, f);
    const empty = box.textContent;
    const candles = Array.from({ length: 10 }, (_, i) => ({ t: i * 60000, o: 100, h: 101 + (i % 3), l: 99, c: i % 2 ? 100.5 : 99.5 }));
    const view = {
      candles, periodMs: 60000, name: '<b>X</b>',
      lines: [{ kind: 'now', price: 100.5, label: 'Now' }, { kind: 'entry', price: 100, label: 'Paid' }, { kind: 'target', price: 200, label: 'Target' }],
      deals: [{ t: 3 * 60000 + 5000, price: 100, side: 'buy' }, { t: 99 * 60000, price: 100, side: 'sell' }],
      empty: 'No candles yet.',
    };
    ZC.candleChart(box, view, f);
    const svg = box.querySelector('svg');
    const bodies = Array.from(svg.querySelectorAll('.body')).map((e) => Number(e.getAttribute('x')) + Number(e.getAttribute('width')) / 2);
    return {
      empty, firstPick: picks[0],
      plot: 268 - 58,
      bodies,
      deals: svg.querySelectorAll('.deal').length,
      above: Array.from(svg.querySelectorAll('.names text')).map((e) => e.textContent),
      tags: Array.from(svg.querySelectorAll('.tag text')).map((e) => e.textContent),
      label: svg.getAttribute('aria-label'),
      bold: svg.querySelectorAll('b').length,
    };
  });
  assert.equal(r.empty, 'No candles yet.');
  assert.equal(r.firstPick, null);
  assert.equal(r.bodies.length, 10);
  // 30 slots of 7: the 10 candles fill the right third.
  assert.ok(r.bodies.every((x) => x > (r.plot * 2) / 3), `candles sit right of two thirds: ${r.bodies}`);
  assert.equal(r.bodies[9], 206.5);
  assert.equal(r.deals, 1, 'a deal outside the shown candles is skipped');
  assert.deepEqual(r.above, ['Paid', '▲ Target $200.00']);
  assert.deepEqual(r.tags, ['$100.50', '$100.00']);
  assert.equal(r.label, '<b>X</b> price chart. Latest $100.50, between $99.00 and $103.00.');
  assert.equal(r.bold, 0);

  const b = await rect('#cc');
  await page.mouse.move(b.x + 206, b.y + 50);
  await page.focus('#cc');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.mouse.move(b.x + 10, b.y + 600);
  const picks = await page.evaluate(() => window.picks.slice(1));
  // Drawing with no pointer tells pick null; the pointer picks the last candle, the keys step left.
  assert.deepEqual(picks, [null, 9 * 60000, 8 * 60000, 7 * 60000, null]);
});
