import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeEl, fakeDocument } from './fake-dom.js';

globalThis.document = fakeDocument();
const { walletTradeName, approvalRing, walletStripLine, makeAskApproval, mountRing, walletCoinNames } = await import('../../src/app/wallet-approval.js');

test('trade names: a buy in dollars, a sale in 4 significant digits with its exit word', () => {
  // columns: order, name
  const cases = [
    [{ side: 'Buy', symbol: 'SOL/USD', amount: 25 }, 'buy SOL for $25'],
    [{ side: 'Buy', symbol: 'BONK/USD', amount: 12.5 }, 'buy BONK for $12.5'],
    [{ side: 'Sell', symbol: 'SOL/USD', qty: 1.23456, reason: 'stop_loss' }, 'sell 1.235 SOL (stop loss)'],
    [{ side: 'Sell', symbol: 'JUP/USD', qty: 12345.6, reason: 'take_profit' }, 'sell 12350 JUP (take profit)'],
    [{ side: 'Sell', symbol: 'WIF/USD', qty: 0.000123456, reason: 'trailing_stop' }, 'sell 0.0001235 WIF (trailing stop)'],
    [{ side: 'Sell', symbol: 'SOL/USD', qty: 2, reason: 'manual' }, 'sell 2 SOL (sold by you)'],
    [{ side: 'Sell', symbol: 'SOL/USD', qty: 2, reason: 'removed' }, 'sell 2 SOL (stopped tracking)'],
    [{ side: 'Sell', symbol: 'SOL/USD', qty: 2, reason: 'time_limit' }, 'sell 2 SOL (time limit)'],
    [{ side: 'Sell', symbol: 'SOL/USD', qty: 2, reason: null }, 'sell 2 SOL'],
  ];
  for (const [order, want] of cases) assert.equal(walletTradeName(order), want);
  assert.equal(walletCoinNames(['SOL/USD', 'JUP/USD', 'BONK/USD']), 'SOL, JUP, BONK');
});

test('the ring runs down from 75 seconds and pulses from 15', () => {
  const now = 1_000_000;
  // columns: asked this many ms ago (null: unknown), seconds, offset, pulses, label
  const cases = [
    [0, 75, '0.00', false, '75 seconds left to approve'],
    [null, 75, '0.00', false, '75 seconds left to approve'],
    [15000, 60, '-26.39', false, '60 seconds left to approve'],
    // Part of a second left counts as a whole one.
    [14500, 61, '-24.63', false, '61 seconds left to approve'],
    [59000, 16, '-103.80', false, '16 seconds left to approve'],
    [60000, 15, '-105.56', true, '15 seconds left to approve'],
    [74000, 1, '-130.19', true, '1 second left to approve'],
    [75000, 0, '-131.95', true, '0 seconds left to approve'],
    [999000, 0, '-131.95', true, '0 seconds left to approve'],
  ];
  for (const [ago, seconds, offset, pulse, label] of cases) {
    const r = approvalRing(ago === null ? undefined : now - ago, now);
    assert.deepEqual({ seconds: r.seconds, offset: r.offset, pulse: r.pulse, label: r.label }, { seconds, offset, pulse, label }, `ago ${ago}`);
  }
  assert.equal(approvalRing(now - 15000, now).share, 0.8);
});

test('drawn ring: eases and pulses, but neither with reduced motion; hidden when nobody is asked', () => {
  for (const still of [false, true]) {
    const box = new FakeEl('span');
    const ring = mountRing(/** @type {any} */ (box), { reducedMotion: () => still });
    ring.draw(approvalRing(0, 60000));
    assert.equal(box.hidden, false);
    assert.equal(ring.arc.getAttribute('stroke-dashoffset'), '-105.56');
    assert.equal(ring.arc.getAttribute('stroke-dasharray'), '131.95');
    assert.equal(ring.count.textContent, '15');
    assert.equal(ring.svg.getAttribute('aria-label'), '15 seconds left to approve');
    assert.equal(ring.arc.classList.contains('eases'), !still);
    assert.equal(ring.svg.classList.contains('pulse'), !still);
    ring.draw(null);
    assert.equal(box.hidden, true);
  }
});

test('the strip in wallet trading: asking, then paused, then running, then off', () => {
  const asking = { side: 'Buy', symbol: 'SOL/USD', amount: 10 };
  // columns: facts, line
  const cases = [
    [{ asking, pause: 'Gone.', running: true }, 'Approve in your wallet app: buy SOL for $10.'],
    [{ asking: null, pause: 'Gone.', running: true }, 'Paused. Gone.'],
    [{ asking: null, pause: null, running: true }, 'The bot trades Solana coins with real money from your wallet. You approve each trade.'],
    [{ asking: null, pause: null, running: false }, 'Wallet trading is on. The bot is off until you press Start.'],
  ];
  for (const [f, want] of cases) assert.equal(walletStripLine(f), want);
});

test('asking for approval reaches the toast, Telegram and the phone, even when one of them fails', () => {
  const heard = [];
  const ask = makeAskApproval({
    toast: (t, ms) => heard.push(['toast', t, ms]),
    notify: () => { throw new Error('queue full'); },
    phoneAlert: (title, text) => heard.push(['phone', title, text]),
    redraw: () => heard.push(['redraw']),
  });
  const errors = console.error;
  console.error = () => {};
  try { ask({ side: 'Sell', symbol: 'JUP/USD', qty: 100, reason: 'stop_loss' }); } finally { console.error = errors; }
  assert.deepEqual(heard, [
    ['toast', 'Approve in your wallet app: sell 100 JUP (stop loss). You have about 75 seconds.', 12000],
    ['phone', 'Approve the trade', 'Zelk Bot wants to sell 100 JUP (stop loss). Open your wallet app and approve it within 75 seconds.'],
    ['redraw'],
  ]);
  const sent = [];
  makeAskApproval({ toast() {}, notify: (t) => sent.push(t), phoneAlert() {}, redraw() {} })({ side: 'Buy', symbol: 'SOL/USD', amount: 5 });
  assert.deepEqual(sent, ['🟣 Approve in your wallet app: Zelk Bot wants to buy SOL for $5. Nothing happens unless you approve it.']);
});
