import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bot, DEFAULT_SETTINGS, createAccount, cleanQuote, addSample, changeOver, KEEP_MS } from '../../src/engine.js';

const T0 = 1_700_000_000_000;
const raw = (mid, spreadPct = 0.1) => {
  const half = (mid * spreadPct) / 200;
  return { bid: mid - half, ask: mid + half, volumeUsd: 1e9, change24h: 1 };
};
const makeBot = (over = {}) => new Bot({
  settings: { ...DEFAULT_SETTINGS, autoPct: false, ...over }, account: createAccount(100), allowed: ['A/USD'], pairs: { 'A/USD': {} },
});

test('cleanQuote', () => {
  assert.deepEqual(cleanQuote({ bid: '99', ask: 101, volumeUsd: 5, change24h: -2 }),
    { bid: 99, ask: 101, mid: 100, spreadPct: (2 / 101) * 100, volumeUsd: 5, change24h: -2 });
  const loose = cleanQuote({ bid: 1, ask: 1, volumeUsd: '5', change24h: NaN });
  assert.equal(loose.volumeUsd, 0);
  assert.equal(loose.change24h, null);
  assert.equal(loose.spreadPct, 0);
  for (const bad of [{ bid: 0, ask: 1 }, { bid: 1, ask: 'x' }, { bid: 2, ask: 1 }, { bid: '', ask: 1 }, { bid: 1, ask: Infinity },
    { bid: -1, ask: 1 }, { bid: null, ask: 1 }, null, 'quote']) {
    assert.equal(cleanQuote(bad), null, JSON.stringify(bad));
  }
});

test('addSample fills five-second buckets and keeps the price in force 15 minutes ago', () => {
  const list = [];
  addSample(list, 0, 1, 0.1);
  addSample(list, 3000, 2, 0.2);
  assert.deepEqual(list, [{ t: 0, price: 2, spreadPct: 0.2 }]);
  addSample(list, 6000, 3);
  assert.deepEqual(list[1], { t: 6000, price: 3, spreadPct: 0 });

  // Random gaps: never more than 181 samples, and the first is the newest at least 15 minutes old.
  let seed = 7;
  const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const long = [];
  let t = 0;
  for (let i = 0; i < 5000; i++) {
    t += Math.floor(rand() * 9000);
    addSample(long, t, i);
    assert.ok(long.length <= 181);
    if (long.length > 1) {
      assert.ok(long[1].t > t - KEEP_MS);
      if (t - long[0].t >= KEEP_MS) assert.ok(long[0].t <= t - KEEP_MS);
    }
  }
  const steady = [];
  for (let s = 0; s <= 3600_000; s += 1000) addSample(steady, s, 1);
  assert.equal(steady.length, 181);
});

test('changeOver measures from the price in force back then, or from the oldest', () => {
  assert.equal(changeOver([], 0, 1, 1), null);
  assert.equal(changeOver(undefined, 0, 1, 1), null);
  const list = [{ t: 0, price: 100, spreadPct: 0.1 }, { t: 5000, price: 110, spreadPct: 0.2 }, { t: 10000, price: 120, spreadPct: 0.3 }];
  const near = (a, b) => Math.abs(a - b) < 1e-9;
  const five = changeOver(list, 12000, 5000, 132);
  assert.ok(near(five.pct, 20));
  assert.deepEqual([five.historyMs, five.refSpreadPct], [12000, 0.2]);
  // A sample exactly one window old is the reference.
  assert.ok(near(changeOver(list, 12000, 2000, 132).pct, 10));
  assert.deepEqual(changeOver(list, 12000, 60000, 150), { pct: 50, historyMs: 12000, refSpreadPct: 0.1 });
});

