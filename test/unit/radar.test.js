import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  timesWord, lineWords, judgeOf, radarView, radarRow, laneView, orderRows, radarState, waitingView, moreLiquid, SORT_MS,
} from '../../src/app/radar.js';
import { heatView, heatState, CHOOSE_MS } from '../../src/app/market-map.js';
import { Bot, DEFAULT_SETTINGS, createAccount } from '../../src/engine.js';
import { FAKE_CHECK, JUDGE } from '../../src/engine/moves.js';

const T0 = new Date(2026, 5, 10, 9, 0, 0).getTime();
const raw = (mid, volumeUsd = 1e9) => ({ bid: mid * 0.9995, ask: mid * 1.0005, volumeUsd, change24h: 0 });

/**
 * A real bot whose coins have moved by the given % over 40 s (enough history for a window change).
 * @param {Record<string, number>} moves symbol → % change
 */
function movedBot(moves, over = {}, { thin = [] } = {}) {
  const symbols = Object.keys(moves);
  const bot = new Bot({
    settings: { ...DEFAULT_SETTINGS, autoPct: false, minVolumeUsd: 1000, ...over },
    account: createAccount(1000),
    allowed: symbols,
    pairs: Object.fromEntries(symbols.map((s) => [s, { qtyPrecision: 8 }])),
  });
  for (let t = 0; t <= 40000; t += 5000) {
    for (const s of symbols) {
      const mid = t < 40000 ? 100 : 100 * (1 + moves[s] / 100);
      bot.onQuote(s, raw(mid, thin.includes(s) ? 10 : 1e9), T0 + t);
    }
  }
  return { bot, now: T0 + 40000 };
}

describe('words', () => {
  test('strengths, lines and the judge', () => {
    // value, timesWord, lineWords
    const cases = [[6.14, '6.1×', '6.1%'], [12.4, '12×', '12%'], [100, 'over 100×', '100%'], [0.25, '0.3×', '0.3%'], [9.96, '10×', '10%'], [null, '—', '—']];
    for (const [v, times, line] of cases) assert.deepEqual([timesWord(v), lineWords(v)], [times, line], String(v));
    // minTimes, times, word
    const judged = [[5, 5, 'yes'], [5, 5 - 1e-10, 'yes'], [5, 4.9, 'small'], [5, null, 'new'], [0, null, 'yes'], [0, 1, 'yes']];
    for (const [minTimes, times, word] of judged) assert.equal(judgeOf({ minTimes }, times), word, `${minTimes} ${times}`);
  });
});

