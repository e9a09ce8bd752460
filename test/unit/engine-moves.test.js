import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBot, feed, quote, pricePath, T0 } from './price-path.js';
import { dipInfo, riseInfo, liveChecks, movers, strength, clearAlerts, moveStart, oddSpread, judgeMove, MAX_ALERTS } from '../../src/engine/moves.js';
import { usualWiggle, seedMinutes } from '../../src/engine/auto.js';
import { Bot, DEFAULT_SETTINGS, createAccount } from '../../src/engine.js';

const SYM = 'AAA/USD';
// Four minutes of a coin that swings 0.1 % every 30 s: usual wiggle 0.1 × √10 ≈ 0.32 % over 5 min.
const CALM = 'swing 100 to 100.1 for 4 min';
const near = (actual, expected, tol = 1e-6) =>
  assert.ok(Math.abs(actual - expected) <= tol, `${actual} is not ${expected}`);

describe('buying low', () => {
  test('a fall that holds and climbs off its low is called and handed to the buying rules', () => {
    const bot = fakeBot({ bouncePct: 0.5 });
    const { alerts, end } = feed(bot, `${CALM}, fall to 96 over 60 s, hold 20 s, climb to 96.6`);
    assert.equal(alerts.length, 1);
    const [a] = alerts;
    assert.equal(a.kind, 'dip');
    assert.equal(a.t, end);
    near(a.pct, -4);
    near(a.turnPct, (96.6 / 96 - 1) * 100);
    assert.equal(a.windowMin, 5);
    assert.equal(a.wigglePct, 0.32);
    assert.equal(a.times, 12.6);
    assert.equal(a.outcome, 'bought');
    assert.deepEqual(bot.moves.map((m) => m.alert), [a]);
    assert.equal(bot.alerts[0], a);
    assert.deepEqual(bot.lastDip.get(SYM), { t: end, low: 96 });
    assert.equal(bot.dips.has(SYM), false);
  });

  test('the climb and the ceiling decide between a call, a wait and a late price (100 → 96, climb 0.5)', () => {
    // ceiling = min(96 × 1.015, 100 × 0.985) = 97.44
    // columns: what follows the fall, the alert's outcome or reason (null: no alert)
    const cases = [
      ['hold 20 s, 96.4', null], // climbed 0.42 %: not turned yet
      ['hold 20 s, 96.5', 'bought'],
      ['hold 20 s, 97.44', 'bought'],
      ['hold 20 s, 97.5', 'too_fast'],
      ['97.5', 'fake_low'], // shot up before the low had held
      ['96.5', null], // turned, but not held yet: keeps watching
    ];
    for (const [tail, want] of cases) {
      const bot = fakeBot({ bouncePct: 0.5 });
      const { alerts } = feed(bot, `${CALM}, fall to 96 over 60 s, ${tail}`);
      assert.deepEqual(alerts.map((a) => a.reason ?? a.outcome), want === null ? [] : [want], tail);
      if (want !== null && want !== 'bought') assert.equal(bot.moves.length, 0, tail);
    }
  });

  test('the ceiling is never more than half way back up the line', () => {
    // climb 1.5 off 97: min(97 × 1.025, 100 × 0.985) = 98.5
    for (const [price, want] of [[98.5, 'bought'], [98.6, 'too_fast']]) {
      const bot = fakeBot({ bouncePct: 1.5 });
      const { alerts } = feed(bot, `${CALM}, fall to 97 over 60 s, hold 20 s, ${price}`);
      assert.deepEqual(alerts.map((a) => a.reason ?? a.outcome), [want], String(price));
    }
  });

  test('a late price after a hold on a coin that was cheaper 15 minutes ago is not_low', () => {
    const bot = fakeBot({ bouncePct: 0.5 });
    const { alerts } = feed(bot, 'swing 95 to 95.1 for 6 min, climb to 100 over 4 min, 100 for 5 min, fall to 96 over 60 s, hold 20 s, 97.5');
    assert.deepEqual(alerts.filter((a) => a.kind === 'dip').map((a) => a.reason), ['not_low']);
  });

  test('a low above the price of 15 minutes ago keeps watching instead of buying', () => {
    const bot = fakeBot();
    const { alerts, end } = feed(bot, 'swing 90 to 90.1 for 6 min, climb to 100 over 4 min, 100 for 5 min, fall to 96 over 60 s, hold 30 s');
    assert.deepEqual(alerts.filter((a) => a.kind === 'dip'), []);
    const info = dipInfo(bot, SYM, end);
    assert.equal(info.tooHigh, true);
    assert.equal(info.checking, false);
  });

  test('a fall of exactly the line starts a watch; a hair less does not', () => {
    for (const [low, watched] of [[97, true], [97.0001, false]]) {
      const bot = fakeBot();
      feed(bot, `100 for 1 min, ${low}`);
      assert.equal(bot.dips.has(SYM), watched, String(low));
    }
  });

  test('a held low needs 15 s and 3 prices: the third price calls it', () => {
    const bot = fakeBot();
    const { alerts, end } = feed(bot, `${CALM}, 96, every 15 s, hold 15 s`);
    assert.deepEqual(alerts, []);
    assert.deepEqual(
      (({ checking, heldMs, prices, needMs, needPrices }) => ({ checking, heldMs, prices, needMs, needPrices }))(dipInfo(bot, SYM, end)),
      { checking: true, heldMs: 15000, prices: 2, needMs: 15000, needPrices: 3 },
    );
    const called = quote(bot, SYM, end + 1000, 96);
    assert.equal(called.length, 1);
    assert.equal(called[0].outcome, 'bought');
  });

  test('a low that keeps sliding past the band never holds', () => {
    // columns: line (dipPct), slide per 5 s, called while it slides
    // The band is 0.5 % × min(1, line / 3): 0.5 % for a 3 % line, 0.25 % for 1.5 %.
    const cases = [
      [3, -0.2, false], // third step is 0.6 % under the hold's low
      [3, -0.1, true], // five steps stay inside the band, the hold completes
      [1.5, -0.1, false], // third step is 0.3 %, beyond 0.25 %
    ];
    for (const [line, step, called] of cases) {
      const bot = fakeBot({ dipPct: line });
      const slide = feed(bot, `${CALM}, fall to ${100 - line - 0.5} over 30 s, step ${step}% for 2 min`);
      assert.equal(slide.alerts.length > 0, called, `line ${line}, step ${step}`);
      if (called) continue;
      assert.equal(bot.dips.has(SYM), true);
      // Once the slide stops, the low holds and is called.
      const { alerts } = feed(bot, 'hold 20 s', { after: slide.last });
      assert.equal(alerts.length, 1);
      near(alerts[0].pct, (slide.last.price / 100 - 1) * 100, 0.2);
    }
  });

  test('a price with an odd spread, or one failing the owner’s spread rule, does not set the bottom', () => {
    // columns: the coin's usual spread, the spread of the bad price
    const cases = [
      [0.05, 0.45], // odd: over 4 times the usual
      [0.2, 0.6], // not odd for this coin, but wider than the 0.5 % the owner allows
    ];
    for (const [usual, spread] of cases) {
      const bot = fakeBot({ bouncePct: 0.5 });
      const path = `${CALM}, fall to 96 over 60 s, spread ${spread}%, 95, spread ${usual}%, 96, hold 20 s, climb to 96.6`;
      const { alerts } = feed(bot, path, { spreadPct: usual });
      assert.equal(alerts.length, 1, String(spread));
      near(alerts[0].pct, -4);
    }
  });

  test('the judge turns down a fall within the coin’s usual wiggle and one too new to judge', () => {
    // columns: path before the fall, judge numbers laid over JUDGE, outcome or reason, times, wigglePct
    const cases = [
      ['swing 100 to 100.3 for 4 min', {}, 'judge_wiggle', 4.2, 0.95],
      ['100 for 2 min', {}, 'judge_new', undefined, undefined],
      ['100 for 2 min', { minTimes: 0 }, 'bought', undefined, undefined], // a judge that asks nothing
      ['swing 100 to 100.3 for 4 min', { minTimes: 4 }, 'bought', 4.2, 0.95],
    ];
    for (const [before, judge, want, times, wigglePct] of cases) {
      const bot = fakeBot();
      bot.judge = { ...bot.judge, ...judge };
      const { alerts } = feed(bot, `${before}, fall to 96 over 60 s, hold 20 s`);
      assert.equal(alerts.length, 1, before);
      const [a] = alerts;
      assert.equal(a.reason ?? a.outcome, want, `${before} ${JSON.stringify(judge)}`);
      assert.equal(a.times, times);
      assert.equal(a.wigglePct, wigglePct);
      assert.equal('times' in a, times !== undefined);
      assert.equal(bot.moves.length, want === 'bought' ? 1 : 0);
    }
  });

  test('after a turn the coin rests a window unless it falls 1 % under that low and could be bought', () => {
    // columns: can the buying rules buy now, price after the call, watch started
    const cases = [
      [true, 94.9, true],
      [false, 94.9, false],
      [true, 95.1, false],
    ];
    for (const [decideOk, price, watched] of cases) {
      const bot = fakeBot();
      const { alerts, last } = feed(bot, `${CALM}, fall to 96 over 60 s, hold 20 s`);
      assert.equal(alerts.length, 1);
      assert.equal(bot.dips.has(SYM), false);
      bot.decideOk = decideOk;
      assert.deepEqual(feed(bot, String(price), { after: last }).alerts, []);
      assert.equal(bot.dips.has(SYM), watched, `${decideOk} ${price}`);
    }
  });

  test('unticking the coin or buying jumps forgets the watch', () => {
    for (const change of [(bot) => bot.allowed.delete(SYM), (bot) => (bot.settings.buyOn = 'jump')]) {
      const bot = fakeBot();
      const { end } = feed(bot, `${CALM}, fall to 96 over 60 s`);
      assert.equal(bot.dips.has(SYM), true);
      change(bot);
      assert.equal(dipInfo(bot, SYM, end), null);
      quote(bot, SYM, end + 5000, 96);
      assert.equal(bot.dips.has(SYM), false);
    }
  });

  test('a watch whose low is older than one window is forgotten', () => {
    const bot = fakeBot();
    const { end } = feed(bot, `${CALM}, fall to 96 over 60 s`);
    assert.notEqual(dipInfo(bot, SYM, end + 5 * 60000), null);
    assert.equal(dipInfo(bot, SYM, end + 5 * 60000 + 1), null);
  });

  test('with Auto % on, the climb is made for the coin’s own line', () => {
    // Flat candles: no usual move, so the line is the round trip: 2 × 0.55 + 0.1 = 1.2 %.
    const bot = fakeBot({ autoPct: true, bouncePct: 0.5, feePct: 0.55 });
    const candles = Array.from({ length: 80 }, (_, i) => ({ t: T0 - (80 - i) * 60000, c: 100 }));
    seedMinutes(bot, SYM, candles);
    const { end } = feed(bot, `${CALM}, fall to 98.5 over 60 s`, { spreadPct: 0.1 });
    const info = dipInfo(bot, SYM, end);
    near(info.line, 1.2);
    near(info.buyAt, info.low * 1.003);
  });
});

