import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBot, feed, T0 } from './price-path.js';
import { autoLine, lineFor, recordMinute, roundTripPct, seedMinutes } from '../../src/engine/auto.js';

const SYM = 'AAA/USD';
const MIN = 60000;
const M0 = T0 / MIN; // T0 is minute-aligned
const near = (actual, expected, tol = 1e-9) =>
  assert.ok(Math.abs(actual - expected) <= tol, `${actual} is not ${expected}`);
// NaN-safe view of a memory for deepEqual.
const view = (mem) => ({ start: mem.start - M0, closes: mem.closes.map((c) => (Number.isNaN(c) ? null : c)) });

/** Candles whose every `w`-minute move is exactly `usualPct` %, ending at minute `endMinute` after T0. */
function steadyCandles(count, usualPct, w = 5, endMinute = 0) {
  const g = (1 + usualPct / 100) ** (1 / w);
  return Array.from({ length: count }, (_, i) => ({ t: T0 + (endMinute - count + 1 + i) * MIN, c: 100 * g ** i }));
}

describe('one-minute memory', () => {
  test('recording fills short gaps with the last price, leaves longer ones empty and restarts after 12 hours', () => {
    // columns: [minute, price] heard in order, memory (start relative to T0's minute, closes; null = empty)
    const cases = [
      [[[100, 1], [105, 2]], { start: 100, closes: [1, 1, 1, 1, 1, 2] }],
      [[[100, 1], [115, 2]], { start: 100, closes: [1, ...Array(10).fill(1), null, null, null, null, 2] }],
      [[[100, 1], [100.5, 2], [100.9, 3]], { start: 100, closes: [3] }], // same minute: the latest wins
      [[[100, 1], [101, 2], [100.5, 9]], { start: 100, closes: [1, 2] }], // a late quote is ignored
      [[[100, 1], [100 + 13 * 60, 2]], { start: 880, closes: [2] }], // 13 hours of silence
    ];
    for (const [heard, want] of cases) {
      const bot = fakeBot();
      for (const [minute, price] of heard) recordMinute(bot, SYM, price, T0 + minute * MIN);
      assert.deepEqual(view(bot.minutes.get(SYM)), want, JSON.stringify(heard));
    }
  });

  test('the memory keeps the newest 720 minutes', () => {
    const bot = fakeBot();
    for (let m = 0; m < 800; m++) recordMinute(bot, SYM, 100 + m, T0 + m * MIN);
    const mem = bot.minutes.get(SYM);
    assert.equal(mem.closes.length, 720);
    assert.equal(mem.start, M0 + 80);
    assert.equal(mem.closes[0], 180);
    // A gap of exactly 720 minutes is filled, not restarted, and still trimmed to 720.
    recordMinute(bot, SYM, 5, T0 + (799 + 720) * MIN);
    assert.equal(mem.closes.length, 720);
    assert.deepEqual(view(mem).closes.slice(0, 10), Array(10).fill(899));
    assert.equal(mem.closes.at(-1), 5);
  });
});

