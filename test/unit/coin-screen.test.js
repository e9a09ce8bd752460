import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULT_SETTINGS } from '../../src/engine.js';
import {
  intervalOf, lineWords, timesWord, buySituation, levelsFor, nearText, coinView, gapText, chartView, candleHead,
  sourceNote, makeSource,
} from '../../src/app/coin-screen.js';

const T0 = new Date(2026, 5, 9, 14, 0, 0).getTime(); // a Tuesday
const MIN = 60000;
const SYM = 'A/USD';

/**
 * A bot that answers what the screen asks with fixed values, so each sentence's case is set directly.
 * @param {Record<string, any>} o
 */
function fakeBot(o = {}) {
  const settings = { ...DEFAULT_SETTINGS, autoPct: false, buyOn: 'dip', ...o.settings };
  return {
    settings,
    real: !!o.real,
    running: !!o.running,
    judge: { minTimes: 5, learnMs: 180000 },
    fake: { lowHoldMs: 15000, jumpHoldMs: 40000 },
    quotes: new Map(o.quote === null ? [] : [[SYM, { bid: 99.95, ask: 100.05, mid: 100, spreadPct: 0.1, volumeUsd: 1.2e6, change24h: 1.5, ...o.quote }]]),
    pairs: { [SYM]: { venueSymbol: 'AUSDC', ...o.pair } },
    allowed: new Set(o.ticked === false ? [] : [SYM]),
    account: { positions: o.position ? { [SYM]: o.position } : {}, trades: o.trades ?? [] },
    lastDip: new Map(o.lastDip ? [[SYM, o.lastDip]] : []),
    windowChange: () => (o.change === undefined ? null : o.change),
    lineFor: () => o.line ?? 3,
    autoLine: () => (o.autoLine == null ? null : { pct: o.autoLine }),
    dipInfo: () => o.dip ?? null,
    pendingFor: () => o.order ?? null,
    sellValue: (p) => o.worth ?? p.spend,
  };
}

const dip = (o = {}) => ({ fellPct: -3.5, low: 96.5, buyAt: 97.2, line: 3, tooHigh: false, checking: false, times: 6.1, ...o });

function sentence(o) {
  const bot = fakeBot(o);
  const change = o.change === undefined ? null : o.change;
  const situation = buySituation({ bot, symbol: SYM, now: T0, change, mid: 100 });
  return { text: nearText({ bot, symbol: SYM, now: T0, change, live: o.live ?? true, quoted: true, situation }), levels: levelsFor(null, situation) };
}

test('candle lengths, the line in words and the strength word', () => {
  for (const [saved, m] of [[1, 1], [5, 5], [15, 15], [60, 60], [30, 1], ['5', 1], [undefined, 1]]) assert.equal(intervalOf(saved), m, String(saved));
  // [line %, words]
  for (const [p, w] of [[2.44, '2.4%'], [1, '1.0%'], [10, '10%'], [12.6, '13%']]) assert.equal(lineWords(p), w);
  for (const [t, w] of [[6.14, '6.1×'], [12.4, '12×'], [100, 'over 100×']]) assert.equal(timesWord(t), w);
});

test('the near text while buying jumps', () => {
  const jumps = { settings: { buyOn: 'jump' } };
  const below = sentence({ ...jumps, change: 2 });
  assert.equal(below.text, '+2.00% in the last 5 min. A jump is +3% or more, held for 40 seconds, which right now means $100.98 or higher.');
  assert.deepEqual(below.levels.map((l) => [l.label, l.price.toFixed(2)]), [['Jump line', '100.98']]);
  // On the line counts as over it.
  assert.equal(sentence({ ...jumps, change: 3 }).text, '+3.00% in the last 5 min. A jump is +3% or more, held for 40 seconds. It is over the jump line now.');
  // Auto % on: the coin's own line, or the owner's % while it learns.
  const auto = { settings: { buyOn: 'jump', autoPct: true } };
  assert.match(sentence({ ...auto, change: 1, line: 2.4, autoLine: 2.4 }).text, /A jump is \+2\.4% or more, .* That is its own Auto %\.$/);
  assert.match(sentence({ ...auto, change: 1 }).text, /A jump is \+3% or more, .* Auto % is still learning this coin, so your own % stands in\.$/);
  // Without a change: no line, and a word on collecting while live.
  const quiet = sentence({ ...jumps });
  assert.deepEqual(quiet.levels, []);
  assert.equal(quiet.text, 'Collecting prices before the bot can spot a jump.');
  assert.equal(sentence({ ...jumps, live: false }).text, '');
});

