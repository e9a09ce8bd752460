// The line's measures keep sorted state between calls; these tests hold them to a plain
// sort of everything, over random paths with ties, gaps, late quotes, silences and seeding.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeBot, T0 } from './price-path.js';
import { addSample } from '../../src/engine/quotes.js';
import { autoLine, kthSmallest, longMovePct, middleSpread, recordMinute, roundTripPct, seedMinutes, usualWiggle } from '../../src/engine/auto.js';
import { oddSpread } from '../../src/engine/moves.js';
import { mulberry32 as random } from '../../src/candles.js';

const SYM = 'AAA/USD';
const MIN = 60000;
const byValue = (a, b) => a - b;

function plainLongMove(bot) {
  const mem = bot.minutes.get(SYM);
  if (!mem) return null;
  const w = bot.settings.windowMin;
  const moves = [];
  for (let i = w; i < mem.closes.length; i++) {
    const before = mem.closes[i - w];
    const after = mem.closes[i];
    if (before > 0 && !Number.isNaN(after)) moves.push(Math.abs(after / before - 1) * 100);
  }
  if (moves.length < bot.auto.needMoves) return null;
  return moves.sort(byValue)[Math.floor(moves.length / 2)];
}

function plainWiggle(bot, until) {
  const hist = bot.history.get(SYM) ?? [];
  if (hist.length === 0 || hist[0].t > until) return null;
  const used = hist.filter((s) => s.t <= until);
  if (until - hist[0].t < bot.judge.learnMs) return null;
  const moves = [];
  for (let i = 1; i < used.length; i++) {
    let ref = -1;
    for (let j = i - 1; j >= 0 && ref < 0; j--) if (used[j].t <= used[i].t - bot.judge.lagMs) ref = j;
    if (ref >= 0) moves.push(Math.abs(used[i].price / used[ref].price - 1) * 100);
  }
  if (moves.length < 3) return null;
  moves.sort(byValue);
  return moves[Math.floor((moves.length - 1) / 2)] * Math.sqrt((bot.settings.windowMin * MIN) / bot.judge.lagMs);
}

const upperMiddle = (values) => values.sort(byValue)[Math.floor(values.length / 2)];

function plainRoundTrip(bot) {
  const hist = bot.history.get(SYM) ?? [];
  const spread = hist.length > 0 ? upperMiddle(hist.map((s) => s.spreadPct)) : (bot.quotes.get(SYM)?.spreadPct ?? 0);
  return 2 * bot.settings.feePct + spread;
}

function plainOddSpread(bot, q) {
  const hist = bot.history.get(SYM) ?? [];
  if (!(q.spreadPct > bot.fake.spreadFloorPct) || hist.length < 7) return false;
  return q.spreadPct > bot.fake.spreadTimes * upperMiddle(hist.slice(0, -1).map((s) => s.spreadPct));
}

test('a selection gives what a sort puts at each index', () => {
  const rand = random(7);
  const shapes = {
    random: (n) => Array.from({ length: n }, () => rand()),
    sorted: (n) => Array.from({ length: n }, (_, i) => i),
    reversed: (n) => Array.from({ length: n }, (_, i) => n - i),
    equal: (n) => Array(n).fill(0.3),
    'few values': (n) => Array.from({ length: n }, () => Math.floor(rand() * 3)),
    'organ pipe': (n) => Array.from({ length: n }, (_, i) => Math.min(i, n - i)),
  };
  for (const [name, make] of Object.entries(shapes)) {
    for (const n of [1, 2, 3, 10, 181]) {
      const values = make(n);
      const sorted = [...values].sort(byValue);
      for (let k = 0; k < n; k++) assert.equal(kthSmallest(Float64Array.from(values), n, k), sorted[k], `${name}, n ${n}, k ${k}`);
    }
  }
});