describe('seeding with candles', () => {
  test('candles fill the memory; the prices the bot heard win, bad candles are dropped', () => {
    const bot = fakeBot();
    recordMinute(bot, SYM, 99, T0 + 5 * MIN);
    recordMinute(bot, SYM, 50, T0 + 8 * MIN); // minutes 6 and 7 copy 99
    bot.lines.set(SYM, { at: T0, key: '5:0.8', line: null });
    const candles = [
      ...Array.from({ length: 10 }, (_, i) => ({ t: T0 + i * MIN, c: 10 + i })),
      { t: T0 + 2 * MIN + 30000, c: 42 }, // a later candle of the same minute wins
      { t: T0 + 3 * MIN, c: 0 },
      { t: NaN, c: 5 },
      { t: T0 + 4 * MIN, c: 'x' },
      null,
    ];
    seedMinutes(bot, SYM, candles);
    assert.deepEqual(view(bot.minutes.get(SYM)), { start: 0, closes: [10, 11, 42, 13, 14, 99, 99, 99, 50, 19] });
    assert.equal(bot.lines.has(SYM), false);
  });

  test('gaps between candles are filled for up to 10 minutes, and only the newest 720 minutes are kept', () => {
    const bot = fakeBot();
    seedMinutes(bot, SYM, [{ t: T0, c: 1 }, { t: T0 + 15 * MIN, c: 2 }]);
    assert.deepEqual(view(bot.minutes.get(SYM)), { start: 0, closes: [1, ...Array(10).fill(1), null, null, null, null, 2] });

    // A leading gap takes nothing from before the kept range.
    seedMinutes(bot, 'BBB/USD', [{ t: T0 + 5 * MIN, c: 1 }, ...steadyCandles(6, 0, 5, 730)]);
    const mem = bot.minutes.get('BBB/USD');
    assert.equal(mem.start, M0 + 11);
    assert.equal(mem.closes.length, 720);
    assert.ok(Number.isNaN(mem.closes[0]));
  });

  test('candles with nothing usable change nothing', () => {
    const bot = fakeBot();
    recordMinute(bot, SYM, 7, T0);
    bot.lines.set(SYM, { at: T0, key: '5:0.8', line: null });
    for (const candles of [[], [{ t: T0, c: 0 }], undefined]) seedMinutes(bot, SYM, candles);
    assert.deepEqual(view(bot.minutes.get(SYM)), { start: 0, closes: [7] });
    assert.equal(bot.lines.has(SYM), true);
  });
});