test('the near text and the buy level while buying drops', () => {
  // [case, bot facts, sentence, the buy level's label or null]
  const cases = [
    ['plain', { change: -1 },
      '-1.00% in the last 5 min. The bot buys after a drop of 3% or more (right now $97.9798 or lower).', 'Buy line'],
    ['bounce, unticked', { change: -1, settings: { bouncePct: 0.5 }, ticked: false },
      '-1.00% in the last 5 min. The bot buys after a drop of 3% or more (right now $97.9798 or lower), once the price turns back up. Turn on Auto buy to let it buy this coin.', 'Buy line'],
    ['fall too high, not past the line', { change: -2, dip: dip({ tooHigh: true }) },
      '-2.00% in the last 5 min. The bot buys after a drop of 3% or more (right now $98.9796 or lower).', 'Buy line'],
    ['fall too high, past the line', { change: -3.5, dip: dip({ tooHigh: true }) },
      'It dropped 3.50%, but it’s still not cheaper than 15 min ago, so the bot waits.', null],
    ['checking, judge learning', { change: -3.5, dip: dip({ checking: true, times: null }) },
      'It dropped 3.50%. Checking that the low is real: it has to hold for 15 seconds first. The auto judge is still learning how much this coin usually moves.', 'Buys at'],
    ['checking, judge yes', { change: -3.5, dip: dip({ checking: true, times: 5 }) },
      'It dropped 3.50%. Checking that the low is real: it has to hold for 15 seconds first. Size: 5.0× its usual move, enough to buy.', 'Buys at'],
    ['checking, judge small', { change: -3.5, dip: dip({ checking: true, times: 2.2 }) },
      'It dropped 3.50%. Checking that the low is real: it has to hold for 15 seconds first. Size: only 2.2× its usual move, so no buy unless it falls further.', 'Buys at'],
    ['held, small', { change: -3.5, dip: dip({ times: 2.2 }) },
      'It dropped 3.50%, but that is only 2.2× its usual move, so the auto judge says no unless it falls further.', 'Buys at'],
    ['held, learning', { change: -3.5, dip: dip({ times: null }) },
      'It dropped 3.50%, but the auto judge needs 3 minutes of its prices first, so it won’t buy this one.', 'Buys at'],
    ['held, yes, bot off', { change: -3.5, dip: dip({ times: 12 }) },
      'It dropped 3.50% and is low now. When on, the bot buys when it climbs back to $97.2000.', 'Buys at'],
    ['held, yes, bot on', { change: -3.5, dip: dip({ times: 12 }), running: true },
      'It dropped 3.50% and is low now. The bot buys when it climbs back to $97.2000.', 'Buys at'],
    ['turned up lately', { change: -0.5, lastDip: { t: T0 - 4 * MIN, low: 95 } },
      '-0.50% in the last 5 min. It turned up from a drop less than 5 min ago. The bot looks again later, or sooner if it goes clearly lower.', null],
    ['turned up a window ago', { change: -0.5, lastDip: { t: T0 - 5 * MIN, low: 95 } },
      '-0.50% in the last 5 min. The bot buys after a drop of 3% or more (right now $97.4874 or lower).', 'Buy line'],
  ];
  for (const [name, facts, text, label] of cases) {
    const s = sentence(facts);
    assert.equal(s.text, text, name);
    assert.deepEqual(s.levels.map((l) => l.label), label ? [label] : [], name);
  }
  assert.equal(sentence({}).text, 'Collecting prices before the bot can spot a drop.');
});

