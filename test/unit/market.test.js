import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  timesWord, liveOrder, liveVerdict, liveRowView, liveCardView, alertRule, alertsView, outcomeText, judgeNote,
  alertRowView, buyButtonState, moverRowView, moversHead, moversEmpty, moverSpark,
} from '../../src/app/market.js';
import { Bot } from '../../src/engine/bot.js';
import { createAccount } from '../../src/engine/accounts.js';
import { DEFAULT_SETTINGS } from '../../src/engine/settings.js';

const NOW = new Date(2026, 0, 9, 18, 0, 0).getTime();

/** Just the members the views read. */
function fakeBot(o = {}) {
  return {
    settings: { ...DEFAULT_SETTINGS, ...o.settings },
    judge: { minTimes: 5, learnMs: 180000 },
    running: o.running ?? true,
    real: o.real ?? false,
    minUsd: o.real ? 1 : 10,
    account: { positions: o.positions ?? {}, cooldownUntil: o.cooldownUntil ?? {} },
    pendingFor: (s) => (o.orders ?? {})[s] ?? null,
    allowed: new Set(o.allowed ?? ['BTC/USD']),
    pairs: o.pairs ?? {},
    alerts: o.alerts ?? [],
  };
}

const row = (o = {}) => ({
  symbol: 'BTC/USD', kind: 'low', pct: -3.2, wigglePct: 0.5, heldMs: 9000, needMs: 15000, prices: 2, needPrices: 3,
  checking: true, tooHigh: false, keepPct: null, buys: true, times: 6.4, judge: 'yes', ...o,
});

test('times words: over 100, whole from 10, else one decimal', () => {
  for (const [times, want] of [[150, 'over 100×'], [100, 'over 100×'], [12.4, '12×'], [10, '10×'], [6.14, '6.1×'], [0.3, '0.3×'], [null, null], [NaN, null]]) {
    assert.equal(timesWord(times), want, String(times));
  }
});

test('Live now keeps its order between sorts; new rows wait at the bottom', () => {
  const a = row({ symbol: 'A/USD' });
  const b = row({ symbol: 'B/USD' });
  const c = row({ symbol: 'C/USD', kind: 'jump' });
  const first = liveOrder(null, [a, b], NOW);
  assert.deepEqual(first.rows.map((r) => r.symbol), ['A/USD', 'B/USD']);

  // One second later the engine ranks a new move first and swaps the others: places are kept.
  const next = liveOrder(first.state, [c, b, a], NOW + 1000);
  assert.deepEqual(next.rows.map((r) => r.symbol), ['A/USD', 'B/USD', 'C/USD']);
  assert.equal(next.state.sortedAt, NOW);

  // A row that is gone drops out; the same symbol of the other kind is another row.
  const gone = liveOrder(next.state, [c, row({ symbol: 'A/USD', kind: 'jump' }), b], NOW + 2000);
  assert.deepEqual(gone.rows.map((r) => r.kind + r.symbol), ['lowB/USD', 'jumpC/USD', 'jumpA/USD']);

  // Three seconds after the sort the engine's order wins again.
  const sorted = liveOrder(gone.state, [c, b, a], NOW + 3000);
  assert.deepEqual(sorted.rows.map((r) => r.symbol), ['C/USD', 'B/USD', 'A/USD']);
  assert.equal(sorted.state.sortedAt, NOW + 3000);
});

test('the verdict: judge first, then why it can’t be bought, then what stops buys', () => {
  // row fields, bot options, blocked, [chip, go]
  const cases = [
    [{ judge: 'new', times: null }, {}, null, ['Learning', false]],
    // A low that is too high while the judge still learns says "Learning".
    [{ judge: 'new', times: null, tooHigh: true }, {}, null, ['Learning', false]],
    [{ judge: 'small', times: 2 }, {}, null, ['Too small', false]],
    [{ tooHigh: true }, {}, null, ['Not low yet', false]],
    [{ buys: false }, { positions: { 'BTC/USD': {} } }, null, ['You hold it', false]],
    [{ buys: false }, { orders: { 'BTC/USD': { side: 'Buy' } } }, null, ['Ordering…', false]],
    [{ buys: false }, { cooldownUntil: { 'BTC/USD': NOW + 1 } }, null, ['Just sold', false]],
    [{ buys: false }, { cooldownUntil: { 'BTC/USD': NOW } }, null, ['Not your coin', false]],
    // A jump on an unticked coin: "Not your coin" while buying jumps, "Watch only" while buying drops.
    [{ kind: 'jump', buys: false }, { settings: { buyOn: 'jump' }, allowed: [] }, null, ['Not your coin', false]],
    [{ kind: 'jump', buys: false }, { allowed: [] }, null, ['Watch only', false]],
    [{}, { running: false }, 'max_open', ['Bot is off', false]],
    [{}, {}, 'daily_limit', ['Stopped today', false]],
    [{}, {}, 'streak_pause', ['Paused', false]],
    [{}, {}, 'max_open', ['Slots full', false]],
    [{}, {}, 'rate_limit', ['Hourly limit', false]],
    [{}, {}, 'no_funds', ['No money free', false]],
    [{}, {}, null, ['Buys if it holds', true]],
    [{ checking: false }, {}, null, ['Buys on the turn up', true]],
  ];
  for (const [r, b, blocked, want] of cases) {
    const v = liveVerdict(row(r), { bot: fakeBot(b), blocked, now: NOW });
    assert.deepEqual([v.chip, v.go], want, JSON.stringify([r, b, blocked]));
  }
  const learning = liveVerdict(row({ judge: 'new' }), { bot: fakeBot(), now: NOW });
  assert.equal(learning.reason, 'the auto judge needs 3 minutes of this coin’s prices first');
});