test('outlier hold-back', () => {
  // [second price, seconds after the first, third price or null, stored mid after the last]
  const cases = [
    [130, 10, null, 100],
    [130, 10, 131, 131],
    [130, 10, 101, 101],
    [130, 10, 140, 100],
    [130, 70, null, 130],
    [115, 10, null, 115],
  ];
  for (const [second, after, third, stored] of cases) {
    const bot = makeBot();
    bot.onQuote('A/USD', raw(100), T0);
    bot.onQuote('A/USD', raw(second), T0 + after * 1000);
    if (third !== null) bot.onQuote('A/USD', raw(third), T0 + after * 1000 + 2000);
    assert.ok(Math.abs(bot.quotes.get('A/USD').mid - stored) < 1e-9, `${second} ${third}: ${bot.quotes.get('A/USD').mid}`);
    const held = third === 101 || stored !== 100 ? 0 : 1;
    assert.equal(bot.suspect.size, held, `${second} ${third}`);
  }
  // The held-back price is never filed, also not in the one-minute memory.
  const bot = makeBot();
  bot.onQuote('A/USD', raw(100), T0);
  bot.onQuote('A/USD', raw(130), T0 + 1000);
  assert.deepEqual(bot.history.get('A/USD').map((s) => s.price), [100]);
  assert.ok(bot.minutes.get('A/USD').closes.every((c) => c === 100));
  // It still counts as a sign of life: a later silence is measured from it.
  assert.equal(bot.lastQuoteAt, T0 + 1000);
  bot.onQuote('A/USD', raw(101), T0 + 21000);
  assert.deepEqual(bot.history.get('A/USD').map((s) => s.price), [100, 101]);
});

test('bad quotes are no sign of life; a silence forgets the market but not the long memory', () => {
  const bot = makeBot();
  bot.onQuote('A/USD', raw(100), T0);
  bot.onQuote('B/USD', raw(50), T0 + 5000);
  assert.deepEqual(bot.onQuote('A/USD', { bid: 0, ask: 1 }, T0 + 20000), []);
  assert.equal(bot.lastQuoteAt, T0 + 5000);
  bot.suspect.set('B/USD', { mid: 70, at: T0 });
  bot.alerts.push({ kind: 'dip' });
  bot.lastDip.set('A/USD', { t: T0, low: 99 });
  bot.lastAlert.set('B/USD', T0);
  for (const watch of [bot.dips, bot.rises, bot.wiggles, bot.lines]) watch.set('B/USD', {});

  bot.onQuote('A/USD', raw(101), T0 + 30000);
  assert.deepEqual([...bot.quotes.keys()], ['A/USD']);
  assert.deepEqual(bot.history.get('A/USD').map((s) => s.price), [101]);
  assert.equal(bot.history.has('B/USD'), false);
  assert.equal(bot.suspect.size, 0);
  assert.equal(bot.minutes.has('B/USD'), true);
  assert.equal(bot.alerts.length, 1);
  assert.equal(bot.lastDip.size, 1);
  assert.equal(bot.lastAlert.has('B/USD'), true);
  // Watched moves, wiggles and Auto % lines measured before the gap are gone.
  for (const watch of [bot.dips, bot.rises, bot.wiggles, bot.lines]) assert.equal(watch.has('B/USD'), false);
});

test('marketReset keeps the long memory, the lines and the books', () => {
  const bot = makeBot();
  bot.onQuote('A/USD', raw(100), T0);
  bot.lines.set('A/USD', { at: T0, key: '5:0.8', line: null });
  bot.marketReset();
  assert.equal(bot.lastQuoteAt, null);
  assert.equal(bot.quotes.size + bot.history.size + bot.dips.size + bot.rises.size + bot.suspect.size + bot.wiggles.size, 0);
  assert.equal(bot.minutes.size, 1);
  assert.equal(bot.lines.size, 1);
  // After a reset the first price is accepted whatever it is.
  bot.onQuote('A/USD', raw(200), T0 + 1000);
  assert.equal(bot.quotes.get('A/USD').mid, 200);
});