test('a held coin shows its sell levels, and the trailing one follows the peak', () => {
  const position = { symbol: SYM, spend: 25, entryPrice: 100, openedAt: T0 - 10 * MIN, stopPrice: 96, takePrice: 108, trailPct: 3, peakBid: 104, lastBid: 103 };
  const situation = { level: { kind: 'buy', price: 90, label: 'Buy line' } };
  const all = levelsFor(position, situation);
  assert.deepEqual(all.map((l) => [l.kind, l.label]), [['entry', 'You bought'], ['target', 'Take profit'], ['trail', 'Trailing stop'], ['stop', 'Stop loss']]);
  assert.ok(Math.abs(all[2].price - 100.88) < 1e-9);
  assert.ok(Math.abs(levelsFor({ ...position, peakBid: 110 }, situation)[2].price - 106.7) < 1e-9);
  assert.deepEqual(levelsFor({ ...position, trailPct: null }, situation).map((l) => l.kind), ['entry', 'target', 'stop']);
  assert.deepEqual(levelsFor({ ...position, trailPct: null, takePrice: null, stopPrice: 0 }, situation).map((l) => l.kind), ['entry']);

  const v = coinView({ bot: fakeBot({ position, worth: 26.1, change: -1 }), symbol: SYM, mode: 'live', live: true, otherTab: false, halted: false, now: T0 });
  assert.equal(v.sentence, '');
  assert.deepEqual(v.trade, { text: 'Your $25.00 trade, if sold now:', result: '+$1.10 (+4.40%)', tone: 'up' });
  assert.deepEqual([v.buyShown, v.sellShown], [false, true]);
  assert.equal(gapText(96, 100), '4.00% below the price now');
  assert.equal(gapText(108, 100), '8.00% above the price now');
  assert.equal(gapText(108, null), '');
});

test('the buttons and the line above them, in order of precedence', () => {
  // [bot facts, page flags, line, buttons on]
  const cases = [
    [{}, {}, '', true],
    [{ real: true, order: { side: 'Buy' } }, { otherTab: true, halted: true, live: false }, 'Paused: the app is open in another tab.', false],
    [{ real: true, order: { side: 'Buy' } }, { halted: true }, 'Real trading is paused.', false],
    [{ real: true, order: { side: 'Sell' } }, {}, 'An order for this coin is being handled.', false],
    [{}, { live: false }, 'Waiting for a live price.', false],
    [{ quote: null }, {}, 'Waiting for a live price.', false],
  ];
  for (const [facts, flags, why, on] of cases) {
    const v = coinView({ bot: fakeBot(facts), symbol: SYM, mode: 'real', live: true, otherTab: false, halted: false, now: T0, ...flags });
    assert.deepEqual([v.why, v.buttonsOn], [why, on], JSON.stringify([facts, flags]));
  }
});

test('the head, the price and the stats', () => {
  const v = coinView({ bot: fakeBot({ pair: { stock: true } }), symbol: SYM, mode: 'live', live: true, otherTab: false, halted: false, now: T0 });
  assert.equal(v.sub, 'Stock token on Kraken');
  assert.equal(v.price, '$100.00');
  assert.equal(v.change24, '+1.50% in 24 h');
  assert.deepEqual(v.stats.map((s) => s.value), ['+1.50%', '0.10%', '$1.2M']);
  assert.equal(coinView({ bot: fakeBot(), symbol: SYM, mode: 'real', live: true, otherTab: false, halted: false, now: T0 }).sub, 'Crypto on Bybit EU');
  assert.equal(coinView({ bot: fakeBot(), symbol: SYM, mode: 'demo', live: true, otherTab: false, halted: false, now: T0 }).sub, 'Made-up demo coin');
  const none = coinView({ bot: fakeBot({ quote: null }), symbol: SYM, mode: 'live', live: true, otherTab: false, halted: false, now: T0 });
  assert.deepEqual([none.price, none.change24, none.stats.map((s) => s.value)], ['—', '', ['—', '—', '—']]);
});

test('the chart: heard candles under the exchange’s, lines only with candles, and the deals', () => {
  const c = (t, close) => ({ t, o: close, h: close + 1, l: close - 1, c: close });
  const heard = [c(T0 - 2 * MIN, 90), c(T0 - MIN, 91)];
  const rows = [c(T0 - 3 * MIN, 80), c(T0 - MIN, 81)];
  const levels = [{ kind: 'buy', price: 85, label: 'Buy line' }];
  const trades = [
    { symbol: SYM, openedAt: T0 - 3 * MIN, entryPrice: 80, closedAt: T0 - 2 * MIN, exitPrice: 90 },
    { symbol: 'B/USD', openedAt: T0, entryPrice: 1, closedAt: T0, exitPrice: 1 },
  ];
  const base = { heard, rows, intervalMin: 1, levels, live: true, mid: 92, position: null, trades, symbol: SYM };
  const v = chartView(base);
  assert.deepEqual(v.candles.map((k) => k.c), [80, 90, 81]);
  assert.deepEqual(v.lines, [...levels, { kind: 'now', price: 92, label: 'Now' }]);
  assert.deepEqual(v.deals, [{ t: T0 - 3 * MIN, price: 80, side: 'buy' }, { t: T0 - 2 * MIN, price: 90, side: 'sell' }]);
  assert.equal(v.periodMs, MIN);
  assert.equal(v.empty, 'Waiting for prices.');
  // Not live: "Now" sits at the newest close. No candles: no lines at all.
  assert.equal(chartView({ ...base, live: false }).lines.at(-1).price, 81);
  assert.deepEqual(chartView({ ...base, heard: [], rows: [] }).lines, []);
  // An exchange that sends nothing still leaves the heard candles.
  assert.deepEqual(chartView({ ...base, rows: [] }).candles.map((k) => k.c), [90, 91]);
  const open = chartView({ ...base, position: { openedAt: T0, entryPrice: 92 }, trades: [] });
  assert.deepEqual(open.deals, [{ t: T0, price: 92, side: 'buy' }]);
});