test('with the bot on and three trade slots full, a buyable row says "Slots full"', () => {
  const account = createAccount(1000);
  const bot = new Bot({ settings: { ...DEFAULT_SETTINGS }, account, allowed: ['BTC/USD'] });
  bot.start(NOW);
  for (const s of ['A/USD', 'B/USD', 'C/USD']) account.positions[s] = { symbol: s, spend: 25, qty: 1, lastBid: 25 };
  const v = liveVerdict(row(), { bot, blocked: bot.waiting(NOW).blocked, now: NOW });
  assert.equal(v.chip, 'Slots full');
  assert.equal(v.reason, 'a safety rule or your trade slots stop buys right now');
});

test('a Live now row: its bars, their values and the spoken label', () => {
  const bot = fakeBot();
  // row fields, [hold fill, hold value, size fill, size value]
  const cases = [
    [{}, [60, '9 of 15 s', 100, '6.4× usual']],
    [{ checking: false, heldMs: 15000, prices: 4 }, [100, 'held', 100, '6.4× usual']],
    [{ heldMs: 15000, prices: 2 }, [100, 'one more price', 100, '6.4× usual']],
    [{ heldMs: 15000, prices: 3 }, [100, '15 of 15 s', 100, '6.4× usual']],
    [{ judge: 'small', times: 2 }, [60, '9 of 15 s', 40, '2.0× usual']],
    [{ judge: 'small', times: 3.2 }, [60, '9 of 15 s', 64, '3.2× usual']],
    [{ judge: 'new', times: null }, [60, '9 of 15 s', 0, 'learning']],
    // A jump is always checking, so its bar fills by time and never says "held".
    [{ kind: 'jump', pct: 4.1, heldMs: 12500, needMs: 40000, prices: 3 }, [31.25, '12 of 40 s', 100, '6.4× usual']],
  ];
  for (const [r, want] of cases) {
    const v = liveRowView(row(r), { bot, now: NOW });
    assert.deepEqual([v.holdFill, v.holdValue, v.sizeFill, v.sizeValue], want, JSON.stringify(r));
  }
  const v = liveRowView(row(), { bot, now: NOW });
  assert.equal(v.key, 'low:BTC/USD');
  assert.deepEqual([v.move, v.moveTone], ['-3.20%', 'down']);
  assert.equal(v.label, 'BTC, dropped -3.20%. Holding: 9 of 15 s. Size: 6.4× its usual move. Buys if it holds: the bot buys it if the move holds. Opens its chart.');
  const jump = liveRowView(row({ kind: 'jump', pct: 5, judge: 'new', times: null, buys: false }), { bot: fakeBot({ allowed: [] }), now: NOW });
  assert.equal(jump.moveTone, 'up');
  assert.equal(jump.label, 'BTC, jumped +5.00%. Holding: 9 of 15 s. Size: still learning. Learning: the auto judge needs 3 minutes of this coin’s prices first. Opens its chart.');
});