test('a history, memory or line entry put in or taken out from outside is the one the next price uses', () => {
  const bot = makeBot({ autoPct: true });
  for (let i = 0; i < 8; i++) bot.onQuote('A/USD', raw(100), T0 + i * 5000);
  // Each row: what is changed from outside, and what the next price must show for it.
  const cases = [
    // Lines first: they are only asked for while the history is long enough to measure on.
    ['a line entry of its own', () => bot.lines.set('A/USD', { at: Infinity, key: 'x', line: null }), () => {
      assert.notEqual(bot.lines.get('A/USD').key, 'x');
    }],
    ['every line entry cleared', () => bot.lines.clear(), () => assert.equal(bot.lines.has('A/USD'), true)],
    ['the memory taken away', () => bot.minutes.delete('A/USD'), () => assert.deepEqual(bot.minutes.get('A/USD').closes, [100])],
    ['a memory seeded from candles', () => bot.seedMinutes('A/USD', [{ t: T0 - 120000, c: 80 }]), (t) => {
      const mem = bot.minutes.get('A/USD');
      assert.equal(mem.closes[0], 80);
      assert.equal(mem.start + mem.closes.length - 1, Math.floor(t / 60000));
    }],
    ['a new history list', () => bot.history.set('A/USD', [{ t: T0, price: 90, spreadPct: 0.1 }]), (t) => {
      assert.deepEqual(bot.history.get('A/USD').map((s) => s.price), [90, 100]);
      assert.ok(Math.abs(bot.windowChange('A/USD', bot.quotes.get('A/USD'), t) - (100 / 90 - 1) * 100) < 1e-9);
    }],
    ['the history taken away', () => bot.history.delete('A/USD'), () => assert.equal(bot.history.get('A/USD').length, 1)],
  ];
  let t = T0 + 7 * 5000;
  for (const [name, change, check] of cases) {
    change();
    t += 5000;
    // A steady price asks for the line on every quote.
    bot.onQuote('A/USD', raw(100), t);
    assert.doesNotThrow(() => check(t), name);
  }
});

test('a line a screen worked out under other rules between two prices is not taken for the one in force', () => {
  const bot = makeBot({ autoPct: true });
  for (let i = 0; i < 8; i++) bot.onQuote('A/USD', raw(100), T0 + i * 5000);
  const t = T0 + 40000;
  // The window changes, a screen asks for the line, and the window changes back before the next price.
  bot.settings.windowMin = 1;
  bot.autoLine('A/USD', t - 1000);
  bot.settings.windowMin = 5;
  bot.onQuote('A/USD', raw(100), t);
  const entry = bot.lines.get('A/USD');
  assert.deepEqual([entry.key, entry.at], [`5:${bot.settings.feePct}`, t]);
});

test('a watch, rest, jump time or tick put in or taken out from outside is the one the next price uses', () => {
  const A = 'A/USD';
  // Each row: what is done from outside just before the coin goes to the price, the price, and
  // what the maps (which the screens read) must hold after it. A flat 100 comes first.
  const rows = [
    ['a rest put in', (bot, t) => bot.lastDip.set(A, { t, low: 96 }), 96, (bot) => assert.equal(bot.dips.has(A), false)],
    ['the rests cleared', (bot, t) => {
      bot.lastDip.set(A, { t, low: 96 });
      bot.onQuote(A, raw(100), t - 2000);
      bot.clearAlerts();
    }, 96, (bot) => assert.equal(bot.dips.get(A).low, 96)],
    ['a watch taken away', (bot, t) => {
      bot.onQuote(A, raw(96), t - 2000);
      bot.dips.get(A).taken = true;
      bot.dips.delete(A);
    }, 95, (bot) => assert.equal(bot.dips.get(A).taken, undefined)],
    ['a watch followed', (bot, t) => bot.onQuote(A, raw(96), t - 2000), 95, (bot, t) => assert.equal(bot.dipInfo(A, t).low, 95)],
    ['the coin unticked', (bot) => bot.allowed.delete(A), 96, (bot) => assert.equal(bot.dips.has(A), false)],
    ['every coin unticked', (bot) => bot.allowed.clear(), 96, (bot) => assert.equal(bot.dips.has(A), false)],
    ['the ticked coins replaced', (bot) => (bot.allowed = new Set(['B/USD'])), 96, (bot) => assert.equal(bot.dips.has(A), false)],
    ['the coin ticked again', (bot, t) => {
      bot.allowed.delete(A);
      bot.onQuote(A, raw(100), t - 2000);
      bot.allowed.add(A);
    }, 96, (bot) => assert.equal(bot.dips.get(A).low, 96)],
    ['a jump time put in', (bot, t) => bot.lastAlert.set(A, t), 104, (bot) => assert.equal(bot.rises.has(A), false)],
    ['the jump checks cleared', (bot, t) => {
      bot.onQuote(A, raw(104), t - 2000);
      bot.rises.get(A).taken = true;
      bot.rises.clear();
    }, 104.5, (bot) => assert.equal(bot.rises.get(A).taken, undefined)],
  ];
  for (const [name, change, price, check] of rows) {
    const bot = makeBot();
    for (let i = 0; i < 8; i++) bot.onQuote(A, raw(100), T0 + i * 5000);
    const t = T0 + 40000;
    change(bot, t);
    bot.onQuote(A, raw(price), t);
    assert.doesNotThrow(() => check(bot, t), name);
  }
});