describe('jumps', () => {
  test('a jump that holds 40 s over 3 prices is called; what happens to it depends on how the bot buys', () => {
    // columns: buyOn, coin ticked, reason (null: handed to the buying rules)
    const cases = [
      ['dip', true, 'buys_low'],
      ['dip', false, 'not_allowed'],
      ['jump', true, null],
      ['jump', false, null],
    ];
    for (const [buyOn, ticked, reason] of cases) {
      const bot = fakeBot({ buyOn }, { allowed: ticked ? [SYM] : [] });
      const { alerts } = feed(bot, `${CALM}, climb to 104 over 20 s, hold 45 s`);
      assert.equal(alerts.length, 1, `${buyOn} ${ticked}`);
      const [a] = alerts;
      assert.equal(a.kind, 'jump');
      near(a.pct, 4);
      assert.equal(a.reason, reason);
      assert.equal(a.wigglePct, 0.32);
      assert.equal(a.times, 12.6);
      assert.equal(bot.moves.length, reason === null ? 1 : 0);
      assert.equal(bot.lastAlert.get(SYM), a.t);
    }
  });

  test('a held jump reports the bigger of the window change now and the rise since the check began', () => {
    // The check starts from 100; by the time it holds, the window reaches back to 98.
    const bot = fakeBot();
    const { alerts } = feed(bot, '100 for 20 s, 98 for 280 s, 104, hold 45 s');
    assert.equal(alerts.length, 1);
    near(alerts[0].pct, (104 / 98 - 1) * 100);
  });

  test('the check is started on the first price over the line and needs both 40 s and 3 prices', () => {
    const bot = fakeBot();
    const { alerts, end } = feed(bot, `${CALM}, 104, every 40 s, hold 40 s`);
    assert.deepEqual(alerts, []);
    const info = riseInfo(bot, SYM, end);
    assert.equal(info.heldMs, 40000);
    assert.equal(info.prices, 2);
    assert.equal(quote(bot, SYM, end + 1000, 104).length, 1);
    // A rise priced wider than the owner allows starts nothing.
    const wide = fakeBot();
    feed(wide, `${CALM}, spread 0.6%, 104, hold 45 s`, { spreadPct: 0.2 });
    assert.equal(wide.rises.size + wide.alerts.length, 0);
  });

  test('a jump that falls under 60 % of its biggest rise is fake; a higher peak raises the floor', () => {
    // columns: prices after the calm, alert reasons, keepPct of the check still running
    const cases = [
      ['104, 102.3', ['fake_jump'], null], // floor +2.4 %
      ['104, 102.5', [], 2.4],
      ['104, 108, 104.7', ['fake_jump'], null], // floor +4.8 %
      ['104, 108, 104.9', [], 4.8],
    ];
    for (const [tail, reasons, keepPct] of cases) {
      const bot = fakeBot();
      const { alerts, end } = feed(bot, `${CALM}, ${tail}`);
      assert.deepEqual(alerts.map((a) => a.reason), reasons, tail);
      if (reasons.length) {
        near(alerts[0].pct, 4); // the rise when the check began
        assert.equal(bot.lastAlert.get(SYM), end);
        assert.equal(bot.rises.has(SYM), false);
      } else {
        near(riseInfo(bot, SYM, end).keepPct, keepPct);
      }
    }
  });

  test('a jump held on a coin with 2 minutes of history is too new to judge', () => {
    const bot = fakeBot({ buyOn: 'jump' });
    const { alerts } = feed(bot, '100 for 2 min, 104, hold 45 s');
    assert.equal(alerts.length, 1);
    assert.equal(alerts[0].reason, 'judge_new');
    assert.equal('times' in alerts[0], false);
    assert.equal('wigglePct' in alerts[0], false);
    assert.equal(bot.moves.length, 0);
  });

  test('with a price every 10 s the wiggle is known after 3.5 minutes before the move, not after 2.5', () => {
    for (const [minutes, known] of [[3.5, true], [2.5, false]]) {
      const bot = fakeBot();
      const { alerts } = feed(bot, `every 10 s, swing 100 to 100.1 for ${minutes * 60} s, 104, hold 45 s`);
      assert.equal(alerts.length, 1);
      assert.equal(alerts[0].reason, known ? 'buys_low' : 'judge_new', `${minutes} min`);
      assert.equal(alerts[0].wigglePct, known ? 0.32 : undefined);
    }
  });

  test('after a jump alert another rise within one window is ignored', () => {
    const bot = fakeBot();
    const { alerts, last } = feed(bot, `${CALM}, 104, hold 45 s`);
    assert.equal(alerts.length, 1);
    const again = feed(bot, 'fall to 100 over 30 s, 100 for 1 min, 104.5, hold 45 s', { after: last });
    assert.deepEqual(again.alerts, []);
    assert.equal(bot.rises.has(SYM), false);
    // One window after the alert a rise is checked again.
    feed(bot, '108', { after: { t: alerts[0].t + 5 * 60000 - 5000, price: 0 } });
    assert.equal(bot.rises.has(SYM), true);
  });

  test('the alert list keeps the newest 100', () => {
    const bot = fakeBot();
    const points = pricePath('100 for 1 min, 104, 102');
    for (let i = 0; i <= MAX_ALERTS; i++) {
      for (const p of points) quote(bot, `C${String(i).padStart(3, '0')}/USD`, p.t, p.price);
    }
    assert.equal(bot.alerts.length, MAX_ALERTS);
    assert.equal(bot.alerts[0].symbol, 'C100/USD');
    assert.equal(bot.alerts.at(-1).symbol, 'C001/USD');
    clearAlerts(bot);
    assert.equal(bot.alerts.length, 0);
    assert.equal(bot.lastAlert.size, 0);
  });
});