test('the Live now card: count, hint and what it says without rows', () => {
  const drops = fakeBot();
  assert.deepEqual(liveCardView({ bot: drops, live: true, liveSince: NOW - 60000, now: NOW, count: 12 }), {
    count: '12 checking',
    hint: 'Drops of your coins and jumps of any coin, checked right now. The bot buys only when both bars are full: the move held, and it is at least 5 times the coin’s usual move.',
    empty: '',
  });
  const jumps = liveCardView({ bot: fakeBot({ settings: { buyOn: 'jump' } }), live: true, now: NOW, count: 1 });
  assert.match(jumps.hint, /^Jumps, checked right now\./);
  // live, since, [count, empty]
  const cases = [
    [false, 0, ['', 'Waiting for prices.']],
    [true, NOW - 29999, ['', 'Collecting prices…']],
    [true, NOW - 30000, ['', 'Nothing is being checked right now. A move shows here the moment it starts.']],
  ];
  for (const [live, since, want] of cases) {
    const v = liveCardView({ bot: drops, live, liveSince: since, now: NOW, count: 0 });
    assert.deepEqual([v.count, v.empty], want);
  }
});

test('the alert rule line follows Auto %, what the bot buys, the pairs and the source', () => {
  const pairs = { 'BTC/USD': {}, 'ETH/USD': {}, 'AAPLx/USD': { stock: true } };
  assert.equal(alertRule({ bot: fakeBot({ pairs }), mode: 'live' }),
    'Jumps of each coin’s own Auto % or more in 5 min, and drops of your coins once they turn back up. The bot buys the drops, not the jumps. '
    + 'Skips coins under $500K daily volume or with a spread over 0.5%. Scanning 2 coins and 1 stock token.');
  assert.equal(alertRule({ bot: fakeBot({ settings: { autoPct: false, jumpPct: 2.5, buyOn: 'jump', windowMin: 1, minVolumeUsd: 1200000, maxSpreadPct: 1 }, pairs: { 'BTC/USDC': {} } }), mode: 'bybit' }),
    'Jumps of +2.5% or more in 1 min. Skips coins under $1.2M daily volume or with a spread over 1%. Scanning 1 coin. Bybit EU prices are in USDC, a dollar token, shown here as $.');
  assert.doesNotMatch(alertRule({ bot: fakeBot(), mode: 'live' }), /Scanning/);
});

const alert = (o = {}) => ({ t: NOW - 60000, kind: 'dip', symbol: 'BTC/USD', pct: -3.4, windowMin: 5, outcome: 'skipped', reason: null, amount: null, ...o });
const alertsOf = (n) => Array.from({ length: n }, (_, i) => alert({ t: NOW - i * 1000 }));

test('the alert list: title, empty texts and the toggle', () => {
  // bot options, live, since, all, [title, shown, empty, more]
  const cases = [
    [{}, false, 0, false, ['Big jumps and drops', 0, 'Waiting for prices.', '']],
    [{}, true, NOW - 1000, false, ['Big jumps and drops', 0, 'Collecting prices. Jumps can show after 30 seconds.', '']],
    [{}, true, 0, false, ['Big jumps and drops', 0, 'Nothing yet. A quiet market can go a long time without a big move.', '']],
    [{ settings: { buyOn: 'jump' } }, true, 0, false, ['Big jumps', 0, 'No jumps yet. A quiet market can go a long time without one.', '']],
    [{ alerts: alertsOf(5) }, true, 0, false, ['Big jumps and drops', 5, '', '']],
    [{ alerts: alertsOf(6) }, true, 0, false, ['Big jumps and drops', 5, '', 'Show 1 older alert']],
    [{ alerts: alertsOf(30) }, true, 0, false, ['Big jumps and drops', 5, '', 'Show 15 older alerts']],
    [{ alerts: alertsOf(7), settings: { buyOn: 'jump' } }, true, 0, false, ['Big jumps', 5, '', 'Show 2 older jumps']],
    [{ alerts: alertsOf(30) }, true, 0, true, ['Big jumps and drops', 20, '', 'Show fewer']],
  ];
  for (const [b, live, since, all, want] of cases) {
    const v = alertsView({ bot: fakeBot(b), live, liveSince: since, now: NOW, all });
    assert.deepEqual([v.title, v.shown.length, v.empty, v.more], want, JSON.stringify([b.settings, b.alerts?.length, all]));
  }
  const newest = alertsView({ bot: fakeBot({ alerts: alertsOf(8) }), live: true, now: NOW, all: false });
  assert.equal(newest.shown[0].t, NOW);
});