test('the candle line above the chart; one-hour candles gain the weekday', () => {
  const k = { t: T0, o: 100, h: 103, l: 99, c: 102 };
  assert.deepEqual(candleHead(k, 1), { head: '1 min candle at 14:00, +2.00%', o: '$100.00', h: '$103.00', l: '$99.0000', c: '$102.00' });
  assert.equal(candleHead(k, 60).head, '1 hour candle at Tue 14:00, +2.00%');
  assert.deepEqual(candleHead(null, 5), { head: '', o: '—', h: '—', l: '—', c: '—' });
});

test('the source note by mode and load state', () => {
  const one = [{ t: 0, o: 1, h: 1, l: 1, c: 1 }];
  // [mode, rows, info, note]
  const cases = [
    ['demo', [], { state: 'ok', older: 'ok' }, 'Made-up candles for the demo.'],
    ['live', [], { state: 'loading', older: 'loading' }, 'Getting candles from Kraken…'],
    ['live', [], { state: 'failed', older: 'loading' }, 'Getting candles from Kraken…'],
    ['wallet', [], { state: 'failed', older: 'failed' }, 'Kraken’s candles aren’t available right now. This chart shows only the prices seen while the app was open.'],
    ['real', [], { state: 'failed', older: 'failed' }, 'Bybit EU’s candles aren’t available right now. This chart shows only the prices seen while the app was open.'],
    ['live', one, { state: 'ok', older: 'failed' }, 'Candles from Kraken. Its older ones didn’t load, so the chart may start short. It grows while the app stays open.'],
    ['wallet', one, { state: 'ok', older: 'failed' }, 'Candles from Kraken.'],
    ['real', one, { state: 'ok', older: 'ok' }, 'Candles from Bybit EU.'],
  ];
  for (const [mode, rows, info, note] of cases) assert.equal(sourceNote({ mode, rows, info }), note, `${mode} ${JSON.stringify(info)}`);
});

test('each mode gets its own candle source', () => {
  const calls = [];
  const candles = {
    demoSource: (o) => { calls.push(['demo', o.symbol, o.interval, o.history()]); return 'demo'; },
    bybitSource: (o) => { calls.push(['bybit', o.client, o.venueSymbol, o.interval]); return 'bybit'; },
    krakenSource: (o) => { calls.push(['kraken', o.symbol, o.interval, o.stock]); return 'kraken'; },
  };
  const bot = { history: new Map([[SYM, ['sample']]]) };
  const clients = { bybit: 'read-only client', real: 'real-money client' };
  const make = (mode, pair = {}) => makeSource({
    mode, symbol: SYM, pair: { venueSymbol: 'AUSDC', ...pair }, interval: 5, bot, candles, onData: () => {}, bybitClient: (m) => clients[m],
  });
  assert.deepEqual([make('demo'), make('bybit'), make('real'), make('live', { stock: true }), make('wallet')], ['demo', 'bybit', 'bybit', 'kraken', 'kraken']);
  assert.deepEqual(calls, [
    ['demo', SYM, 5, ['sample']],
    ['bybit', 'read-only client', 'AUSDC', 5],
    ['bybit', 'real-money client', 'AUSDC', 5],
    ['kraken', SYM, 5, true],
    ['kraken', SYM, 5, false],
  ]);
  // A pair gone from the feed's list while the screen is open: no exchange source, and the heard candles stay.
  for (const mode of ['bybit', 'live']) {
    assert.equal(makeSource({ mode, symbol: SYM, pair: undefined, interval: 60, bot, candles, onData: () => {}, bybitClient: (m) => clients[m] }), null);
  }
  assert.equal(calls.length, 5);
});
