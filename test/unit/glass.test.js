import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  lensAt, goalFor, advance, shape, heldBox, closest, swell, slideStarts, frameStep,
  STEP, SPRINGS, LONGEST, SHORTEST, GROWTH,
} from '../../src/glass.js';

// Five menu tabs, 100 px wide and 52 tall, 2 px apart.
const TABS = [0, 1, 2, 3, 4].map((i) => ({ x: i * 102, y: 0, w: 100, h: 52 }));
const FLAT = { x: 0, y: 0 };

/** Runs display frames of 1/60 s until rest (or the limit), calling see after each. */
function glide(lens, goal, see = () => {}, frames = 600) {
  for (let i = 0; i < frames && (i === 0 || !lens.rest); i++) {
    lens = advance(lens, goal, 1 / 60);
    see(lens);
  }
  return lens;
}

test('the springs settle exactly on the goal, lifted only while held', () => {
  for (const held of [false, true]) {
    const start = lensAt(TABS[0]);
    const goal = goalFor(start, TABS[3], null, { held });
    const end = glide(start, goal);
    assert.equal(end.rest, true);
    assert.deepEqual([end.l.p, end.r.p, end.lift.p], [TABS[3].x, TABS[3].x + 100, held ? 1 : 0]);
    assert.deepEqual([end.l.v, end.r.v, end.lift.v], [0, 0, 0]);
  }
  // A long frame is cut into sub-steps of at most STEP, so it lands where short frames would.
  const start = lensAt(TABS[0]);
  const goal = goalFor(start, TABS[1]);
  const once = advance(start, goal, 1 / 30);
  const twice = advance(advance(start, goal, 1 / 60), goal, 1 / 60);
  assert.ok(Math.abs(once.r.p - twice.r.p) < 1e-9);
  assert.deepEqual(start, lensAt(TABS[0]), 'advance leaves its input alone');
});

test('the leading and trailing edges pull with the springs the table gives', () => {
  // from box, to box, sliding, spring on the left edge, spring on the right edge
  const cases = [
    [0, 4, false, SPRINGS.back, SPRINGS.front],
    [4, 0, false, SPRINGS.front, SPRINGS.back],
    [0, 4, true, SPRINGS.heldBack, SPRINGS.heldFront],
    [4, 0, true, SPRINGS.heldFront, SPRINGS.heldBack],
  ];
  for (const [from, to, sliding, left, right] of cases) {
    const lens = lensAt(TABS[from]);
    const goal = goalFor(lens, TABS[to], null, { held: sliding, sliding });
    const d = TABS[to].x - TABS[from].x;
    const next = advance(lens, goal, STEP);
    assert.ok(Math.abs(next.l.v - left.k * d * STEP) < 1e-9, `left edge ${from}→${to} sliding ${sliding}`);
    assert.ok(Math.abs(next.r.v - right.k * d * STEP) < 1e-9, `right edge ${from}→${to} sliding ${sliding}`);
  }
  // With nothing leading both edges use the even spring: a goal that only widens in place.
  const lens = lensAt({ x: 10, y: 0, w: 80, h: 30 });
  const goal = goalFor(lens, { x: 0, y: 0, w: 100, h: 30 });
  assert.equal(goal.lead, null);
  const next = advance(lens, goal, STEP);
  assert.ok(Math.abs(next.l.v + SPRINGS.even.k * 10 * STEP) < 1e-9);
  assert.ok(Math.abs(next.r.v - SPRINGS.even.k * 10 * STEP) < 1e-9);
});

test('the lead points where the goal lies and holds within 1 px', () => {
  const lens = lensAt(TABS[2]);
  assert.equal(goalFor(lens, TABS[4]).lead, 'right');
  assert.equal(goalFor(lens, TABS[0]).lead, 'left');
  const prev = goalFor(lens, TABS[0]);
  const near = { ...TABS[2], x: TABS[2].x + 0.8 };
  assert.equal(goalFor(lens, near, prev).lead, 'left');
  assert.equal(goalFor(lens, near).lead, null);
  assert.equal(goalFor(lens, TABS[4], null).from, 100);
});

test('a jump from the first to the fifth tab stretches at most 1.85× and shows at most 9 px past', () => {
  const start = lensAt(TABS[0]);
  const goal = goalFor(start, TABS[4]);
  const far = TABS[4].x + TABS[4].w;
  let longest = 0;
  let overshoot = 0;
  let drawnPast = 0;
  let squeezed = Infinity;
  const end = glide(start, goal, (lens) => {
    const len = lens.r.p - lens.l.p;
    longest = Math.max(longest, len);
    squeezed = Math.min(squeezed, len);
    overshoot = Math.max(overshoot, lens.r.p - far);
    const s = shape(lens, goal, FLAT);
    drawnPast = Math.max(drawnPast, s.x + s.w - far);
  });
  assert.equal(end.rest, true);
  assert.ok(longest > 150 && longest <= LONGEST * 100 + 1e-9, `longest ${longest}`);
  assert.ok(squeezed >= SHORTEST * 100 - 1e-9, `shortest ${squeezed}`);
  assert.ok(overshoot > 9, 'the springs do overshoot');
  assert.ok(drawnPast > 0 && drawnPast <= 9, `drawn past ${drawnPast}`);
});