test('windowChange needs 30 s of history and a tight start price', () => {
  const bot = makeBot({ windowMin: 5 });
  bot.onQuote('A/USD', raw(100), T0);
  bot.onQuote('A/USD', raw(101), T0 + 10000);
  bot.onQuote('A/USD', raw(102), T0 + 29900);
  assert.equal(bot.windowChange('A/USD', bot.quotes.get('A/USD'), T0 + 29900), null);
  bot.onQuote('A/USD', raw(97), T0 + 30000);
  assert.ok(Math.abs(bot.windowChange('A/USD', bot.quotes.get('A/USD'), T0 + 30000) - -3) < 1e-9);

  const thin = makeBot({ maxSpreadPct: 0.5 });
  thin.onQuote('A/USD', raw(100, 0.8), T0);
  thin.onQuote('A/USD', raw(100, 0.1), T0 + 40000);
  assert.equal(thin.windowChange('A/USD', thin.quotes.get('A/USD'), T0 + 40000), null);
});

test('windowChange asked again and again gives what a fresh look-up gives, over random prices, windows and silences', () => {
  let seed = 7;
  const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const coins = ['A/USD', 'B/USD', 'C/USD'];
  const bot = new Bot({ settings: { ...DEFAULT_SETTINGS, autoPct: false }, account: createAccount(100), allowed: coins, pairs: {} });
  const mids = [10, 20, 30];
  const fresh = (symbol, quote, now) => {
    const c = changeOver(bot.history.get(symbol), now, bot.settings.windowMin * 60000, quote.mid);
    return c === null || c.historyMs < 30000 || c.refSpreadPct > bot.settings.maxSpreadPct + 1e-9 ? null : c.pct;
  };
  let t = T0;
  let changes = 0;
  for (let i = 0; i < 20000; i++) {
    // Mostly a second or two apart, now and then several quotes at the same time or a silence.
    const roll = rand();
    t += roll < 0.1 ? 0 : roll < 0.999 ? Math.floor(rand() * 2500) : 25000;
    if (rand() < 0.002) bot.settings.windowMin = [1, 5, 15][Math.floor(rand() * 3)];
    const c = Math.floor(rand() * coins.length);
    mids[c] *= 1 + (rand() - 0.5) * 0.004;
    bot.onQuote(coins[c], raw(mids[c], rand() < 0.05 ? 0.8 : 0.1), t);
    for (const k of [c, Math.floor(rand() * coins.length), c]) {
      const quote = bot.quotes.get(coins[k]);
      if (!quote) continue;
      const want = fresh(coins[k], quote, t);
      assert.equal(bot.windowChange(coins[k], quote, t), want, `step ${i}`);
      if (want !== null) changes++;
    }
  }
  assert.ok(changes > 20000, `only ${changes} changes`);
  // A list trimmed from the front under the same question shifts every index.
  const list = bot.history.get('A/USD');
  const quote = bot.quotes.get('A/USD');
  bot.windowChange('A/USD', quote, t);
  for (let k = 1; k <= 12; k++) addSample(list, t + k * 60000, mids[0] * (1 + k / 100), 0.1);
  assert.equal(bot.windowChange('A/USD', quote, t), fresh('A/USD', quote, t));
});

test('filters and unwatched positions', () => {
  const bot = makeBot({ maxSpreadPct: 0.5, minVolumeUsd: 1000 });
  assert.ok(bot.passesFilters({ spreadPct: 0.5, volumeUsd: 1000 }));
  assert.ok(!bot.passesFilters({ spreadPct: 0.51, volumeUsd: 1000 }));
  assert.ok(!bot.passesFilters({ spreadPct: 0.1, volumeUsd: 999 }));

  bot.account.positions['A/USD'] = { symbol: 'A/USD' };
  assert.deepEqual(bot.unwatched(T0), ['A/USD']);
  bot.onQuote('B/USD', raw(50), T0);
  assert.deepEqual(bot.unwatched(T0 + 60000), []);
  assert.deepEqual(bot.unwatched(T0 + 61000), ['A/USD']);
});