describe('screens', () => {
  test('liveChecks puts buyable judge-yes rows first, then judge-yes, then by times and size, ties by symbol', () => {
    const bot = fakeBot({ buyOn: 'dip' }, { allowed: ['BBB/USD', 'AAA/USD', 'CCC/USD', 'DDD/USD', 'EEE/USD'] });
    // Every path ends at T0 + 245 s. Identical jumps on BBB and AAA (ticked, but the bot buys
    // drops); a fall on CCC; a small jump for its wiggle on EEE; a new coin's jump on DDD.
    for (const s of ['BBB/USD', 'AAA/USD']) feed(bot, `${CALM}, 104`, { symbol: s });
    feed(bot, `${CALM}, fall to 96 over 60 s`, { symbol: 'CCC/USD', t0: T0 - 60000 });
    feed(bot, 'swing 100 to 100.3 for 4 min, 104', { symbol: 'EEE/USD' });
    const { end } = feed(bot, '100 for 2 min, 104', { symbol: 'DDD/USD', t0: T0 + 120000 });
    const rows = liveChecks(bot, end);
    assert.deepEqual(rows.map((r) => [r.symbol, r.kind, r.judge, r.buys]), [
      ['CCC/USD', 'low', 'yes', true],
      ['AAA/USD', 'jump', 'yes', false],
      ['BBB/USD', 'jump', 'yes', false],
      ['EEE/USD', 'jump', 'small', false],
      ['DDD/USD', 'jump', 'new', false],
    ]);
    assert.deepEqual(
      (({ heldMs, needMs, prices, needPrices, checking, tooHigh }) => ({ heldMs, needMs, prices, needPrices, checking, tooHigh }))(rows[1]),
      { heldMs: 0, needMs: 40000, prices: 1, needPrices: 3, checking: true, tooHigh: false },
    );
    assert.equal(liveChecks(bot, end, 2).length, 2);
    // Buying jumps makes the ticked, free jumps the first rows.
    bot.settings.buyOn = 'jump';
    assert.deepEqual(liveChecks(bot, end).map((r) => r.symbol), ['AAA/USD', 'BBB/USD', 'EEE/USD', 'DDD/USD']);
    // A quote older than 60 s drops the row.
    assert.deepEqual(liveChecks(bot, end + 60001), []);
  });

  test('movers rank known wiggles by times, then changes by size, then the rest; ties by the 24-hour change, then first heard', () => {
    const bot = fakeBot();
    // Coins heard for less than 3 minutes have no wiggle yet; all are asked at T0 + 250 s.
    const at = (s, path, { change24h = 0, t0 = T0 + 150000 } = {}) => {
      for (const p of pricePath(path, { t0 })) quote(bot, s, p.t, p.price, { change24h });
    };
    at('NEW/USD', '100 for 1 min, 102.5');
    at('BIG/USD', `${CALM}, 100.1 for 5 s, 101`, { t0: T0 });
    at('SMALL/USD', `${CALM}, 100.1 for 5 s, 100.5`, { t0: T0 });
    at('ZED/USD', '100 for 1 min, 101', { change24h: 1 });
    at('TIE/USD', '100 for 1 min, 101', { change24h: 1 });
    at('DOWN/USD', '100 for 1 min, 101', { change24h: -3 });
    at('NONE/USD', '100 for 20 s', { t0: T0 + 230000 }); // too little history for a change
    const end = T0 + 250000;
    const rows = movers(bot, end);
    assert.deepEqual(rows.map((r) => r.symbol), ['BIG/USD', 'SMALL/USD', 'NEW/USD', 'DOWN/USD', 'ZED/USD', 'TIE/USD', 'NONE/USD']);
    assert.deepEqual(Object.keys(rows[0]).sort(), ['change24h', 'pct', 'price', 'symbol', 'times']);
    assert.equal(rows.at(-1).pct, null);
    assert.equal(movers(bot, end, 3).length, 3);
  });

  test('strength keeps its wiggle for 15 s, and works it out again at once when the window changes', () => {
    const bot = fakeBot();
    const { end } = feed(bot, `${CALM}, 100.1 for 5 s`);
    near(strength(bot, SYM, end).wiggle, 0.1 * Math.sqrt(10), 0.001);
    // columns: time after the first measure, window, worked out again
    const cases = [
      [14999, 5, false],
      [15000, 5, true],
      [15001, 1, true],
    ];
    for (const [dt, windowMin, again] of cases) {
      bot.settings.windowMin = windowMin;
      const before = bot.wiggles.get(SYM).at;
      const st = strength(bot, SYM, end + dt);
      assert.equal(bot.wiggles.get(SYM).at, again ? end + dt : before, `${dt} ${windowMin}`);
      near(st.wiggle, 0.1 * Math.sqrt(windowMin * 2), 0.001);
    }
    assert.equal(strength(bot, 'BBB/USD', end), null);
  });
});

