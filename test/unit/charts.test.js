import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CAP, TIME_STEPS, cleanSamples, thin, addSample, lanePos, gaugeAt, valueRange, labelSpot, heatShade, tradeStats,
} from '../../src/charts.js';

const near = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) <= eps, `${a} ≉ ${b}`);

test('constants', () => {
  assert.equal(CAP, 600);
  assert.deepEqual(TIME_STEPS, [1, 2, 3, 4, 5, 6, 10, 12, 15, 20, 24, 30, 48, 60]);
  assert.ok(Object.isFrozen(TIME_STEPS));
});

test('cleanSamples keeps only two finite numbers with a value of at least 0, the last 600, copied', () => {
  const bad = [[1, -0.01], [1, 2, 3], ['1', 5], [1, NaN], [Infinity, 1], null, 'x', [1]];
  assert.deepEqual(cleanSamples(bad), []);
  for (const raw of [undefined, null, {}, 'text', 7]) assert.deepEqual(cleanSamples(raw), []);

  const good = Array.from({ length: 700 }, (_, i) => [i * 1000, i]);
  const kept = cleanSamples(good);
  assert.equal(kept.length, 600);
  assert.deepEqual(kept[0], [100000, 100]);
  kept[0][1] = -1;
  assert.equal(good[100][1], 100, 'entries are copies');
  assert.deepEqual(cleanSamples([[5, 0], [6, 1.5]]), [[5, 0], [6, 1.5]]);
});

test('thin halves the older half past the cap, keeping the very first point', () => {
  const list = Array.from({ length: 601 }, (_, i) => [i, i]);
  const same = thin(list);
  assert.equal(same, list, 'in place');
  assert.equal(list.length, 451);
  assert.deepEqual(list.slice(0, 3).map((p) => p[0]), [0, 2, 4]);
  assert.equal(list[149][0], 298);
  assert.equal(list[150][0], 300, 'the newer 301 stay');
  assert.equal(list[450][0], 600);

  const short = Array.from({ length: 600 }, (_, i) => [i, i]);
  assert.equal(thin(short).length, 600);
  assert.equal(thin(Array.from({ length: 11 }, (_, i) => [i, i]), 10).length, 9);
});

test('addSample: the gap, force, a clock set back, rounding and thinning', () => {
  const list = [];
  assert.equal(addSample(list, 0, 100.456), true);
  assert.deepEqual(list, [[0, 100.46]]);
  assert.equal(addSample(list, 10000, 101), false, '10 s later adds nothing');
  assert.equal(addSample(list, 15000, 101), true, 'at the gap it adds');
  assert.equal(addSample(list, 16000, 102, { force: true }), true);
  assert.equal(addSample(list, 5000, 99), true, 'a time earlier than the last point adds');
  assert.equal(addSample(list, 99999, NaN, { force: true }), false);
  assert.equal(addSample(list, 99999, Infinity, { force: true }), false);
  assert.equal(list.length, 4);

  const full = Array.from({ length: 600 }, (_, i) => [i, i]);
  assert.equal(addSample(full, 1e6, 1, { force: true }), true);
  assert.equal(full.length, 451);
  assert.deepEqual(full[full.length - 1], [1e6, 1]);
});

test('lanePos', () => {
  // change, line, position
  const cases = [
    [0, 2, 20], [2, 2, 85], [10, 2, 96], [-10, 2, 2], [1, 2, 52.5],
    [0, -2, 80], [-2, -2, 15], [-1.5, -3, 47.5], [-10, -2, 4], [5, -2, 98],
  ];
  for (const [change, line, want] of cases) near(lanePos(change, line), want);
});

test('gaugeAt', () => {
  const pos = (o) => ({ entryPrice: 100, stopPrice: null, takePrice: null, trailPct: null, peakBid: 100, ...o });
  // position, bid, { entry, now, trail }
  const cases = [
    [pos(), 100, { entry: 50, now: 50, trail: null }],
    [pos({ stopPrice: 90, takePrice: 110 }), 105, { entry: 50, now: 75, trail: null }],
    [pos({ stopPrice: 90, takePrice: 110 }), 120, { entry: 50, now: 100, trail: null }],
    [pos({ stopPrice: 90, takePrice: 110 }), 80, { entry: 50, now: 0, trail: null }],
    // No take profit: the right end stretches to the peak bid (120); trail at 120 × 0.9 = 108.
    [pos({ stopPrice: 90, peakBid: 120, trailPct: 10 }), 110, { entry: 100 / 3, now: 200 / 3, trail: 60 }],
    // No stop loss: the left end comes down to a bid below 95 % of the entry.
    [pos(), 90, { entry: (10 / 15) * 100, now: 0, trail: null }],
  ];
  for (const [p, bid, want] of cases) {
    const got = gaugeAt(p, bid);
    near(got.entry, want.entry);
    near(got.now, want.now);
    if (want.trail === null) assert.equal(got.trail, null); else near(got.trail, want.trail);
  }
});

test('valueRange', () => {
  // values, least span, [bottom, top]
  const cases = [
    [[100], 2, [98.88, 101.12]],
    [[0, 100], 2, [-6, 106]],
    [[50, 50.5], 2, [49.13, 51.37]],
  ];
  for (const [values, least, [lo, hi]] of cases) {
    const [b, t] = valueRange(values, least);
    near(b, lo, 1e-9);
    near(t, hi, 1e-9);
  }
});

test('labelSpot prefers the first free place and avoids the line', () => {
  const flatAt = (y) => () => y;
  // A line far below the base line: left above is free.
  assert.deepEqual(labelSpot(flatAt(100), 50, 60, 300, 132), { x: 2, y: 45, anchor: 'start' });
  // The line runs through left-above (y 35..47): left below wins.
  assert.deepEqual(labelSpot(flatAt(40), 50, 60, 300, 132), { x: 2, y: 64, anchor: 'start' });
  // A steep line through both left places: right above.
  const leftHalf = (x) => (x < 150 ? 30 + x / 2 : 200);
  assert.deepEqual(labelSpot(leftHalf, 50, 60, 300, 132), { x: 298, y: 45, anchor: 'end' });
  // A base line at the very top: above leaves the chart, so below.
  assert.deepEqual(labelSpot(flatAt(100), 4, 60, 300, 132).y, 18);
  // A base line at the very bottom: below leaves the chart, so above.
  assert.deepEqual(labelSpot(flatAt(0), 128, 60, 300, 132).y, 123);
});

test('heatShade', () => {
  // change, jump %, shade
  const cases = [[3, 3, 60], [-3, 3, 60], [0, 3, 0], [0.75, 3, 30], [1.5, 3, 42], [9, 3, 60], [null, 3, 0]];
  for (const [change, jump, want] of cases) assert.equal(heatShade(change, jump), want);
});

test('tradeStats: a zero result is a loss, best and worst are the first of equals', () => {
  const t = (id, pnl) => ({ id, pnl });
  const trades = [t(1, 2), t(2, 0), t(3, -1), t(4, 2), t(5, -1), t(6, 4), t(7, 4)];
  const s = tradeStats(trades);
  assert.equal(s.count, 7);
  assert.equal(s.wins, 4);
  assert.equal(s.losses, 3);
  near(s.avgWin, 3);
  near(s.avgLoss, -2 / 3);
  assert.equal(s.best.id, 6);
  assert.equal(s.worst.id, 3);
  assert.deepEqual(tradeStats([]), { count: 0, wins: 0, losses: 0, avgWin: null, avgLoss: null, best: null, worst: null });
  assert.equal(tradeStats([t(1, 0)]).avgWin, null);
});
