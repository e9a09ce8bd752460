// A value on a limit counts as reaching it. Each table puts a rule's limit where floating point
// lands a hair on the wrong side of it, then one cent or one hundredth of a percent either way.
// The levels are worked out by hand from the rules; the code computes its own from the same rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bot, DEFAULT_SETTINGS, createAccount, checkExit } from '../../src/engine.js';
import { fakeBot, feed, pricePath } from './price-path.js';

const T0 = new Date(2026, 5, 10, 9, 0, 0).getTime();
const SYM = 'AAA/USD';
// Four minutes of a coin that swings 0.1 % every 30 s, so the judge knows it.
const CALM = 'swing 100 to 100.1 for 4 min';

function bot(over = {}, opts = {}) {
  return new Bot({
    settings: { ...DEFAULT_SETTINGS, autoPct: false, minVolumeUsd: 0, ...over },
    account: createAccount(100), allowed: ['A/USD'], pairs: { 'A/USD': { qtyPrecision: 8 } }, ...opts,
  });
}

/** A position bought at `entry` with the exit levels the bot sets at a buy. */
function bought(b, entry, peakBid = entry) {
  return { symbol: 'A/USD', openedAt: T0, entryPrice: entry, peakBid, lastBid: entry, ...b.exitLevels(entry) };
}

test('exits: a bid on the stop, trailing or take-profit level sells', () => {
  // columns: rules, bought at, highest bid so far, bid, reason (null: holds)
  const stop = { stopLossPct: 4, takeProfitOn: false };
  const take = { stopLossOn: false, takeProfitPct: 10 };
  const trail = { stopLossOn: false, takeProfitOn: false, trailingOn: true, trailingPct: 3 };
  const cases = [
    // 100.05 × 0.96 = 96.048
    [stop, 100.05, 100.05, 96.048, 'stop_loss'],
    [stop, 100.05, 100.05, 96.058, null],
    [stop, 100.05, 100.05, 96.038, 'stop_loss'],
    // 100 × 1.10 = 110
    [take, 100, 100, 110, 'take_profit'],
    [take, 100, 100, 109.99, null],
    [take, 100, 100, 110.01, 'take_profit'],
    // a peak of 100.02, 3 % under it: 97.0194
    [trail, 100, 100.02, 97.0194, 'trailing_stop'],
    [trail, 100, 100.02, 97.0294, null],
    [trail, 100, 100.02, 97.0094, 'trailing_stop'],
  ];
  for (const [rules, entry, peak, bid, want] of cases) {
    const b = bot(rules);
    assert.equal(checkExit(bought(b, entry, peak), bid, T0, 0), want, `${JSON.stringify(rules)} bid ${bid}`);
  }
});

test('a bid on the stop sells through the quote handling too', () => {
  // The owner buys at an ask of 100.05 (stop 96.048); quotes with no spread put the bid on it.
  const b = bot({ stopLossPct: 4, takeProfitOn: false, maxSpreadPct: 0.5 });
  const flat = (p) => ({ bid: p, ask: p, volumeUsd: 1e9, change24h: 0 });
  b.onQuote('A/USD', flat(100.05), T0);
  assert.ok(b.buyNow('A/USD', 25, T0).ok);
  assert.deepEqual(b.onQuote('A/USD', flat(96.058), T0 + 5000).map((e) => e.type), []);
  const sold = b.onQuote('A/USD', flat(96.048), T0 + 10000).filter((e) => e.type === 'sell');
  assert.deepEqual(sold.map((e) => e.trade.reason), ['stop_loss']);
});

test('fake-jump floor: a jump that falls back to exactly its kept share is not fake', () => {
  // +3.03 % over a 3 % line keeps 60 % of it: the floor is +1.818 %, 101.818.
  // columns: price after the jump, fake
  const cases = [[101.818, false], [101.828, false], [101.808, true]];
  for (const [price, fake] of cases) {
    const b = fakeBot();
    const { last } = feed(b, `${CALM}, 103.03`, { symbol: SYM });
    assert.equal(b.rises.has(SYM), true);
    const alerts = feed(b, String(price), { symbol: SYM, after: last }).alerts;
    assert.deepEqual(alerts.map((a) => a.reason), fake ? ['fake_jump'] : [], String(price));
    assert.equal(b.rises.has(SYM), !fake, String(price));
  }
});

