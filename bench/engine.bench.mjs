// Quote path: a seeded 700-coin market through one practice bot with Auto % on.
// Prints quotes per second (median of 5 runs) and the share of quotes that produced events.
import { Bot, DEFAULT_SETTINGS, createAccount } from '../src/engine.js';
import { mulberry32 as random } from '../src/candles.js';

const COINS = 700;
const QUOTES = 1500000;
const RUNS = 5;
const T0 = Date.UTC(2026, 5, 10, 9);

// Random walks with occasional real drops and jumps (a drift for a few minutes) and thin-book spikes.
function makeMarket(seed) {
  const rand = random(seed);
  const symbols = Array.from({ length: COINS }, (_, i) => `C${i}/USD`);
  const mid = symbols.map(() => 1 + rand() * 200);
  const drift = symbols.map(() => 0);
  const quotes = new Array(QUOTES);
  const times = new Float64Array(QUOTES);
  const coins = new Uint16Array(QUOTES);
  // About 500 quotes a second across the market, 50 minutes in all.
  const stepMs = 2;
  for (let i = 0; i < QUOTES; i++) {
    const c = Math.floor(rand() * COINS);
    const r = rand();
    if (r < 0.0003) drift[c] = -0.003;
    else if (r < 0.0006) drift[c] = 0.003;
    else if (r < 0.06) drift[c] = 0;
    mid[c] *= 1 + drift[c] + (rand() - 0.5) * 0.001;
    const half = mid[c] * (rand() < 0.003 ? 0.01 : 0.0004);
    coins[i] = c;
    times[i] = T0 + i * stepMs;
    quotes[i] = { bid: mid[c] - half, ask: mid[c] + half, volumeUsd: 2e6, change24h: 1.5 };
  }
  return { symbols, quotes, times, coins };
}

function run(market, autoPct) {
  const { symbols, quotes, times, coins } = market;
  // The owner's defaults, with 200 of the coins ticked.
  const settings = { ...DEFAULT_SETTINGS, autoPct };
  const bot = new Bot({
    settings, account: createAccount(settings.budget), allowed: symbols.slice(0, 200),
    pairs: Object.fromEntries(symbols.map((s) => [s, { qtyPrecision: 6 }])),
  });
  bot.start(T0);
  let withEvents = 0;
  const start = process.hrtime.bigint();
  for (let i = 0; i < QUOTES; i++) {
    if (bot.onQuote(symbols[coins[i]], quotes[i], times[i]).length !== 0) withEvents++;
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { perSecond: QUOTES / seconds, eventShare: withEvents / QUOTES, trades: bot.account.trades.length };
}

const market = makeMarket(42);
const marketSeconds = (market.times[QUOTES - 1] - market.times[0]) / 1000;

/** @param {boolean} autoPct */
function measure(autoPct) {
  run(market, autoPct);
  const runs = Array.from({ length: RUNS }, () => run(market, autoPct)).sort((a, b) => a.perSecond - b.perSecond);
  return runs[Math.floor(RUNS / 2)];
}

const on = measure(true);
const off = measure(false);
const fmt = (n) => Math.round(n).toLocaleString('en-US');
console.log(`engine quote path, Auto % on: ${fmt(on.perSecond)} quotes/s (median of ${RUNS}; ${COINS} coins, `
  + `${fmt(QUOTES)} quotes over ${fmt(marketSeconds)} s of market); ${(on.eventShare * 100).toFixed(3)} % of quotes gave events, `
  + `${on.trades} trades; ${((QUOTES / marketSeconds / on.perSecond) * 1000).toFixed(1)} ms of work per second of market`);
console.log(`engine quote path, Auto % off (baseline): ${fmt(off.perSecond)} quotes/s; ratio on/off ${(on.perSecond / off.perSecond).toFixed(2)}`);
