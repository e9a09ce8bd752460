import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createAccount, sanitizeAccount, sanitizeRealAccount, isUntouched } from '../../src/engine.js';
import { bookSale, openPosition, MAX_TRADES } from '../../src/engine/accounts.js';

const position = (over = {}) => ({
  id: 1, symbol: 'BTC/USD', qty: 0.5, spend: 25, buyFee: 0.2, entryPrice: 49.6, openedAt: 1000,
  stopPrice: null, takePrice: null, trailPct: null, peakBid: 49, lastBid: 49, ...over,
});

// A practice account of 100 with one $25 position, so cash is 75.
const saved = (over = {}) => ({ ...createAccount(100), cash: 75, nextId: 2, positions: { 'BTC/USD': position() }, ...over });

test('a new account', () => {
  const a = createAccount(250);
  assert.equal(a.startBalance, 250);
  assert.equal(a.cash, 250);
  assert.deepEqual([a.day, a.dayStartEquity, a.dayHalt, a.dayHaltPct, a.pausedUntil, a.streakFrom], [null, null, null, null, 0, 0]);
  assert.ok(isUntouched(a));
  assert.ok(!isUntouched({ ...a, realized: 0.01 }));
  assert.ok(!isUntouched(saved()));
});

test('practice repair keeps a sound account in place and replaces damaged ones', () => {
  const good = saved();
  assert.equal(sanitizeAccount(good, 100), good);
  assert.equal(sanitizeAccount(saved({ cash: 75.01 }), 100).cash, 75.01);

  // [what is damaged, saved value]
  const damaged = [
    ['cash off by 0.02', saved({ cash: 75.02 })],
    ['start balance under 10', saved({ startBalance: 9, cash: -16 })],
    ['cash far under 0', saved({ cash: -0.5, realized: -75.5 })],
    ['a missing number', saved({ wins: undefined })],
    ['null amount from storage', saved({ feesPaid: null })],
    ['positions not a record', saved({ positions: [] })],
    ['trades not a list', saved({ trades: {} })],
    ['position under the wrong key', saved({ positions: { 'ETH/USD': position() } })],
    ['position with text qty', saved({ positions: { 'BTC/USD': position({ qty: '0.5' }) } })],
    ['not an object', 'account'],
  ];
  for (const [what, account] of damaged) {
    const out = sanitizeAccount(account, 100);
    assert.notEqual(out, account, what);
    assert.deepEqual(out, createAccount(100), what);
  }
});

test('real repair recomputes cash and marks only unreadable records as lost', () => {
  const off = saved({ cash: 3 });
  const kept = sanitizeRealAccount(off, 100);
  assert.equal(kept, off);
  assert.equal(kept.cash, 75);
  assert.equal(kept.lost, undefined);

  const small = sanitizeRealAccount(saved({ startBalance: 0.5 }), 100);
  assert.equal(small.lost, true);
  assert.equal(small.startBalance, 100);
  assert.equal(sanitizeRealAccount({}, 100).lost, false);
  assert.equal(sanitizeRealAccount(saved({ positions: { 'ETH/USD': position() } }), 100).lost, true);
  for (const nothing of [undefined, null]) assert.deepEqual(sanitizeRealAccount(nothing, 50), createAccount(50));
  // A real account may start from $1.
  assert.equal(sanitizeRealAccount(saved({ startBalance: 1, cash: 0, realized: 24 }), 100).startBalance, 1);
});

test('safety notes are repaired on both kinds', () => {
  const old = saved();
  for (const key of ['day', 'dayStartEquity', 'dayHalt', 'dayHaltPct', 'pausedUntil', 'streakFrom', 'cooldownUntil', 'lossLimitHit']) {
    delete old[key];
  }
  const a = sanitizeAccount(old, 100);
  assert.deepEqual([a.day, a.dayStartEquity, a.dayHalt, a.dayHaltPct, a.pausedUntil, a.streakFrom], [null, null, null, null, 0, 0]);
  assert.deepEqual(a.cooldownUntil, {});
  assert.equal(a.lossLimitHit, false);

  const r = sanitizeRealAccount(saved({ day: null, dayStartEquity: 95, dayHalt: 7, dayHaltPct: 'x', pausedUntil: NaN, lossLimitHit: 1 }), 100);
  assert.deepEqual([r.dayStartEquity, r.dayHalt, r.dayHaltPct, r.pausedUntil, r.lossLimitHit], [null, null, null, 0, false]);
  assert.equal(sanitizeAccount(saved({ day: '2026-01-02', dayStartEquity: 95 }), 100).dayStartEquity, 95);
});

test('a part sale books its share of cost and fee', () => {
  const a = saved();
  const p = a.positions['BTC/USD'];
  const trade = bookSale(a, p, { qty: 0.2, net: 11, fee: 0.1, price: 55, reason: 'take_profit', whole: false, now: 5000, cooldownMs: 60000 });
  assert.ok(Math.abs(trade.spend - 10) < 1e-12);
  assert.ok(Math.abs(trade.fees - (0.08 + 0.1)) < 1e-12);
  assert.ok(Math.abs(p.spend - 15) < 1e-12);
  assert.ok(Math.abs(p.buyFee - 0.12) < 1e-12);
  assert.ok(Math.abs(p.qty - 0.3) < 1e-12);
  assert.equal(trade.id, 2);
  assert.equal(a.nextId, 3);
  assert.deepEqual(a.cooldownUntil, {});
  assert.equal(a.wins, 1);

  const whole = bookSale(a, p, { qty: 0.3, net: 15, fee: 0.1, price: 50, reason: 'stop_loss', whole: true, now: 6000, cooldownMs: 60000 });
  assert.equal(whole.id, 1);
  assert.equal(whole.pnl, 0);
  // A result of exactly 0 is a loss.
  assert.equal(a.losses, 1);
  assert.equal(a.positions['BTC/USD'], undefined);
  assert.equal(a.cooldownUntil['BTC/USD'], 66000);
  assert.deepEqual(a.trades.map((t) => t.id), [1, 2]);
});

test('the trades list keeps 500 while wins and losses count every sale', () => {
  const a = createAccount(1000);
  for (let i = 0; i < MAX_TRADES + 7; i++) {
    const p = openPosition(a, { ...position({ symbol: 'X/USD', spend: 10, buyFee: 0 }) }, true);
    bookSale(a, p, { qty: p.qty, net: i % 2 ? 11 : 9, fee: 0, price: 1, reason: 'manual', whole: true, now: i, cooldownMs: 0 });
  }
  assert.equal(a.trades.length, MAX_TRADES);
  assert.equal(a.wins + a.losses, MAX_TRADES + 7);
  assert.equal(a.trades[0].closedAt, MAX_TRADES + 6);
  assert.equal(a.trades.at(-1).closedAt, 7);
});
