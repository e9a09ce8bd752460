// Quote path: the seeded 700-coin market through one practice bot, against a bare loop over the same
// quotes that looks the coin up by symbol and compares the bid with its exits, in the same run.
// Prints medians of 5 runs and their ratio; asserts nothing.
import { makeMarket, marketBot, marketDigest } from '../test/fixtures/markets.mjs';

const RUNS = 5;
const market = makeMarket(42);
const { symbols, quotes, times, coins } = market;
const COUNT = quotes.length;
const marketSeconds = (times[COUNT - 1] - times[0]) / 1000;

function run(autoPct) {
  const bot = marketBot(market, { autoPct });
  let withEvents = 0;
  const start = process.hrtime.bigint();
  for (let i = 0; i < COUNT; i++) {
    if (bot.onQuote(symbols[coins[i]], quotes[i], times[i]).length !== 0) withEvents++;
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { seconds, eventShare: withEvents / COUNT, trades: bot.account.trades.length };
}

// The least a quote path does: find the coin's open trade and hold its bid against the exits.
const exits = new Map(symbols.map((s, i) => [s, { stopPrice: i % 7 === 0 ? 1e-9 : null, takePrice: 1e12 }]));
function bare() {
  let sells = 0;
  const start = process.hrtime.bigint();
  for (let i = 0; i < COUNT; i++) {
    const p = exits.get(symbols[coins[i]]);
    const bid = quotes[i].bid;
    if (p !== undefined && ((p.stopPrice !== null && bid <= p.stopPrice) || bid >= p.takePrice)) sells++;
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { seconds, sells };
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// Interleaved, so a busy machine slows all three alike.
const on = [];
const off = [];
const base = [];
let last;
run(true);
bare();
for (let r = 0; r < RUNS; r++) {
  last = run(true);
  on.push(last.seconds);
  off.push(run(false).seconds);
  base.push(bare().seconds);
}
const fmt = (n) => Math.round(n).toLocaleString('en-US');
const rate = (s) => COUNT / s;
console.log(`engine quote path: ${symbols.length} coins, ${fmt(COUNT)} quotes over ${fmt(marketSeconds)} s of market, median of ${RUNS}`);
console.log(`  bare loop (coin by symbol, bid against its exits): ${fmt(rate(median(base)))} quotes/s`);
console.log(`  Auto % on:  ${fmt(rate(median(on)))} quotes/s, ${(median(on) / median(base)).toFixed(1)}× the bare loop`
  + ` (goal ≤ 20×); ${(last.eventShare * 100).toFixed(3)} % of quotes gave events, ${last.trades} trades;`
  + ` ${((COUNT / marketSeconds / rate(median(on))) * 1000).toFixed(1)} ms of work per second of market`);
console.log(`  Auto % off: ${fmt(rate(median(off)))} quotes/s, ${(median(off) / median(base)).toFixed(1)}× the bare loop`);
const d = marketDigest(market, { autoPct: true });
console.log(`  results: ${d.events} events, ${d.trades} trades, digest ${d.hash.slice(0, 16)}`);
