import { test } from 'node:test';
import assert from 'node:assert/strict';
import { accountView, equityPoints, riderBase, riderWords, createRider, chartFormat, RIDER_SHOW_MS } from '../../src/app/home.js';

const DEFAULTS = { buyOn: 'dip', autoPct: true, dipPct: 3, jumpPct: 3, windowMin: 5, bouncePct: 0, perTrade: 25 };

function fakeBot({ running = false, real = false, venue = null, watched = 3, summary = {}, rules = {}, account = {}, cap = 100 } = {}) {
  return {
    running,
    real,
    venue,
    settings: { ...DEFAULTS, ...rules },
    account: { startBalance: 100, wins: 0, losses: 0, ...account },
    summary: () => ({ cash: 100, invested: 0, equity: 100, totalPnl: 0, openCount: 0, ...summary }),
    watching: () => Array.from({ length: watched }, (_, i) => `C${i}/USD`),
    cap: () => cap,
  };
}

test('the run line: the first case that applies', () => {
  // bot options, page flags, line
  const cases = [
    [{ running: true }, { otherTab: true, live: true }, ''],
    [{ running: true }, { live: false }, 'On, but waiting for prices.'],
    [{}, { live: false }, 'You can start once prices arrive.'],
    [{ running: true }, { live: true }, 'On. Buys up to $25.00 when one of your 3 coins drops by its own Auto % within 5 min.'],
    [{ running: true, watched: 1, rules: { autoPct: false, bouncePct: 0.5 } }, { live: true },
      'On. Buys up to $25.00 when one of your 1 coin drops 3% or more within 5 min and starts going back up.'],
    [{ running: true, real: true, rules: { buyOn: 'jump', autoPct: false, jumpPct: 4.5, windowMin: 10, bouncePct: 1, perTrade: 5 } }, { live: true },
      'On. Buys up to $5.00 of real money when one of your 3 coins rises 4.5% or more within 10 min.'],
    [{ running: true, watched: 0 }, { live: true }, 'On, but no coins are ticked, so nothing will be bought.'],
    [{ summary: { openCount: 2 } }, { live: true }, 'Off: no new buys. Open trades still follow their sell rules while this window is open.'],
    [{ watched: 1 }, { live: true }, 'Off. 1 coin ticked. The scanner runs either way.'],
  ];
  for (const [bot, page, line] of cases) assert.equal(accountView({ bot: fakeBot(bot), ...page }).note, line);
});

test('the card: heading, change pill and tint, figures, run button', () => {
  const v = accountView({ bot: fakeBot({ summary: { equity: 97.5, totalPnl: -2.5, cash: 47.5, invested: 50 }, account: { wins: 2, losses: 1 }, cap: 60 }), live: true });
  assert.equal(v.title, 'Practice account');
  assert.equal(v.value, '$97.50');
  assert.equal(v.change, '-$2.50 (-2.50%)');
  assert.equal(v.tone, 'down');
  assert.equal(v.cap, 'of $60.00 budget');
  assert.equal(v.won, '2 of 3');
  assert.equal(v.run, 'Start bot');
  assert.equal(v.disabled, false);

  // Under half a cent either way is neither a gain nor a loss.
  for (const pnl of [0.004, -0.004]) {
    const flat = accountView({ bot: fakeBot({ summary: { totalPnl: pnl } }), live: true });
    assert.equal(flat.tone, '');
    assert.equal(flat.change, '$0.00 (0.00%)');
  }
  assert.equal(accountView({ bot: fakeBot({ summary: { totalPnl: 0.005 } }), live: true }).tone, 'up');
  assert.equal(accountView({ bot: fakeBot() }).won, 'None yet');

  assert.equal(accountView({ bot: fakeBot({ real: true }) }).title, 'Real money, bot budget');
  assert.equal(accountView({ bot: fakeBot({ real: true, venue: 'wallet' }) }).title, 'Wallet money, bot budget');
  assert.equal(accountView({ bot: fakeBot({ real: true }), live: true }).run, 'Start with real money');
  const on = accountView({ bot: fakeBot({ running: true, real: true }), live: false });
  assert.equal(on.run, 'Stop buying');
  assert.equal(on.disabled, false, 'a running bot can always be stopped');
});