test('the outcome chip names what became of the move', () => {
  // alert fields, least buy, [text, good]
  const cases = [
    [{ outcome: 'bought', amount: 24.8 }, 10, ['Bought $24.80', true]],
    [{ outcome: 'ordered', amount: 25 }, 1, ['Buying $25.00…', false]],
    [{ reason: 'no_funds' }, 10, ['Less than $10 free', false]],
    [{ reason: 'no_funds' }, 1, ['Less than $1 free', false]],
    [{ reason: 'fake_low' }, 10, ['Fake low: it did not hold', false]],
    [{ reason: 'max_open' }, 10, ['Open-trade limit reached', false]],
    [{ reason: 'order_failed' }, 1, ['The order did not go through', false]],
    [{ reason: 'something_new' }, 10, ['Skipped', false]],
    [{ reason: null }, 10, ['Skipped', false]],
  ];
  for (const [a, minUsd, want] of cases) {
    const v = outcomeText(alert(a), minUsd);
    assert.deepEqual([v.text, v.good], want, JSON.stringify(a));
  }
  // The least buy comes from the bot's money kind.
  for (const [real, want] of [[true, 'Less than $1 free'], [false, 'Less than $10 free']]) {
    const bot = new Bot({ settings: { ...DEFAULT_SETTINGS }, account: createAccount(100), real });
    assert.equal(alertRowView(alert({ reason: 'no_funds' }), { bot, now: NOW }).outcome, want);
  }
  // An order that failed later turns the same alert's chip from buying to the failure.
  const a = alert({ outcome: 'ordered', amount: 25 });
  const bot = fakeBot({ real: true });
  assert.equal(alertRowView(a, { bot, now: NOW }).outcome, 'Buying $25.00…');
  Object.assign(a, { outcome: 'skipped', reason: 'order_failed' });
  assert.equal(alertRowView(a, { bot, now: NOW }).outcome, 'The order did not go through');
});

test('the judge’s note', () => {
  const judge = { minTimes: 5, learnMs: 180000 };
  // alert fields, note
  const cases = [
    [{ reason: 'judge_wiggle', wigglePct: 1.26, times: 2.7 },
      'The auto judge said no: BTC often moves 1.3% in 5 min. This drop was 2.7 times that, and a buy needs 5 times.'],
    [{ reason: 'judge_wiggle', wigglePct: 1.26, kind: 'jump' }, 'The auto judge said no: BTC often moves 1.3% in 5 min. This rise was only its usual wiggle.'],
    [{ reason: 'judge_wiggle' }, ''],
    [{ reason: 'judge_new' }, 'The auto judge said no: it needs 3 minutes of a coin’s prices before a move, to learn how much it usually moves.'],
    [{ outcome: 'bought', times: 12.4 }, 'The auto judge said yes: this drop was 12 times BTC’s usual wiggle (a buy needs 5 times).'],
    [{ outcome: 'ordered', times: 150, kind: 'jump' }, 'The auto judge said yes: this rise was over 100 times BTC’s usual wiggle (a buy needs 5 times).'],
    [{ outcome: 'bought' }, ''],
    [{ reason: 'max_open', times: 5 }, 'A real move: 5 times BTC’s usual wiggle.'],
    [{ reason: 'max_open', times: 4.9 }, ''],
    [{ reason: 'fake_low' }, ''],
  ];
  for (const [a, want] of cases) assert.equal(judgeNote(alert(a), judge), want, JSON.stringify(a));
});

test('an alert row: the move, its buttons and a stock token', () => {
  const bot = fakeBot({ allowed: [], pairs: { 'TSLAx/USD': { stock: true } } });
  const jump = alertRowView(alert({ kind: 'jump', symbol: 'TSLAx/USD', pct: 4.2, reason: 'not_allowed', t: NOW - 3 * 86400000 }), { bot, now: NOW });
  assert.deepEqual([jump.coin, jump.stock, jump.move, jump.moveTone, jump.how], ['TSLAx', true, '+4.20%', 'up', ' within 5 min']);
  assert.match(jump.time, /^\d+ Jan \d\d:\d\d:\d\d$/);
  assert.deepEqual([jump.addShown, jump.buyShown, jump.buy.text], [true, true, 'Buy']);
  bot.allowed.add('TSLAx/USD');
  assert.equal(alertRowView(alert({ kind: 'jump', symbol: 'TSLAx/USD', reason: 'not_allowed' }), { bot, now: NOW }).addShown, false);
  const bought = alertRowView(alert({ outcome: 'bought', amount: 25 }), { bot, now: NOW });
  assert.deepEqual([bought.how, bought.moveTone, bought.buyShown, bought.addShown], [' then turned back up', 'down', false, false]);
  assert.equal(bought.key, `${NOW - 60000}:dip:BTC/USD`);
});

