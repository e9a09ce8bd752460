import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rowView, sparkShape } from '../../src/app/open-trades.js';

const pos = (o = {}) => ({
  id: 1, symbol: 'BTC/USD', qty: 0.001, spend: 50, entryPrice: 50000, openedAt: Date.UTC(2026, 0, 1, 9, 30), lastBid: 50000,
  stopPrice: 48000, takePrice: 54000, trailPct: null, peakBid: 50000, ...o,
});

function bot({ real = false, worth = 50, order = null, quoted = true } = {}) {
  return {
    real,
    sellValue: () => worth,
    pendingFor: () => order,
    quotes: new Map(quoted ? [['BTC/USD', {}]] : []),
  };
}

const page = { otherTab: false, live: true, now: Date.UTC(2026, 0, 1, 12) };

test('a row: head, detail, levels and the note', () => {
  const v = rowView(pos({ lastBid: 51000 }), { bot: bot({ worth: 51.2 }), ...page });
  assert.equal(v.coin, 'BTC');
  assert.equal(v.result, '+$1.20 (+2.40%)');
  assert.equal(v.tone, 'up');
  assert.equal(v.detail, '$50.00 in at $50,000.00, sell price now $51,000.00');
  assert.equal(v.stop, 'Stop loss $48,000.00');
  assert.equal(v.take, 'Take profit $54,000.00');
  assert.match(v.level, /^Bought \d\d:\d\d:\d\d$/);
  assert.equal(v.key, 'BTC/USD@' + pos().openedAt);

  // No rule at all: the gauge spans 95 % to 105 % of the entry.
  const bare = rowView(pos({ stopPrice: null, takePrice: null }), { bot: bot(), ...page });
  assert.equal(bare.stop, 'No stop loss');
  assert.equal(bare.take, 'No take profit');
  assert.equal(bare.level, 'No automatic sell');
  assert.deepEqual(bare.gauge, { entry: 50, now: 50, trail: null });

  const trail = rowView(pos({ trailPct: 3, peakBid: 52000, stopPrice: null, takePrice: null }), { bot: bot({ worth: 49 }), ...page });
  assert.equal(trail.level, 'Trailing stop $50,440.00 (yellow mark)');
  assert.equal(trail.below, true);
  assert.equal(trail.tone, 'down');
  assert.ok(trail.gauge.trail > trail.gauge.entry);
});

test('sell and stop-tracking buttons by price, orders and money kind', () => {
  // bot options, page flags, [sell text, sell on, stop tracking shown, stop tracking on]
  const cases = [
    [{}, {}, ['Sell now', true, false, false]],
    [{ quoted: false }, {}, ['Waiting for price', false, false, false]],
    [{}, { live: false }, ['Waiting for price', false, false, false]],
    [{}, { otherTab: true }, ['Waiting for price', false, false, false]],
    [{ real: true }, {}, ['Sell now', true, true, true]],
    [{ real: true, order: { side: 'Sell' } }, {}, ['Selling…', false, true, false]],
    [{ real: true, order: { side: 'Buy' } }, {}, ['Working…', false, true, false]],
    [{ real: true }, { otherTab: true }, ['Waiting for price', false, true, false]],
  ];
  for (const [b, flags, [sell, sellOn, shown, on]] of cases) {
    const v = rowView(pos(), { bot: bot(b), ...page, ...flags });
    assert.deepEqual([v.sell, v.sellOn, v.forgetShown, v.forgetOn], [sell, sellOn, shown, on], JSON.stringify([b, flags]));
  }
});

test('the price line: label, tint, flat prices in the middle band, the entry dashed across', () => {
  const at = (s, price) => ({ t: 1_000_000 + s * 1000, price });
  assert.equal(sparkShape([at(0, 1)], 1), null);
  assert.equal(sparkShape([], 1), null);

  const short = sparkShape([at(0, 100), at(30, 101)], 100);
  assert.equal(short.label, 'Price over the last 1 min');
  assert.equal(short.up, true);
  assert.equal(sparkShape([at(0, 100), at(200, 99)], 100).label, 'Price over the last 3 min');

  // A flat coin: range is 1 % of the price, the line sits at the middle height (y 14).
  const flat = sparkShape([at(0, 50), at(5, 50), at(10, 50)], null);
  assert.equal(flat.d, 'M0.00,14.00 L50.00,14.00 L100.00,14.00');
  assert.equal(flat.entryY, null);
  assert.equal(flat.up, true, 'without an entry the first price is the reference');

  const falling = sparkShape([at(0, 110), at(60, 100)], 105);
  assert.equal(falling.up, false);
  assert.equal(falling.d, 'M0.00,2.00 L100.00,26.00');
  assert.equal(falling.entryY, '14.00');
});