test('the run button is off with another tab, or while off without live prices or with a paused executor', () => {
  // running, page flags, disabled
  const cases = [
    [false, { live: true }, false],
    [false, { live: false }, true],
    [false, { live: true, executorPaused: true }, true],
    [true, { live: false, executorPaused: true }, false],
    [true, { live: true, otherTab: true }, true],
  ];
  for (const [running, page, disabled] of cases) assert.equal(accountView({ bot: fakeBot({ running }), ...page }).disabled, disabled);
});

test('chart points: the unsaved now point while live, and the range', () => {
  const now = 10 * 60000;
  const one = [[now - 60000, 100]];
  // One saved point and live prices draw two; no saved point stays empty even while live.
  assert.deepEqual(equityPoints({ points: one, live: true, otherTab: false, equity: 101.234, range: 0, now }), [[now - 60000, 100], [now, 101.23]]);
  assert.deepEqual(equityPoints({ points: [], live: true, otherTab: false, equity: 101, range: 0, now }), []);
  assert.deepEqual(equityPoints({ points: one, live: false, otherTab: false, equity: 101, range: 0, now }), one);
  assert.deepEqual(equityPoints({ points: one, live: true, otherTab: true, equity: 101, range: 0, now }), one);

  // After a long pause, "15 min" keeps only the last 15 minutes.
  const old = [[now - 3 * 3600000, 99], [now - 2 * 3600000, 99.5], [now - 14 * 60000, 100], [now - 60000, 100.5]];
  assert.deepEqual(equityPoints({ points: old, live: false, otherTab: false, equity: 0, range: 15, now }).map((p) => p[1]), [100, 100.5]);
  assert.equal(equityPoints({ points: old.slice(0, 2), live: false, otherTab: false, equity: 0, range: 15, now }).length, 0);
  assert.equal(old.length, 4, 'the saved list is not changed');
});

test('trade tip lines use the reasons in words', () => {
  const f = chartFormat(Date.UTC(2026, 0, 1, 12));
  const lines = f.trade({ pnl: 1.234, pnlPct: 4.9, symbol: 'SOL/USD', reason: 'trailing_stop', closedAt: Date.UTC(2026, 0, 1, 11) });
  assert.equal(lines[0], '+$1.23 (+4.90%)');
  assert.equal(lines[1], 'SOL, trailing stop');
  assert.equal(f.trade({ pnl: 0, pnlPct: 0, symbol: 'X/USD', reason: 'removed', closedAt: 0 })[1], 'X, stopped tracking');
});

test('the rider: base state, words per ride, and a show that ends', () => {
  const checks = (symbols) => new Map(symbols.map((s) => [s, {}]));
  const bot = (o) => ({ running: true, settings: { buyOn: 'dip' }, allowed: new Set(['BTC/USD']), dips: new Map(), rises: new Map(), ...o });
  assert.equal(riderBase(null), 'off');
  assert.equal(riderBase(bot({ running: false, dips: checks(['BTC/USD']) })), 'off');
  assert.equal(riderBase(bot({})), 'watching');
  assert.equal(riderBase(bot({ dips: checks(['BTC/USD']) })), 'checking');
  assert.equal(riderBase(bot({ dips: checks(['ETH/USD']) })), 'watching', 'only ticked coins count');
  assert.equal(riderBase(bot({ rises: checks(['BTC/USD']) })), 'watching', 'rises count only when buying jumps');
  assert.equal(riderBase(bot({ settings: { buyOn: 'jump' }, rises: checks(['BTC/USD']) })), 'checking');

  assert.equal(riderWords('checking', 'drag'), 'Zelk Rido is revving, ready to launch: the bot is checking a move');
  assert.equal(riderWords('checking', 'rally'), 'Zelk Rido is drifting, ready to jump: the bot is checking a move');
  assert.equal(riderWords('checking', 'unicycle'), 'Zelk Rido is crouched, ready to jump: the bot is checking a move');

  // A buy while the bot is off plays the jump, then the rider parks again.
  const timers = [];
  let redraws = 0;
  const rider = createRider({ redraw: () => { redraws += 1; }, setTimer: (fn, ms) => timers.push({ fn, ms }) });
  rider.plays('buying', null, 1000);
  assert.deepEqual(rider.show, { state: 'buying', tone: null, until: 1000 + RIDER_SHOW_MS });
  assert.equal(redraws, 1);
  assert.equal(timers[0].ms, 1350);
  timers[0].fn();
  assert.equal(redraws, 2);
});
