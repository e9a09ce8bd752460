// Auto % line and usual wiggle: what one refresh costs once a coin has a full 12-hour memory
// and 15 minutes of history. A practice bot hears a seeded walk of 20 coins, a price every
// 5 s each; every 15 s of market each coin's line is worked out again (the cache's pace) and
// its wiggle measured up to now (the screens' call). Prints µs per call, median of 5 runs;
// asserts nothing.
import { Bot, DEFAULT_SETTINGS, createAccount } from '../src/engine.js';
import { usualWiggle } from '../src/engine/auto.js';
import { mulberry32 as random } from '../src/candles.js';

const COINS = 20;
const HOURS = 13;
const STEP_MS = 5000;
const REFRESH_MS = 15000;
const RUNS = 5;
const T0 = Date.UTC(2026, 5, 10, 0);

function run(seed) {
  const rand = random(seed);
  const symbols = Array.from({ length: COINS }, (_, i) => `C${i}/USD`);
  const bot = new Bot({
    settings: { ...DEFAULT_SETTINGS, autoPct: true },
    account: createAccount(1000),
    allowed: symbols,
    pairs: Object.fromEntries(symbols.map((s) => [s, { qtyPrecision: 6 }])),
  });
  bot.start(T0);
  const mid = symbols.map((_, i) => 1 + i * 3);
  const end = T0 + HOURS * 3600000;
  // Measure only once the memory is full, so each figure is the steady cost.
  const from = T0 + 12 * 3600000;
  let lineMs = 0;
  let wiggleMs = 0;
  let calls = 0;
  for (let t = T0; t < end; t += STEP_MS) {
    for (let c = 0; c < COINS; c++) {
      mid[c] *= 1 + (rand() - 0.5) * 0.004;
      const half = mid[c] * (rand() < 0.05 ? 0.001 : 0.0004);
      bot.onQuote(symbols[c], { bid: mid[c] - half, ask: mid[c] + half, volumeUsd: 5e6, change24h: 0 }, t);
    }
    if (t < from || (t - T0) % REFRESH_MS !== 0) continue;
    for (const symbol of symbols) {
      bot.lines.delete(symbol);
      const t0 = performance.now();
      bot.autoLine(symbol, t);
      const t1 = performance.now();
      usualWiggle(bot, symbol, t);
      wiggleMs += performance.now() - t1;
      lineMs += t1 - t0;
      calls++;
    }
  }
  return { line: (lineMs * 1000) / calls, wiggle: (wiggleMs * 1000) / calls, calls };
}

run(1); // warm up
const runs = Array.from({ length: RUNS }, (_, i) => run(i + 2));
const median = (key) => runs.map((r) => r[key]).sort((a, b) => a - b)[Math.floor(RUNS / 2)];
console.log(`auto bench: ${COINS} coins, 720-minute memory, a price every ${STEP_MS / 1000} s, `
  + `${runs[0].calls} refreshes per run, median of ${RUNS} runs`);
console.log(`  line refresh (long move, last-minutes wiggle, round trip): ${median('line').toFixed(2)} µs`);
console.log(`  usual wiggle up to now (screens, watch starts): ${median('wiggle').toFixed(2)} µs`);