test('Buy buttons: held, ordering, halted, another tab', () => {
  const held = { positions: { 'BTC/USD': {} } };
  const order = { orders: { 'BTC/USD': { side: 'Buy' } } };
  // bot options, page flags, [text, disabled, label]
  const cases = [
    [{}, {}, ['Buy', false, 'Buy BTC yourself']],
    [{ real: true }, {}, ['Buy', false, 'Buy BTC with real money']],
    [held, {}, ['Held', true, 'BTC is already held']],
    [{ real: true, ...held }, { executorHalted: true }, ['Held', true, 'BTC is already held']],
    [{ real: true, ...order }, {}, ['Ordering…', true, 'Buy BTC with real money']],
    // Practice money has no orders to wait for.
    [order, {}, ['Buy', false, 'Buy BTC yourself']],
    [{ real: true }, { executorHalted: true }, ['Buy', true, 'Buy BTC with real money']],
    [{}, { otherTab: true }, ['Buy', true, 'Buy BTC yourself']],
  ];
  for (const [b, flags, want] of cases) {
    const v = buyButtonState('BTC/USD', { bot: fakeBot(b), ...flags });
    assert.deepEqual([v.text, v.disabled, v.label], want, JSON.stringify([b, flags]));
  }
});

test('a mover row: strength chip, hot mark and tooltip', () => {
  const bot = fakeBot({ pairs: { 'NVDAx/USD': { stock: true } } });
  // row fields, [strength, hot, tip]
  const cases = [
    [{ pct: null, times: null }, ['', false, '']],
    [{ pct: 0.004, times: 0.01 }, ['no move', false, 'This move is 0.0× the coin’s usual move in 5 min']],
    [{ pct: 2.1, times: null }, ['learning', false, 'Too few prices yet to know this coin’s usual move']],
    [{ pct: -2.1, times: 4.99 }, ['5.0× usual', false, 'This move is 5.0× the coin’s usual move in 5 min']],
    [{ pct: -2.1, times: 5 }, ['5.0× usual', true, 'This move is 5.0× the coin’s usual move in 5 min']],
    [{ pct: 9, times: 120 }, ['over 100× usual', true, 'This move is over 100× the coin’s usual move in 5 min']],
  ];
  for (const [r, want] of cases) {
    const v = moverRowView({ symbol: 'BTC/USD', price: 64210.5, change24h: 1, ...r }, { bot });
    assert.deepEqual([v.strength, v.hot, v.tip], want, JSON.stringify(r));
  }
  const stock = moverRowView({ symbol: 'NVDAx/USD', pct: -1.5, times: 2, price: 3.5, change24h: 0 }, { bot });
  assert.deepEqual([stock.coin, stock.price, stock.move, stock.moveTone], ['NVDAx', '$3.5000, stock', '-1.50%', 'down']);
  assert.deepEqual(moversHead(fakeBot({ settings: { windowMin: 15 } })), {
    hint: 'Ranked by strength: how many times its usual move each coin moved in 15 min. The auto judge wants 5× or more before the bot buys.',
    column: 'Change in 15 min',
  });
});

test('a mover’s spark line: about 40 samples, the newest always, at least 1 % tall', () => {
  const samples = (prices) => prices.map((price, i) => ({ t: NOW + i * 5000, price, spreadPct: 0.1 }));
  assert.equal(moverSpark(samples([1, 2])), null);
  assert.equal(moverSpark([]), null);

  // 101 samples: every 3rd (34 of them) and the newest.
  const long = moverSpark(samples(Array.from({ length: 101 }, (_, i) => 100 + i / 10)));
  assert.equal(long.d.split(' ').length, 35);
  assert.match(long.d, /L100\.00,[\d.]+$/);
  assert.equal(long.up, true);

  // A flat line sits in the middle of a box 1 % of the first price tall; a fall is red.
  assert.equal(moverSpark(samples([50, 50, 50])).d, 'M0.00,14.00 L50.00,14.00 L100.00,14.00');
  const fall = moverSpark(samples([100, 100.2, 99.8]));
  assert.equal(fall.up, false);
  assert.equal(fall.d, 'M0.00,14.00 L50.00,9.20 L100.00,18.80');
});

test('the strongest moves say what they wait for, as the other cards of the tab do, until a row shows', () => {
  // live, seconds since live, rows → text
  const cases = [
    [false, 0, 0, 'Waiting for prices.'],
    [true, 5, 0, 'Collecting prices…'],
    [true, 60, 0, 'No coin has a move to rank yet.'],
    [true, 60, 3, ''],
    [false, 0, 2, ''],
  ];
  for (const [live, secs, count, text] of cases) {
    assert.equal(moversEmpty({ live, liveSince: 1_000_000, now: 1_000_000 + secs * 1000, count }), text, `${live} ${secs} ${count}`);
  }
});