test('shape: flattening, squeezing and lift growth stay within their bounds', () => {
  const goal = { ...goalFor(lensAt(TABS[0]), TABS[1]), from: 100 };
  const at = (l, r, lift = 0) => ({ l: { p: l, v: 0 }, r: { p: r, v: 0 }, lift: { p: lift, v: 0 }, rest: false });
  // left, right, lift, growth, expected height, expected width
  const cases = [
    [102, 202, 0, FLAT, 52, 100], // at rest on the goal
    [2, 202, 0, FLAT, 52 * 0.8, 200], // stretched a lot: flattened by at most 0.2
    [52, 202, 0, FLAT, 52 * (1 - 0.5 * 0.24), 150], // stretched by half
    [102, 127, 0, FLAT, 52 * 1.07, 25], // squeezed hard: upright by at most 0.07
    [102, 202, 1, GROWTH.dock, 52 + 18, 118], // lifted menu bubble
    [102, 202, 0.5, GROWTH.picker, 52 + 2, 103], // half-lifted picker bubble
  ];
  for (const [l, r, lift, growth, h, w] of cases) {
    const s = shape(at(l, r, lift), goal, growth);
    assert.ok(Math.abs(s.h - h) < 1e-9, `height for ${l}..${r}: ${s.h}`);
    assert.ok(Math.abs(s.w - w) < 1e-9, `width for ${l}..${r}: ${s.w}`);
    assert.ok(Math.abs(s.y + s.h / 2 - 26) < 1e-9, 'centred on the goal');
  }
  // An overshooting edge is held back only while not sliding.
  const past = at(102, 250);
  assert.ok(shape(past, goal, FLAT).w < 109.01);
  assert.equal(shape(past, { ...goal, sliding: true, held: true }, FLAT).w, 148);
});

test('under a sliding finger the bubble blends widths and gives at most 10 px past the ends', () => {
  const row = [{ x: 0, y: 0, w: 60, h: 30 }, { x: 64, y: 0, w: 100, h: 30 }, { x: 168, y: 0, w: 40, h: 30 }];
  const between = heldBox((30 + 114) / 2, row);
  assert.equal(between.w, 80);
  assert.equal(between.x + between.w / 2, 72);
  assert.equal(heldBox(114, row).w, 100);
  for (const finger of [230, 400, 5000]) {
    const b = heldBox(finger, row);
    const mid = b.x + b.w / 2;
    assert.ok(mid > 188 && mid <= 198, `middle ${mid} for a finger at ${finger}`);
    assert.equal(b.w, 40);
  }
  const before = heldBox(-5000, row);
  assert.ok(before.x + before.w / 2 >= 20 && before.w === 60);
});

test('letting go picks the enabled choice under the finger, never a disabled one', () => {
  const row = [{ x: 0, y: 0, w: 60, h: 30 }, { x: 64, y: 0, w: 100, h: 30 }, { x: 168, y: 0, w: 40, h: 30 }];
  // finger, expected index (the nearest middle: 30, 114, 188)
  for (const [x, i] of [[10, 0], [80, 1], [150, 1], [200, 2], [-50, 0], [900, 2]]) assert.equal(closest(x, row), i, `finger at ${x}`);
  const off = row.map((c, i) => ({ ...c, off: i === 1 }));
  assert.equal(closest(100, off), 0);
  assert.equal(closest(114, off), 2);
  assert.equal(closest(100, off.map((c) => ({ ...c, off: true }))), -1);
});

test('a press becomes a slide only past 6 px sideways, more sideways than up or down', () => {
  // dx, dy, slides
  const cases = [[5, 0, false], [-5, 0, false], [7, 3, true], [-7, -3, true], [7, 8, false], [6, 0, true], [0, 20, false]];
  for (const [dx, dy, yes] of cases) assert.equal(slideStarts(dx, dy), yes, `${dx}, ${dy}`);
});

test('menu buttons swell up to 1.16× near a lifted bubble, and not at all below 1.002', () => {
  assert.equal(swell(1, 0, 100), 1.16);
  assert.ok(Math.abs(swell(1, 50, 100) - 1.08) < 1e-12);
  assert.equal(swell(1, 100, 100), 1);
  assert.equal(swell(1, 300, 100), 1);
  assert.equal(swell(0.01, 0, 100), 1);
  assert.equal(swell(0, 0, 100), 1);
});

test('frame steps are clamped between 1/120 and 1/30 s, the first is 1/60', () => {
  assert.equal(frameStep(500, true), 1 / 60);
  assert.equal(frameStep(1, false), 1 / 120);
  assert.equal(frameStep(16, false), 0.016);
  assert.equal(frameStep(1000, false), 1 / 30);
});