describe('the line', () => {
  // A history of a few samples gives the usual spread but no last-minutes measure.
  const withSpread = (bot, spreadPct) =>
    bot.history.set(SYM, [0, 5000, 10000].map((dt) => ({ t: T0 + dt, price: 100, spreadPct })));

  test('the line is 7.5 times the usual move, at least a round trip, from 1 % to 15 %', () => {
    // columns: fee, usual spread, usual 5-minute move, line, by
    const cases = [
      [0.8, 0.1, 0.3, 2.25, 'move'],
      [0.8, 0.1, 0.1, 1.7, 'cost'],
      [0.8, 0.1, 3, 15, 'max'],
      [0.1, 0.02, 0.05, 1, 'min'],
      [0.8, 0.1, 1.7 / 7.5, 1.7, 'move'], // ties go to the move
    ];
    for (const [feePct, spread, usual, pct, by] of cases) {
      const bot = fakeBot({ autoPct: true, feePct });
      seedMinutes(bot, SYM, steadyCandles(70, usual));
      withSpread(bot, spread);
      const line = autoLine(bot, SYM, T0);
      assert.equal(line.by, by, `usual ${usual}`);
      near(line.pct, pct, 1e-6);
      near(line.longPct, usual, 1e-9);
      assert.equal(line.shortPct, null);
      near(line.costPct, 2 * feePct + spread);
      assert.equal(lineFor(bot, SYM, T0), line.pct);
    }
  });

  test('a coin learns until 60 window-long moves are in its memory', () => {
    // columns: window, minutes of prices heard, still learning
    const cases = [
      [5, 64, true],
      [5, 65, false],
      [15, 74, true],
      [15, 75, false],
    ];
    for (const [windowMin, minutes, learning] of cases) {
      const bot = fakeBot({ autoPct: true, windowMin });
      for (let m = 0; m < minutes; m++) recordMinute(bot, SYM, 100 + (m % 2), T0 + m * MIN);
      const now = T0 + minutes * MIN;
      assert.equal(autoLine(bot, SYM, now) === null, learning, `${windowMin} min, ${minutes} minutes`);
    }
  });

  test('candles give a line at once; without them the coin learns for 3 minutes plus one window, on the owner’s %', () => {
    const seeded = fakeBot({ autoPct: true });
    seedMinutes(seeded, SYM, steadyCandles(720, 0.3));
    assert.notEqual(autoLine(seeded, SYM, T0), null);

    const bot = fakeBot({ autoPct: true, dipPct: 2.5, jumpPct: 4 });
    feed(bot, 'swing 100 to 100.1 for 9 min');
    // columns: time after the first price, line for falls, line for jumps
    const cases = [
      [8 * MIN - 1, 2.5, 4],
      [8 * MIN, 2.372, 2.372], // 7.5 × the wiggle of 0.316 %
    ];
    for (const [dt, dip, jump] of cases) {
      bot.lines.clear();
      near(lineFor(bot, SYM, T0 + dt, 'dip'), dip, 0.001);
      bot.lines.clear();
      near(lineFor(bot, SYM, T0 + dt, 'jump'), jump, 0.001);
    }
    bot.lines.clear();
    near(autoLine(bot, SYM, T0 + 8 * MIN).shortPct, 0.1 * Math.sqrt(10), 0.001);

    // With the 15-minute window the history never reaches back far enough.
    const slow = fakeBot({ autoPct: true, windowMin: 15 });
    const { end } = feed(slow, 'swing 100 to 100.1 for 20 min');
    assert.equal(autoLine(slow, SYM, end), null);
  });

  test('a line is reused for 15 s with the same window and fee, and worked out again otherwise', () => {
    const bot = fakeBot({ autoPct: true });
    seedMinutes(bot, SYM, steadyCandles(70, 0.3));
    const first = autoLine(bot, SYM, T0);
    // columns: time after the first line, window, fee, worked out again
    const cases = [
      [14999, 5, 0.8, false],
      [15000, 5, 0.8, true],
      [1, 1, 0.8, true], // the window changed: the key is "1:0.8"
      [1, 5, 0.4, true],
      [-1, 5, 0.8, true], // a cached line from the future
    ];
    for (const [dt, windowMin, feePct, again] of cases) {
      bot.lines.set(SYM, { at: T0, key: '5:0.8', line: first });
      Object.assign(bot.settings, { windowMin, feePct });
      autoLine(bot, SYM, T0 + dt);
      const cached = bot.lines.get(SYM);
      assert.equal(cached.at, again ? T0 + dt : T0, `${dt} ${windowMin} ${feePct}`);
      assert.equal(cached.key, `${windowMin}:${feePct}`);
    }
    // A learning coin's null is cached too.
    const learner = fakeBot({ autoPct: true });
    assert.equal(autoLine(learner, SYM, T0), null);
    assert.deepEqual(learner.lines.get(SYM), { at: T0, key: '5:0.8', line: null });
  });

  test('with Auto % off the owner’s % is the line for each side', () => {
    const bot = fakeBot({ autoPct: false, dipPct: 2, jumpPct: 6, buyOn: 'jump' });
    seedMinutes(bot, SYM, steadyCandles(70, 0.3));
    assert.deepEqual([lineFor(bot, SYM, T0, 'dip'), lineFor(bot, SYM, T0, 'jump'), lineFor(bot, SYM, T0)], [2, 6, 6]);
    assert.equal(bot.lines.size, 0);
  });

  test('a round trip is both fees and the usual spread of the history, else of the stored quote', () => {
    const bot = fakeBot({ feePct: 0.8 });
    bot.history.set(SYM, [0.1, 0.5, 0.3, 0.2].map((spreadPct, i) => ({ t: T0 + i * 5000, price: 1, spreadPct })));
    near(roundTripPct(bot, SYM), 1.6 + 0.3); // upper middle of 0.1, 0.2, 0.3, 0.5
    bot.history.set(SYM, []);
    bot.quotes.set(SYM, { spreadPct: 0.4 });
    near(roundTripPct(bot, SYM), 2);
    near(roundTripPct(bot, 'BBB/USD'), 1.6);
  });
});