describe('measures', () => {
  const withHistory = (rows) => {
    const bot = fakeBot();
    bot.history.set(SYM, rows.map(([t, price, spreadPct = 0.05]) => ({ t: T0 + t * 1000, price, spreadPct })));
    return bot;
  };

  test('the usual wiggle is the lower middle 30-second move, scaled to the window, from 3 minutes of samples', () => {
    // 30-second moves of 1 % to 6 %, then a 50 % one after the time it is learned up to.
    const prices = [100];
    for (let k = 1; k <= 6; k++) prices.push(prices[k - 1] * (1 + k / 100));
    const bot = withHistory([...prices.map((p, i) => [i * 30, p]), [210, prices[6] * 1.5]]);
    near(usualWiggle(bot, SYM, T0 + 180000), 3 * Math.sqrt(10), 1e-6);
    assert.equal(usualWiggle(bot, SYM, T0 + 180000 - 1), null);
    assert.equal(usualWiggle(bot, SYM, T0 - 1), null);
    bot.settings.windowMin = 15;
    near(usualWiggle(bot, SYM, T0 + 180000), 3 * Math.sqrt(30), 1e-6);
    // Fewer than 3 moves: unknown.
    assert.equal(usualWiggle(withHistory([[0, 1], [100, 1], [180, 1]]), SYM, T0 + 180000), null);
  });

  test('a move began at the newest price still within a quarter of its size', () => {
    // columns: from, extreme, up to (s), start (s)
    const bot = withHistory([[0, 100], [10, 100], [20, 99.5], [30, 99], [40, 98], [50, 96], [60, 99.2]]);
    const cases = [
      [100, 96, 50, 30], // edge 99: the price 99 at 30 s
      [100, 96, 60, 60], // the later 99.2 is back within the quarter
      [96, 100, 50, 50], // a rise from 96: edge 97, the newest price at or below it
      [110, 96, 50, 0], // edge 106.5, nothing that high: the first price
    ];
    for (const [from, extreme, upTo, start] of cases) {
      assert.equal(moveStart(bot, SYM, from, extreme, T0 + upTo * 1000), T0 + start * 1000, `${from} → ${extreme}`);
    }
    assert.equal(moveStart(fakeBot(), SYM, 100, 96, T0), T0);
  });

  test('the judge says yes from 5 times the usual wiggle, a float’s width under it included', () => {
    // columns: move %, wiggle %, verdict, times
    const cases = [
      [-0.7, 0.14, 'yes', 4.999999999999999],
      [0.69, 0.14, 'judge_wiggle', 0.69 / 0.14],
      [3, null, 'judge_new', null],
      [2, 0, 'yes', 2e6], // a coin that never moved
    ];
    for (const [pct, wiggle, want, times] of cases) {
      const v = judgeMove(fakeBot(), pct, wiggle);
      assert.equal(v.ok ? 'yes' : v.reason, want, `${pct} ${wiggle}`);
      if (times === null) assert.equal(v.times, null);
      else near(v.times, times);
    }
  });

  test('a spread is odd when it is over 0.1 % and over 4 times the usual one before this bucket', () => {
    // columns: older spreads, spread of the current bucket, odd
    const cases = [
      [[0.05, 0.05, 0.05, 0.05, 0.11, 0.11, 0.11], 0.43, true], // usual 0.05, the current bucket not counted
      [[0.05, 0.05, 0.05, 0.05, 0.11, 0.11, 0.11], 0.2, false], // 4 × 0.05 exactly is not above
      [[0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01], 0.09, false], // under the 0.1 % floor
      [[0.05, 0.05, 0.05, 0.05, 0.05], 0.45, false], // fewer than 7 samples
    ];
    for (const [older, current, odd] of cases) {
      const bot = withHistory([...older.map((sp, i) => [i * 5, 100, sp]), [older.length * 5, 100, current]]);
      assert.equal(oddSpread(bot, SYM, { mid: 100, spreadPct: current }), odd, `${older} ${current}`);
    }
  });
});

