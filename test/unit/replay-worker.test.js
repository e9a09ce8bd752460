// The replay's worker: the same result as the replay on the page, progress along the way,
// Cancel, and the page's own slices where no worker starts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { replay } from '../../src/replay.js';
import { serveReplay, startReplayJob, SLICE_QUOTES } from '../../src/replay-worker.js';
import { DEFAULT_SETTINGS } from '../../src/engine.js';
import { seededCandles } from '../fakes/kraken.mjs';

const input = () => ({
  settings: { ...DEFAULT_SETTINGS, autoPct: false, dipPct: 1 },
  coins: Object.fromEntries([1, 2, 3].map((i) => [`C${i}/USD`, { candles: seededCandles({ seed: i, price: 10 * i }), volumeUsd: 5e6 }])),
  pairs: {},
});
const settle = () => new Promise((resolve) => setImmediate(resolve));

/** A worker that runs the worker's side in this process, with messages copied as a real one copies them. */
function fakeWorkers({ failToStart = false } = {}) {
  const made = [];
  class FakeWorker {
    constructor(url) {
      this.url = url;
      this.terminated = false;
      this.scope = { onmessage: null, postMessage: (m) => setImmediate(() => { if (!this.terminated) this.onmessage?.({ data: structuredClone(m) }); }) };
      serveReplay(this.scope);
      made.push(this);
    }
    postMessage(m) {
      setImmediate(() => {
        if (this.terminated) return;
        if (failToStart) this.onerror?.({ message: 'blocked', preventDefault() {} });
        else this.scope.onmessage({ data: structuredClone(m) });
      });
    }
    terminate() { this.terminated = true; }
  }
  const urls = { made: 0, revoked: 0, createObjectURL: () => `blob:${++urls.made}`, revokeObjectURL: () => { urls.revoked++; } };
  return { made, Worker: FakeWorker, Blob: class { constructor(parts) { this.parts = parts; } }, URL: urls, source: 'worker text' };
}

const clock = () => {
  const c = { sleeps: 0, sleep: async () => { c.sleeps++; await settle(); } };
  return c;
};

test('in the worker and on the page the replay gives the same result, with progress up to the last slice', async () => {
  const want = replay(input());
  assert.ok(want.sold.length > 0, 'the fixture trades');
  const total = 3 * 720 * 12;
  // columns: how the job runs, in a worker
  const cases = [['worker', fakeWorkers(), true], ['no worker', { Worker: undefined }, false], ['worker fails to start', fakeWorkers({ failToStart: true }), false]];
  for (const [name, env, inWorker] of cases) {
    const progress = [];
    const c = clock();
    const job = startReplayJob(input(), { ...env, clock: c, onProgress: (done, of) => progress.push([done, of]) });
    const result = await job.done;
    assert.deepEqual(result, want, name);
    assert.equal(job.inWorker, inWorker, name);
    const slices = Math.floor(total / SLICE_QUOTES);
    assert.deepEqual(progress, Array.from({ length: slices }, (_, i) => [(i + 1) * SLICE_QUOTES, total]), name);
    if (env.made) {
      assert.equal(env.made.every((w) => w.terminated), true, name);
      assert.equal(env.URL.revoked, env.URL.made, name);
    }
    // On the page it gives the page back between slices.
    assert.equal(c.sleeps, inWorker ? 0 : slices, name);
  }
});

test('Cancel ends the replay at once in the worker and on the page; no prices give null', async () => {
  for (const [name, env] of [['worker', fakeWorkers()], ['no worker', { Worker: undefined }]]) {
    const progress = [];
    const job = startReplayJob(input(), { ...env, clock: clock(), onProgress: (d) => progress.push(d) });
    await settle();
    job.cancel();
    assert.equal(await job.done, null, name);
    assert.equal(job.cancelled, true, name);
    const seen = progress.length;
    for (let i = 0; i < 10; i++) await settle();
    assert.equal(progress.length, seen, `${name}: nothing after Cancel`);
    if (env.made) assert.equal(env.made[0].terminated, true);

    const empty = startReplayJob({ settings: DEFAULT_SETTINGS, coins: {}, pairs: {} }, { ...env, clock: clock() });
    assert.equal(await empty.done, null, name);
  }
});

test('a replay that throws in the worker answers null and says why in the console', async () => {
  const quiet = console.error;
  const said = [];
  console.error = (...a) => said.push(a.join(' '));
  try {
    const env = fakeWorkers();
    // A candle time that cannot be added to makes the replay throw.
    const coins = { 'A/USD': { candles: [{ t: 1n, o: 1, h: 1, l: 1, c: 1 }] } };
    const job = startReplayJob({ ...input(), coins }, { ...env, clock: clock() });
    assert.equal(await job.done, null);
    assert.match(said.join('\n'), /The replay failed/);
  } finally {
    console.error = quiet;
  }
});
