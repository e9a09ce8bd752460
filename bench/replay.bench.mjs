// The replay over 20 coins × 720 one-minute candles of a seeded path with real moves (172,800 quotes).
// Prints the median of 5 runs; asserts nothing.
import { replay, quotesOf } from '../src/replay.js';
import { DEFAULT_SETTINGS } from '../src/engine.js';
import { seededCandles } from '../test/fakes/kraken.mjs';

const RUNS = 5;
const coins = {};
for (let i = 0; i < 20; i++) {
  coins[`C${String(i).padStart(2, '0')}/USD`] = { candles: seededCandles({ seed: i + 1, price: 1 + i * 7 }), volumeUsd: 5e6 };
}

function median(fn) {
  const times = [];
  let last;
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    last = fn();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return { ms: times[Math.floor(RUNS / 2)], last };
}

const quotes = median(() => {
  let n = 0;
  for (const s in coins) n += quotesOf(coins[s].candles, 5e6).length;
  return n;
});
const rules = [
  ['default rules (Auto % on)', { ...DEFAULT_SETTINGS }],
  ['Auto % off', { ...DEFAULT_SETTINGS, autoPct: false }],
];
console.log(`replay bench: 20 coins × 720 one-minute candles, ${quotes.last} quotes, median of ${RUNS} runs`);
console.log(`  building the quotes alone: ${quotes.ms.toFixed(1)} ms`);
for (const [name, settings] of rules) {
  const { ms, last } = median(() => replay({ settings, coins, pairs: {} }));
  console.log(`  replay, ${name}: ${ms.toFixed(1)} ms (${(ms / quotes.ms).toFixed(1)}× the quote building;`
    + ` ${last.buys} buys, net ${last.netUsd.toFixed(2)} USD)`);
}
