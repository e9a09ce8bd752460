import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createClock, WORKER_SOURCE } from '../../src/clock.js';

// Page timers the test advances by hand.
function manualTimers() {
  let now = 0;
  let seq = 0;
  const due = new Map();
  const add = (fn, ms, every) => { seq += 1; due.set(seq, { fn, at: now + ms, every }); return seq; };
  const t = {
    setTimeout: (fn, ms) => add(fn, ms, 0),
    setInterval: (fn, ms) => add(fn, ms, Math.max(1, ms)),
    clearTimeout: (h) => due.delete(h),
    clearInterval: (h) => due.delete(h),
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let next = null;
        for (const [h, d] of due) if (d.at <= end && (!next || d.at < next[1].at)) next = [h, d];
        if (!next) break;
        const [h, d] = next;
        now = d.at;
        if (d.every) d.at += d.every; else due.delete(h);
        d.fn();
      }
      now = end;
    },
    get pending() { return due.size; },
  };
  return t;
}

// A worker stand-in that records what the clock posts; the test fires ids and errors itself.
function fakeWorkerKit() {
  const kit = { posted: [], workers: [], revoked: [], urls: 0 };
  kit.Worker = class {
    constructor(url) { this.url = url; this.terminated = false; kit.workers.push(this); }
    postMessage(m) { kit.posted.push(m); }
    terminate() { this.terminated = true; }
  };
  kit.Blob = class { constructor(parts, o) { this.parts = parts; this.type = o.type; } };
  kit.URL = { createObjectURL: (b) => { kit.blob = b; kit.urls += 1; return 'blob:x' + kit.urls; }, revokeObjectURL: (u) => kit.revoked.push(u) };
  kit.fire = (id) => kit.workers[0].onmessage({ data: id });
  return kit;
}

test('without worker facilities every timer runs on page timers', () => {
  const timers = manualTimers();
  const clock = createClock({ timers, Worker: undefined, Blob: undefined, URL: undefined });
  const log = [];
  // [ms as given, runs at]
  const cases = [['abc', 0], [-5, 0], [null, 0], [undefined, 0], ['30', 30], [50, 50]];
  for (const [ms, at] of cases) clock.setTimeout(() => log.push([ms, at]), ms);
  assert.equal(clock.usesWorker(), false);
  timers.advance(0);
  assert.equal(log.length, 4);
  timers.advance(30);
  assert.equal(log.length, 5);
  timers.advance(20);
  assert.deepEqual(log.map((x) => x[1]), [0, 0, 0, 0, 30, 50]);
  assert.throws(() => clock.setTimeout('nope', 1), { name: 'TypeError', message: 'The clock needs a function to call.' });
});

test('clearTimeout and clearInterval stop timers of either kind; ids are never reused', () => {
  const timers = manualTimers();
  const clock = createClock({ timers, Worker: undefined });
  let ticks = 0;
  let shots = 0;
  const every = clock.setInterval(() => { ticks += 1; }, 10);
  const once = clock.setTimeout(() => { shots += 1; }, 25);
  timers.advance(20);
  clock.clearTimeout(every);
  clock.clearInterval(once);
  clock.clearTimeout(999);
  timers.advance(100);
  assert.equal(ticks, 2);
  assert.equal(shots, 0);
  assert.equal(timers.pending, 0);
  const ids = [every, once, clock.setTimeout(() => {}, 1), clock.setInterval(() => {}, 1)];
  assert.equal(new Set(ids).size, 4);
  assert.ok(ids.every((id) => Number.isInteger(id) && id > 0));
});