test('through the Bot: a called fall is bought and a jump on a coin it buys low on is noted', () => {
  const bot = new Bot({
    settings: { ...DEFAULT_SETTINGS, autoPct: false, bouncePct: 0.5 },
    account: createAccount(100),
    allowed: [SYM],
    pairs: { [SYM]: { qtyPrecision: 8 } },
  });
  bot.start(T0);
  const run = (symbol, path, opts) =>
    pricePath(path, opts).flatMap((p) =>
      bot.onQuote(symbol, { bid: p.price * 0.99975, ask: p.price * 1.00025, volumeUsd: 1e9, change24h: 0 }, p.t),
    );
  const events = run(SYM, `${CALM}, fall to 96 over 60 s, hold 20 s, climb to 96.6`);
  assert.deepEqual(events.map((e) => e.type), ['dip', 'buy']);
  const alert = events[0].alert;
  assert.deepEqual([alert.outcome, alert.times, alert.wigglePct], ['bought', 12.6, 0.32]);
  near(alert.amount, 25, 0.01);
  assert.equal(bot.alerts[0], alert);

  const jumps = run('BBB/USD', `${CALM}, 104, hold 45 s`, { t0: events[0].alert.t + 5000 });
  assert.deepEqual(jumps.map((e) => [e.type, e.alert.reason]), [['jump', 'not_allowed']]);
});