describe('the radar', () => {
  test('nine ticked coins: the eight closest, held and skipped ones last, and the count under them', () => {
    const { bot, now } = movedBot(
      { 'A/USD': -2.5, 'B/USD': -1, 'C/USD': -0.5, 'D/USD': 0.2, 'E/USD': 1, 'F/USD': -2, 'G/USD': -0.1, 'H/USD': -4, 'I/USD': 0 },
      {}, { thin: ['H/USD'] },
    );
    assert.ok(bot.buyNow('A/USD', 25, now).ok);
    const v = radarView(bot, { live: true, now });
    assert.deepEqual(v.lanes.map((l) => l.coin), ['F', 'B', 'C', 'G', 'I', 'D', 'E', 'A']);
    assert.equal(v.more, 'Showing the 8 closest of your 9 coins.');
    assert.deepEqual([v.title, v.chip, v.lineLabel, v.low, v.scale], ['Buy-low radar', '-3% in 5 min', 'Buy line -3%', true, true]);
    assert.equal(v.lanes[7].note, 'You hold it');

    // The thin coin is the ninth: skipped ranks below the held one.
    const h = radarRow(bot, 'H/USD', now);
    assert.deepEqual([h.skipped, h.note, h.check, h.priced], [true, 'Skipped now', null, true]);
    assert.ok(!v.lanes.some((l) => l.coin === 'H'));
  });

  test('the card without rows, and the jump side with Auto %', () => {
    const { bot, now } = movedBot({ 'A/USD': 1 });
    assert.equal(radarView(bot, { live: false, now }).empty, 'Waiting for prices.');
    bot.allowed.clear();
    const none = radarView(bot, { live: true, now });
    assert.deepEqual([none.empty, none.scale, none.lanes.length, none.more], ['No coins are ticked. Choose some under Coins.', false, 0, '']);

    const jump = movedBot({ 'A/USD': 1 }, { buyOn: 'jump', autoPct: true, jumpPct: 2.5 });
    const j = radarView(jump.bot, { live: true, now: jump.now });
    assert.deepEqual([j.title, j.chip, j.lineLabel, j.low], ['Jump radar', 'Auto % in 5 min', 'Jump line', false]);
    // Still learning: the owner's 2.5 % stands in, and the lane says so.
    assert.equal(j.lanes[0].note, 'line +2.5%');
    assert.equal(j.lanes[0].label, 'A, +1.00% in 5 min, its line +2.5%');
  });

  test('a lane: where the marker sits, its note, its change text and marks', () => {
    const row = (o) => ({ symbol: 'SOL/USD', skipped: false, note: null, change: -1.5, line: 3, check: null, ready: false, priced: true, ...o });
    const dip = { jump: false, autoPct: false, windowMin: 5, live: true };
    const half = laneView(row(), dip);
    assert.equal(half.pos, 47.5);
    assert.deepEqual(half.fill, { left: 47.5, width: 32.5 });
    assert.deepEqual([half.change, half.tone, half.falling, half.waiting, half.note], ['-1.50%', 'down', true, false, '']);

    const noHistory = laneView(row({ change: null }), dip);
    assert.deepEqual([noHistory.change, noHistory.waiting, noHistory.pos, noHistory.fill.width], ['…', true, 80, 0]);
    assert.equal(noHistory.label, 'SOL, collecting prices');
    assert.equal(laneView(row({ change: null, priced: false }), dip).change, '—');
    assert.equal(laneView(row({ change: 1 }), { ...dip, jump: true }).pos, 20 + (1 / 3) * 65);

    // check, ready, jump side, note
    const notes = [
      [{ checking: true, judge: 'small' }, false, false, 'Too small'],
      [{ checking: true, judge: 'new' }, false, false, 'Learning'],
      [{ checking: true, judge: 'yes' }, false, false, 'Checking'],
      [{ checking: false, judge: 'yes' }, true, false, 'Low now'],
      [{ checking: false, judge: 'yes' }, true, true, ''],
    ];
    for (const [check, ready, jump, note] of notes) {
      const v = laneView(row({ check, ready }), { ...dip, jump });
      assert.deepEqual([v.note, v.over], [note, ready], JSON.stringify(check));
    }
    const held = laneView(row({ note: 'You hold it' }), { ...dip, autoPct: true });
    assert.equal(held.label, 'SOL, -1.50% in 5 min, its line -3.0%, You hold it');
    assert.equal(laneView(row({ skipped: true, note: 'Skipped now' }), { ...dip, live: false }).aside, true);
    assert.equal(laneView(row(), { ...dip, live: false }).disabled, true);
  });

  test('the order holds for 4 s and under a finger, and is sorted at once when a coin goes', () => {
    const row = (symbol, change) => ({ symbol, skipped: false, note: null, change, line: 3, check: null, ready: false, priced: true });
    const state = radarState();
    const coins = (rows) => rows.map((r) => r.symbol);
    assert.deepEqual(coins(orderRows(state, [row('A', -1), row('B', -2)], T0, 'dip')), ['B', 'A']);
    assert.deepEqual(coins(orderRows(state, [row('A', -3), row('B', -2)], T0 + SORT_MS - 1, 'dip')), ['B', 'A']);
    state.pressed = true;
    assert.deepEqual(coins(orderRows(state, [row('A', -3), row('B', -2)], T0 + SORT_MS, 'dip')), ['B', 'A']);
    state.pressed = false;
    assert.deepEqual(coins(orderRows(state, [row('A', -3), row('B', -2)], T0 + SORT_MS, 'dip')), ['A', 'B']);
    // B unticked: sorted again at once; a new coin too.
    assert.deepEqual(coins(orderRows(state, [row('A', -3), row('C', -4)], T0 + SORT_MS + 1, 'dip')), ['C', 'A']);
    // Ties go by the coin's name.
    assert.deepEqual(coins(orderRows(radarState(), [row('Z', null), row('M', null)], T0, 'jump')), ['M', 'Z']);
  });

  test('a ready coin is lit and sorted first', () => {
    // A fall of 4 % that has held for 20 s but not yet climbed off its low; the judge needs no strength here.
    const bot = new Bot({
      settings: { ...DEFAULT_SETTINGS, autoPct: false, minVolumeUsd: 0, bouncePct: 0.5 }, account: createAccount(1000),
      allowed: ['A/USD', 'B/USD'], pairs: { 'A/USD': {}, 'B/USD': {} }, judge: { minTimes: 0 },
    });
    let t = T0;
    for (; t <= T0 + 60000; t += 5000) { bot.onQuote('A/USD', raw(100), t); bot.onQuote('B/USD', raw(100), t); }
    for (const mid of [98, 96, 96, 96, 96, 96]) { bot.onQuote('A/USD', raw(mid), t); bot.onQuote('B/USD', raw(99), t); t += 5000; }
    const now = t - 5000;
    assert.ok(bot.dipInfo('A/USD', now) && !bot.dipInfo('A/USD', now).checking, 'the low has held');
    const v = radarView(bot, { live: true, now });
    assert.deepEqual(v.lanes.map((l) => [l.coin, l.over, l.note]), [['A', true, 'Low now'], ['B', false, '']]);
  });
});