test('the middle spread matches a plain sort while a history fills, slides and is cut back, with runs of equal spreads', () => {
  const rand = random(99);
  // Each row: the spreads drawn from, and how often a quiet spell drops many samples at once.
  const kinds = [
    ['all equal', () => 0.1, 0.01],
    ['two values', () => (rand() < 0.5 ? 0.1 : 0.2), 0.01],
    ['mostly one value', () => (rand() < 0.9 ? 0.1 : [0.05, 0.3][Math.floor(rand() * 2)]), 0.005],
    ['a few values', () => [0.05, 0.1, 0.1, 0.2, 0.8][Math.floor(rand() * 5)], 0.003],
    ['all different', () => rand(), 0.003],
  ];
  for (const [name, spread, quiet] of kinds) {
    const hist = [];
    let t = T0;
    for (let step = 0; step < 6000; step++) {
      t += rand() < quiet ? Math.floor(rand() * 900) * 1000 : 1000 * (1 + Math.floor(rand() * 9));
      addSample(hist, t, 1, spread());
      const spreads = hist.map((x) => x.spreadPct);
      assert.equal(middleSpread(hist, true), upperMiddle([...spreads]), `${name}, step ${step}, with the newest`);
      if (hist.length > 1) assert.equal(middleSpread(hist, false), upperMiddle(spreads.slice(0, -1)), `${name}, step ${step}`);
    }
  }
});

test('the line’s long move, wiggle and cost match a plain sort over random paths', () => {
  const rand = random(20260101);
  for (let run = 0; run < 12; run++) {
    const bot = fakeBot({ autoPct: true, windowMin: [1, 5, 15][run % 3] });
    let t = T0;
    // Prices on a coarse grid, so equal moves and equal spreads are common.
    let level = 1000;
    let checks = 0;
    for (let step = 0; step < 9000; step++) {
      const r = rand();
      // Whole seconds, so times meet the window's edges exactly now and then.
      if (r < 0.0005) t += (11 + Math.floor(rand() * 30)) * MIN; // quiet long enough to leave empty minutes
      else if (r < 0.001) t += (700 + Math.floor(rand() * 21)) * MIN; // most or all of the memory moves out
      else if (r < 0.0012) t += 13 * 60 * MIN; // the memory starts again
      else if (r < 0.01) t += Math.floor(rand() * 4) * MIN;
      else if (r < 0.02) t -= 1000 * Math.floor(rand() * 8); // a late quote
      else t += 1000 * (1 + Math.floor(rand() * 9));
      if (r > 0.9995) bot.history.set(SYM, []); // a silence: the bot starts a new list
      if (r > 0.9990 && r <= 0.9995) {
        const candles = Array.from({ length: 200 + Math.floor(rand() * 600) }, (_, i) => ({
          t: t - (i + 1) * MIN, c: 1 + Math.floor(rand() * 5) / 100,
        }));
        seedMinutes(bot, SYM, candles);
      }
      if (rand() < 0.002) bot.settings.windowMin = [1, 5, 15][Math.floor(rand() * 3)];
      level = Math.max(900, level + Math.floor(rand() * 5) - 2);
      const price = level / 1000;
      const spreadPct = [0.05, 0.1, 0.1, 0.2, 0.8][Math.floor(rand() * 5)];
      if (!bot.history.has(SYM)) bot.history.set(SYM, []);
      addSample(bot.history.get(SYM), t, price, spreadPct);
      recordMinute(bot, SYM, price, t);
      const q = { mid: price, spreadPct };
      bot.quotes.set(SYM, q);
      assert.equal(oddSpread(bot, SYM, q), plainOddSpread(bot, q), `odd spread, run ${run}, step ${step}`);
      if (rand() < 0.1) {
        const where = `run ${run}, step ${step}, window ${bot.settings.windowMin}`;
        assert.equal(longMovePct(bot, SYM), plainLongMove(bot), `long move, ${where}`);
        assert.equal(roundTripPct(bot, SYM), plainRoundTrip(bot), `round trip, ${where}`);
        // Now and then the line is asked for well after the last price (the waiting line does).
        const w = bot.settings.windowMin * MIN;
        const at = rand() < 0.95 ? t : t + w + [-1000, 0, 1000, Math.floor(rand() * 600) * 1000][Math.floor(rand() * 4)];
        bot.lines.clear();
        const line = autoLine(bot, SYM, at);
        assert.equal(line === null ? null : line.shortPct, line === null ? null : plainWiggle(bot, at - w), `line wiggle, ${where}`);
        if (line === null) assert.equal(plainLongMove(bot) === null && plainWiggle(bot, at - w) === null, true, where);
        const hist = bot.history.get(SYM);
        const anyUntil = rand() < 0.5 ? t - 1000 * Math.floor(rand() * 720) : hist[Math.floor(rand() * hist.length)].t;
        assert.equal(usualWiggle(bot, SYM, anyUntil), plainWiggle(bot, anyUntil), `wiggle, ${where}`);
        checks++;
      }
    }
    assert.ok(checks > 500);
  }
});