test('with a worker: the worker keeps time, the page runs the functions', async () => {
  const kit = fakeWorkerKit();
  const timers = manualTimers();
  const clock = createClock({ timers, Worker: kit.Worker, Blob: kit.Blob, URL: kit.URL });
  let ticks = 0;
  let shots = 0;
  const every = clock.setInterval(() => { ticks += 1; }, 1000);
  const once = clock.setTimeout(() => { shots += 1; }, 500);
  assert.equal(clock.usesWorker(), true);
  assert.equal(kit.workers.length, 1);
  assert.equal(kit.blob.type, 'text/javascript');
  assert.equal(kit.blob.parts[0], WORKER_SOURCE);
  assert.deepEqual(kit.posted, [{ op: 'set', id: every, ms: 1000, repeat: true }, { op: 'set', id: once, ms: 500, repeat: false }]);
  assert.equal(timers.pending, 0);
  kit.fire(every); kit.fire(every); kit.fire(once);
  // A one-shot's message that arrives again (or after its stop) is ignored.
  kit.fire(once);
  assert.equal(ticks, 2);
  assert.equal(shots, 1);
  clock.clearInterval(every);
  assert.deepEqual(kit.posted.at(-1), { op: 'clear', id: every });
  kit.fire(every);
  assert.equal(ticks, 2);
  // A one-shot stopped after the worker fired it but before the page got the message never runs.
  let late = 0;
  const crossed = clock.setTimeout(() => { late += 1; }, 10);
  clock.clearTimeout(crossed);
  kit.fire(crossed);
  assert.equal(late, 0);
  const slept = clock.sleep(5);
  kit.fire(kit.posted.at(-1).id);
  await slept;
  clock.dispose();
  assert.equal(kit.workers[0].terminated, true);
  assert.deepEqual(kit.revoked, ['blob:x1']);
});

test('a failing worker moves every timer to page timers with its full delay', () => {
  const kit = fakeWorkerKit();
  const timers = manualTimers();
  const clock = createClock({ timers, Worker: kit.Worker, Blob: kit.Blob, URL: kit.URL });
  const log = [];
  clock.setTimeout(() => log.push('a'), 3000);
  clock.setInterval(() => log.push('b'), 1000);
  clock.setTimeout(() => log.push('c'), 500);
  timers.advance(2000);
  kit.workers[0].onerror(new Event('error'));
  assert.equal(clock.usesWorker(), false);
  assert.equal(kit.workers[0].terminated, true);
  // Counted from the failure: c at 500, b every 1000, a after its full 3000.
  timers.advance(500);
  assert.deepEqual(log, ['c']);
  timers.advance(2500);
  assert.deepEqual(log, ['c', 'b', 'b', 'a', 'b']);
  // New timers go straight to page timers; the worker is never tried again.
  const before = kit.posted.length;
  clock.setTimeout(() => log.push('d'), 1);
  timers.advance(1);
  assert.equal(log.at(-1), 'd');
  assert.equal(kit.posted.length, before);
  assert.equal(kit.workers.length, 1);
});

test('a worker that cannot be made means page timers', () => {
  const kit = fakeWorkerKit();
  const timers = manualTimers();
  const Refused = class { constructor() { throw new Error('refused by policy'); } };
  const clock = createClock({ timers, Worker: Refused, Blob: kit.Blob, URL: kit.URL });
  let ran = 0;
  clock.setTimeout(() => { ran += 1; }, 10);
  assert.equal(clock.usesWorker(), false);
  // The object URL made for it is not left behind.
  assert.deepEqual(kit.revoked, ['blob:x1']);
  timers.advance(10);
  assert.equal(ran, 1);
});

test('the worker program answers set and clear', () => {
  // Run the real worker text with a stand-in global scope on hand-driven timers.
  const timers = manualTimers();
  const posted = [];
  const scope = { postMessage: (m) => posted.push(m), ...timers, onmessage: null };
  new Function('self', `with (self) { ${WORKER_SOURCE}; self.onmessage = onmessage; }`)(scope);
  scope.onmessage({ data: { op: 'set', id: 1, ms: 5, repeat: false } });
  scope.onmessage({ data: { op: 'set', id: 2, ms: 5, repeat: true } });
  scope.onmessage({ data: { op: 'set', id: 3, ms: 5, repeat: false } });
  scope.onmessage({ data: { op: 'clear', id: 3 } });
  timers.advance(12);
  scope.onmessage({ data: { op: 'clear', id: 2 } });
  scope.onmessage({ data: { op: 'clear', id: 1 } });
  timers.advance(20);
  assert.deepEqual(posted, [1, 2, 2]);
  assert.equal(timers.pending, 0);
});