describe('the waiting line', () => {
  const report = (o) => ({ watched: 3, passing: 3, resting: 0, best: { symbol: 'SOL/USD', pct: -1.2, line: 2.25, share: 0.5 }, dip: null, blocked: null, ...o });
  function stub({ settings = {}, running = true, real = false, halted = false, waiting = report(), ticked = ['SOL/USD', 'ETH/USD', 'BTC/USD'], quoted = ticked } = {}) {
    const s = { ...DEFAULT_SETTINGS, autoPct: false, ...settings };
    return {
      settings: s, running, real, minUsd: real ? 1 : 10, fake: FAKE_CHECK, judge: JUDGE,
      account: { pausedUntil: new Date(2026, 5, 10, 10, 30, 0).getTime() },
      allowed: new Set(ticked), pairs: Object.fromEntries(quoted.map((q) => [q, {}])),
      quotes: new Map(quoted.map((q) => [q, { spreadPct: 0.1, volumeUsd: 1e9 }])),
      passesFilters: (q) => q.volumeUsd >= s.minVolumeUsd,
      dailyHalted: () => halted, waiting: () => waiting,
    };
  }
  const line = (o, page = {}) => waitingView(stub(o), { live: true, now: T0, ...page }).text;

  test('off, blocked, and nothing to say', () => {
    // bot, page, text
    const cases = [
      [{ running: false }, {}, 'To practise right now, press Buy next to any coin.'],
      [{ running: false, real: true }, {}, 'To buy with real money yourself, press Buy next to any coin.'],
      [{ running: false, halted: true }, {}, 'Stopped for today by the daily loss limit. You can still press Buy next to any coin yourself.'],
      [{ waiting: report({ blocked: 'streak_pause' }) }, {}, 'Paused after 3 losing trades in a row. It buys again at 10:30:00.'],
      [{ waiting: report({ blocked: 'rate_limit' }), settings: { maxBuysPerHour: 1 } }, {}, 'It made 1 buy in the last hour, the most you allow, so it waits.'],
      [{ waiting: report({ blocked: 'max_open' }) }, {}, 'All your trade slots (3) are full, so it won’t buy until one sells.'],
      [{ waiting: report({ blocked: 'no_funds' }) }, {}, 'Less than $10 is free, so it can’t buy until a trade sells.'],
      [{ waiting: report({ blocked: 'no_funds' }), real: true }, {}, 'Less than $1 is free, so it can’t buy until a trade sells.'],
      [{ waiting: report({ watched: 0, passing: 0 }) }, {}, ''],
      [{ waiting: report({ passing: 0 }) }, {}, 'None of your coins pass your volume and spread rules right now.'],
      [{ waiting: report({ best: null, resting: 3 }) }, {}, 'Your coins are held or were just sold. After a sale, the bot waits 30 min before it buys that coin again.'],
      [{ waiting: report({ best: null, resting: 1 }) }, {}, 'Collecting prices for your coins…'],
      [{}, { live: false }, ''],
    ];
    for (const [o, page, text] of cases) assert.equal(line(o, page), text, JSON.stringify(o));
  });

  test('the next buy, by side, Auto % and the drop being watched', () => {
    const drop = (o) => ({ symbol: 'SOL/USD', fellPct: -3.2, buyAt: 96.8, tooHigh: false, checking: false, times: 6.14, ...o });
    const cases = [
      [{ settings: { buyOn: 'jump', autoPct: true }, waiting: report({ best: { symbol: 'SOL/USD', pct: 1.5, line: 2.25 } }) },
        'Closest now: SOL, +1.50% of its +2.3% in 5 min. It buys when a coin reaches its own Auto %, the rise holds for 40 seconds, and the auto judge agrees.'],
      [{ settings: { buyOn: 'jump' }, waiting: report({ best: { symbol: 'SOL/USD', pct: 1.5, line: 3 } }) },
        'Closest now: SOL, +1.50% in 5 min. It buys when one reaches +3%, the rise holds for 40 seconds, and the auto judge agrees.'],
      [{ settings: { autoPct: true } }, 'Closest to a buy: SOL, -1.20% of its -2.3% in 5 min. Each coin buys after a drop of its own Auto %.'],
      [{ settings: { bouncePct: 0.5 }, waiting: report({ best: { symbol: 'SOL/USD', pct: 0.3, line: 3 } }) },
        'None of your coins is dropping right now. It buys after a drop of 3% or more, once the price turns back up.'],
      [{}, 'Biggest drop now: SOL, -1.20% in 5 min. It buys after a drop of 3% or more.'],
      [{ waiting: report({ dip: drop({ checking: true }) }) },
        'SOL dropped 3.20%. Checking that the low is real: it has to hold for 15 seconds before the bot buys. Size: 6.1× its usual move, enough to buy.'],
      [{ waiting: report({ dip: drop({ checking: true, times: null }) }) },
        'SOL dropped 3.20%. Checking that the low is real: it has to hold for 15 seconds before the bot buys. The auto judge is still learning how much this coin usually moves.'],
      [{ waiting: report({ dip: drop() }) }, 'SOL dropped 3.20% and is low now. The bot buys when it climbs back to $96.8000.'],
      [{ waiting: report({ dip: drop({ times: 2 }) }) }, 'SOL dropped 3.20%, but that is only 2.0× its usual move, so the auto judge says no unless it falls further.'],
      [{ waiting: report({ dip: drop({ times: null }) }) }, 'SOL dropped 3.20%, but the auto judge needs 3 minutes of its prices first, so it won’t buy this one.'],
      // Too high is named only for the best coin past its line.
      [{ waiting: report({ dip: drop({ tooHigh: true }), best: { symbol: 'SOL/USD', pct: -3, line: 3 } }) },
        'SOL dropped 3.20%, but it’s still not cheaper than 15 min ago, so the bot waits.'],
      [{ waiting: report({ dip: drop({ tooHigh: true }) }) }, 'Biggest drop now: SOL, -1.20% in 5 min. It buys after a drop of 3% or more.'],
    ];
    for (const [o, text] of cases) assert.equal(line({ ...o, quoted: ['SOL/USD', 'ETH/USD', 'BTC/USD'] }), text, JSON.stringify(o));
  });

  test('a few coins and more liquid ones: the long-wait note, except for a named drop or on the demo', () => {
    const few = { ticked: ['SOL/USD'], quoted: ['SOL/USD', 'ETH/USD', 'ADA/USD'], waiting: report({ watched: 1, passing: 1 }) };
    const v = waitingView(stub(few), { live: true, now: T0 });
    assert.equal(v.more, 2);
    assert.equal(v.text, 'Biggest drop now: SOL, -1.20% in 5 min. It buys after a drop of 3% or more. With only a few coins, that can take a long time.');
    const demo = waitingView(stub(few), { live: true, now: T0, demo: true });
    assert.deepEqual([demo.more, demo.text.endsWith('or more.')], [0, true]);
    const named = stub({ ...few, waiting: report({ watched: 1, passing: 1, dip: { symbol: 'SOL/USD', fellPct: -3, buyAt: 97, tooHigh: false, checking: false, times: 9 } }) });
    assert.doesNotMatch(waitingView(named, { live: true, now: T0 }).text, /long time/);
    // Stock tokens and coins failing the rules are not "more liquid coins".
    const b = stub(few);
    b.pairs['ETH/USD'].stock = true;
    b.quotes.get('ADA/USD').volumeUsd = 10;
    assert.equal(moreLiquid(b, false), 0);
  });

  test('a real bot answers the running line', () => {
    const { bot, now } = movedBot({ 'A/USD': -1.2, 'B/USD': 0.4 });
    bot.start(now);
    assert.equal(waitingView(bot, { live: true, now }).text, 'Biggest drop now: A, -1.20% in 5 min. It buys after a drop of 3% or more.');
  });
});