test('hold restart band: a new low on the band’s edge keeps the hold', () => {
  // A 3 % line gives a 0.5 % band: the hold began at 90.04, so its edge is 90.04 × 0.995 = 89.5898.
  // columns: new low, hold started again
  const cases = [[89.5898, false], [89.6, false], [89.58, true]];
  for (const [low, restarted] of cases) {
    const b = fakeBot();
    const { last } = feed(b, `${CALM}, 90.04`, { symbol: SYM });
    const began = b.dips.get(SYM).holdAt;
    feed(b, String(low), { symbol: SYM, after: last });
    const w = b.dips.get(SYM);
    assert.equal(w.low, low);
    assert.equal(w.holdAt !== began, restarted, String(low));
    assert.equal(w.holdLow, restarted ? low : 90.04, String(low));
  }
});

test('rest after a turn ends for a fall of exactly 1 % under the turn’s low', () => {
  // The turn's low is 96: 1 % under it is 95.04.
  // columns: next price, a new watch began
  const cases = [[95.04, true], [95.05, false], [95.03, true]];
  for (const [price, watched] of cases) {
    const b = fakeBot();
    const { alerts, last } = feed(b, `${CALM}, fall to 96 over 60 s, hold 20 s`, { symbol: SYM });
    assert.equal(alerts.length, 1);
    feed(b, String(price), { symbol: SYM, after: last });
    assert.equal(b.dips.has(SYM), watched, String(price));
  }
});

test('odd spread: a spread on the 0.1 % floor is not odd', () => {
  // The usual spread is 0.02 %, so four times it is under the floor and the floor decides.
  // An ask of 95.2 over a bid of 95.1048 is a 0.1 % gap; 95.2 over 95.0953 is 0.11 %.
  // columns: bid under an ask of 95.2, the price counts as the new low
  const cases = [[95.1048, true], [95.0953, false]];
  for (const [bid, counts] of cases) {
    const b = bot({}, { allowed: [SYM], pairs: { [SYM]: {} } });
    let t = 0;
    for (const p of pricePath(`${CALM}, 96`, { t0: T0 })) {
      t = p.t;
      b.onQuote(SYM, { bid: p.price * 0.9999, ask: p.price * 1.0001, volumeUsd: 1e9, change24h: 0 }, t);
    }
    assert.equal(b.dips.has(SYM), true);
    b.onQuote(SYM, { bid, ask: 95.2, volumeUsd: 1e9, change24h: 0 }, t + 5000);
    assert.equal(b.dips.get(SYM).low === (bid + 95.2) / 2, counts, String(bid));
  }
});

test('the owner’s buy: a spread on the stop loss is refused', () => {
  // bid 99.7, ask 100: a 0.3 % gap, on a 0.3 % stop loss
  // columns: bid, refused
  const cases = [[99.7, true], [99.71, false], [99.69, true]];
  for (const [bid, refused] of cases) {
    const b = bot({ stopLossPct: 0.3, maxSpreadPct: 0.5 });
    b.onQuote('A/USD', { bid, ask: 100, volumeUsd: 1e9, change24h: 0 }, T0);
    const r = b.canBuy('A/USD', 25, T0);
    assert.equal(r.ok ? null : r.reason, refused ? 'spread_over_stop' : null, String(bid));
  }
});

test('a real sale leaving exactly the smallest order is a part sale', () => {
  // 0.3 coins held, 0.2 sold, the smallest order 0.1 coins ($10 at 100)
  // columns: smallest order (qtyMin, costMin), sold whole
  const cases = [
    [{ qtyMin: 0.1, costMin: 0 }, false],
    [{ qtyMin: 0.1000001, costMin: 0 }, true],
    [{ qtyMin: 0, costMin: 10 }, false],
    [{ qtyMin: 0, costMin: 10.01 }, true],
  ];
  for (const [least, whole] of cases) {
    const b = bot({ feePct: 0 }, { real: true, pairs: { 'A/USD': { ...least } }, makeId: (() => { let n = 0; return () => `o${++n}`; })() });
    b.onQuote('A/USD', { bid: 100, ask: 100, volumeUsd: 1e9, change24h: 0 }, T0);
    const buy = b.buyNow('A/USD', 30, T0);
    b.fillOrder(buy.order.id, { qty: 0.3, quote: 30, fee: 0, price: 100 }, T0);
    const order = b.requestSell('A/USD', T0 + 1000);
    b.fillOrder(order.id, { qty: 0.2, quote: 20, fee: 0, price: 100 }, T0 + 2000);
    assert.equal(b.account.positions['A/USD'] === undefined, whole, JSON.stringify(least));
  }
});
