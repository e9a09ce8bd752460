// The engine's results held fixed while its speed work goes on: every event of a seeded market
// and of a fixed replay, written down as it came out and hashed. A change to the rules themselves
// changes these on purpose; run with RECORD=1 to print the new digests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { DEFAULT_SETTINGS } from '../../src/engine.js';
import { startReplay } from '../../src/replay.js';
import { canonical, makeMarket, marketDigest, replayCoins } from '../fixtures/markets.mjs';

const RECORD = process.env.RECORD === '1';
// The daily limit counts local days; the digests were taken in UTC.
process.env.TZ = 'UTC';

// Rules that make the fixed candles buy and sell by every exit and meet the safety rules.
const REPLAY_RULES = [
  ['the defaults', {}, '314 4 5a84b9715c82053975ba98cb52bb3477453615f06b95db374a4db8eb377a3daa'],
  ['Auto % off', { autoPct: false }, '285 5 445f0d6fafdb72781e9aa276789f1e7a39b633eb1a2e8ad48c0938a6e93aac84'],
  ['small drops with a climb, tight exits', { autoPct: false, dipPct: 1, bouncePct: 0.25, trailingOn: true, trailingPct: 1,
    stopLossPct: 1, takeProfitPct: 2, cooldownMin: 0, maxOpen: 10, perTrade: 10 }, '362 28 280704f93af06dee1230946502e3d5358785b0f59d4c01d48d9b7dfa62dd1a0d'],
  ['jumps with a time limit', { buyOn: 'jump', autoPct: false, jumpPct: 1, trailingOn: true, maxHoldHours: 1, cooldownMin: 5,
    perTrade: 10 }, '270 32 cf25437b68cbdd49d94ef8b405636b4176468e013de74170892de2c0feef367b'],
  ['jumps under tight safety rules', { buyOn: 'jump', bouncePct: 0.5, dailyLossPct: 1, streakLosses: 1, streakPauseMin: 5,
    maxBuysPerHour: 2 }, '120 2 fa95d1559ab21956051495055cbd3a8e251e53c9241e579de59788e8bcd49b34'],
];

const MARKET_RULES = [
  ['Auto % on', { autoPct: true }, '101 1 06cf81a569c1de2273bc88d8c26356ac2f969097c77e877672449867d0262378'],
  ['Auto % off', { autoPct: false }, '94 1 2a7163b8716712e62c81231a842570a5679fb55836c5401ad8c995f7706548ec'],
];

function replayDigest(over) {
  const hash = createHash('sha256');
  let events = 0;
  const run = startReplay({
    settings: { ...DEFAULT_SETTINGS, ...over }, coins: replayCoins(), pairs: {},
    observe: (t, symbol, out) => {
      events += out.length;
      hash.update(canonical({ t, symbol, out }));
    },
  });
  run.step(Infinity);
  const result = run.result();
  hash.update(canonical(result));
  return { events, trades: result.sold.length, hash: hash.digest('hex') };
}

test('a fixed replay gives the same events and trades', () => {
  for (const [name, over, want] of REPLAY_RULES) {
    const d = replayDigest(over);
    if (RECORD) console.log(name, JSON.stringify(d));
    else assert.equal(`${d.events} ${d.trades} ${d.hash}`, want, name);
  }
});

test('the seeded market gives the same events and trades', () => {
  const market = makeMarket(42, { quotes: 400000 });
  for (const [name, over, want] of MARKET_RULES) {
    const d = marketDigest(market, over);
    if (RECORD) console.log(name, JSON.stringify(d));
    else assert.equal(`${d.events} ${d.trades} ${d.hash}`, want, name);
  }
});