describe('the market map', () => {
  function mapBot(n, { vol = (i) => (i + 1) * 1e6, change = () => 1, allowed = [] } = {}) {
    const quotes = new Map();
    for (let i = 0; i < n; i++) quotes.set(`C${i}/USD`, { volumeUsd: vol(i), spreadPct: 0.1 });
    return {
      settings: { ...DEFAULT_SETTINGS }, quotes, allowed: new Set(allowed),
      passesFilters: (q) => q.volumeUsd >= 500000,
      windowChange: (symbol) => change(Number(symbol.slice(1, symbol.indexOf('/')))),
    };
  }

  test('the 24 busiest coins that pass the rules, kept for 15 s', () => {
    const bot = mapBot(30, { vol: (i) => (i === 0 ? 1 : (i + 1) * 1e6) });
    const state = heatState();
    const first = heatView(bot, { live: true, now: T0, state }).tiles.map((t) => t.coin);
    assert.equal(first.length, 24);
    assert.equal(first[0], 'C29');
    assert.ok(!first.includes('C0') && !first.includes('C5'), 'too thin, or not busy enough');
    // Volumes turn round: the same coins show until 15 s have passed.
    bot.quotes.forEach((q, s) => { q.volumeUsd = 1e9 - Number(s.slice(1, s.indexOf('/'))) * 1e6; });
    assert.deepEqual(heatView(bot, { live: true, now: T0 + CHOOSE_MS - 1, state }).tiles.map((t) => t.coin), first);
    assert.equal(heatView(bot, { live: true, now: T0 + CHOOSE_MS, state }).tiles[0].coin, 'C0');
  });

  test('tiles: change, tint, the ticked dot; the empty sentences', () => {
    const bot = mapBot(3, { change: (i) => [null, -1.5, 3][i], allowed: ['C2/USD'] });
    const v = heatView(bot, { live: true, now: T0 });
    assert.deepEqual(v.tiles.map((t) => [t.coin, t.change, t.shade, t.down, t.ticked]), [
      ['C2', '+3.00%', 60, false, true], ['C1', '-1.50%', 42, true, false], ['C0', '…', 0, false, false],
    ]);
    assert.equal(v.note, 'The busiest coins that pass your rules, and how far each moved in 5 min. A yellow dot marks coins on your list. Tap one to see its chart.');
    assert.deepEqual([heatView(bot, { live: false, now: T0 }).empty, heatView(bot, { live: false, now: T0 }).tiles.length], ['Waiting for prices.', 0]);
    assert.equal(heatView(mapBot(0), { live: true, now: T0 }).empty, 'No coin passes your volume and spread rules right now.');
  });
});
