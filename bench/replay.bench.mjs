// The replay over 20 coins × 720 one-minute candles of seeded paths with real moves (172,800 quotes),
// against just building its quotes, in the same run; then how long the page's main thread is held
// while a replay runs in a worker, and per slice where no worker starts. Medians of 5; asserts nothing.
import { Worker } from 'node:worker_threads';
import { replay, quotesOf, startReplay } from '../src/replay.js';
import { SLICE_QUOTES } from '../src/replay-worker.js';
import { DEFAULT_SETTINGS } from '../src/engine.js';
import { replayCoins } from '../test/fixtures/markets.mjs';

const RUNS = 5;
const coins = replayCoins();
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function time(fn) {
  const t0 = performance.now();
  const out = fn();
  return { ms: performance.now() - t0, out };
}

const building = () => {
  let n = 0;
  for (const s in coins) n += quotesOf(coins[s].candles, 5e6).length;
  return n;
};
const rules = [
  ['Auto % on', { ...DEFAULT_SETTINGS }],
  ['Auto % off', { ...DEFAULT_SETTINGS, autoPct: false }],
];
// Interleaved, so a busy machine slows the replay and its baseline alike.
const base = [];
const runs = rules.map(() => []);
const last = [];
let quotes = 0;
building();
for (const [, settings] of rules) replay({ settings, coins, pairs: {} });
for (let r = 0; r < RUNS; r++) {
  // The baseline is short, so it is taken three times a round.
  for (let k = 0; k < 3; k++) {
    const b = time(building);
    base.push(b.ms);
    quotes = b.out;
  }
  rules.forEach(([, settings], i) => {
    const t = time(() => replay({ settings, coins, pairs: {} }));
    runs[i].push(t.ms);
    last[i] = t.out;
  });
}
console.log(`replay bench: 20 coins × 720 one-minute candles, ${quotes} quotes, median of ${RUNS} runs`);
console.log(`  building the quotes alone: ${median(base).toFixed(1)} ms`);
rules.forEach(([name], i) => {
  const ms = median(runs[i]);
  console.log(`  replay, ${name}: ${ms.toFixed(1)} ms, ${(ms / median(base)).toFixed(1)}× the quote building`
    + `${i === 0 ? ' (goal ≤ 8×)' : ''}; ${last[i].buys} buys, ${last[i].sold.length} sales, net ${last[i].netUsd.toFixed(2)} USD`);
});

// On the page without a worker: the longest slice between two gives of the main thread.
const slices = [];
for (let r = 0; r < RUNS; r++) {
  const run = startReplay({ settings: { ...DEFAULT_SETTINGS }, coins, pairs: {} });
  let longest = 0;
  for (let done = false; !done;) {
    const t0 = performance.now();
    done = run.step(SLICE_QUOTES);
    longest = Math.max(longest, performance.now() - t0);
  }
  slices.push(longest);
}

// In a worker: the main thread's longest gap between turns of its event loop while the replay runs.
const WORKER = `
  import { parentPort, workerData } from 'node:worker_threads';
  const { serveReplay } = await import(workerData.module);
  const scope = { onmessage: null, postMessage: (m) => parentPort.postMessage(m) };
  serveReplay(scope);
  parentPort.on('message', (data) => scope.onmessage({ data }));
`;
async function inWorker() {
  const worker = new Worker(WORKER, { eval: true, workerData: { module: new URL('../src/replay-worker.js', import.meta.url).href } });
  let longest = 0;
  let at = performance.now();
  let done = false;
  let progress = 0;
  const t0 = performance.now();
  const finished = new Promise((resolve) => worker.on('message', (m) => {
    if (m.type === 'progress') progress++;
    else { done = true; resolve(m); }
  }));
  worker.postMessage({ settings: { ...DEFAULT_SETTINGS }, coins, pairs: {} });
  await new Promise((resolve) => {
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - at);
      at = now;
      if (done) resolve();
      else setImmediate(tick);
    };
    setImmediate(tick);
  });
  const result = await finished;
  await worker.terminate();
  return { longest, ms: performance.now() - t0, progress, buys: result.result.buys };
}
const held = [];
let w;
for (let r = 0; r < RUNS; r++) {
  w = await inWorker();
  held.push(w.longest);
}
console.log(`  in a worker: the main thread held at most ${median(held).toFixed(2)} ms at a time (goal ≤ 50 ms)`
  + ` over a ${w.ms.toFixed(0)} ms replay with ${w.progress} progress notes; ${w.buys} buys, as on the page`);
console.log(`  on the page without a worker: at most ${median(slices).toFixed(1)} ms per slice of ${SLICE_QUOTES} quotes`);
