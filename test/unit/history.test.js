import { test } from 'node:test';
import assert from 'node:assert/strict';
import { arcShape, historyView, tradeRowView, LIST_MAX } from '../../src/app/history.js';

// Local times, so the clock texts don't depend on the machine's zone.
const NOW = new Date(2026, 0, 9, 18, 0, 0).getTime();
const TODAY = new Date(2026, 0, 9, 14, 3, 5).getTime();
const EARLIER = new Date(2026, 0, 5, 9, 7, 0).getTime();

const trade = (o = {}) => ({
  id: 1, symbol: 'BTC/USD', reason: 'take_profit', openedAt: TODAY - 600000, closedAt: TODAY,
  entryPrice: 50000, exitPrice: 51000, spend: 50, pnl: 0.9, pnlPct: 1.8, fees: 0.2, ...o,
});

const account = (trades, o = {}) => ({
  startBalance: 1000, cash: 1000, realized: 0, feesPaid: 0, positions: {}, trades, cooldownUntil: {},
  wins: trades.filter((t) => t.pnl > 0).length, losses: trades.filter((t) => !(t.pnl > 0)).length, ...o,
});

test('the arc: direction, size held between 2 and 9, peak and path', () => {
  // pnl, pnlPct, [cls, size, start, end, peak], path
  const cases = [
    [6, 12, ['win', 9, 16, 7, 2], 'M4 16 Q22 2 40 7'],
    [2, 3, ['win', 3.6, 16, 12.4, 7.4], 'M4 16 Q22 7.4 40 12.4'],
    [0.5, 1, ['win', 2, 16, 14, 9], 'M4 16 Q22 9 40 14'],
    [-0.25, -0.5, ['loss', 2, 6, 8, 2], 'M4 6 Q22 2 40 8'],
    [-10, -20, ['loss', 9, 6, 15, 2], 'M4 6 Q22 2 40 15'],
    // A zero result is a loss; a missing percent draws the smallest arc.
    [0, 0, ['loss', 2, 6, 8, 2], 'M4 6 Q22 2 40 8'],
    [1, NaN, ['win', 2, 16, 14, 9], 'M4 16 Q22 9 40 14'],
  ];
  for (const [pnl, pnlPct, want, d] of cases) {
    const a = arcShape(pnl, pnlPct);
    assert.deepEqual([a.cls, a.size, a.start, a.end, a.peak], want, `${pnl} ${pnlPct}`);
    assert.equal(a.d, d);
    assert.equal(a.win, want[0] === 'win');
    assert.deepEqual([a.width, a.height], [44, 20]);
  }
});

test('a row: coin, sale reason, pill tone and the line with the day when not today', () => {
  const win = tradeRowView(trade(), NOW);
  assert.equal(win.key, 'BTC/USD|' + TODAY + '|' + (TODAY - 600000));
  assert.deepEqual([win.coin, win.reason, win.result, win.tone], ['BTC', 'take profit', '+$0.90 (+1.80%)', 'up']);
  assert.equal(win.line, '14:03:05, $50.00 in at $50,000.00, out at $51,000.00');

  const old = tradeRowView(trade({ symbol: 'DOGE/USD', closedAt: EARLIER, reason: 'manual', entryPrice: 0.12345, exitPrice: 0.1201, spend: 25, pnl: -0.7, pnlPct: -2.8 }), NOW);
  assert.deepEqual([old.coin, old.reason, old.result, old.tone, old.arc.cls], ['DOGE', 'sold by you', '-$0.70 (-2.80%)', 'down', 'loss']);
  assert.equal(old.line, '5 Jan 09:07:00, $25.00 in at $0.12345, out at $0.1201');

  // Exactly zero: counted lost, red arc, but a plain pill.
  const zero = tradeRowView(trade({ pnl: 0, pnlPct: 0, reason: 'time_limit' }), NOW);
  assert.deepEqual([zero.result, zero.tone, zero.arc.cls, zero.reason], ['$0.00 (0.00%)', '', 'loss', 'time limit']);
  // Under half a cent either way is plain too; an unknown reason shows its code.
  assert.equal(tradeRowView(trade({ pnl: -0.004, pnlPct: -0.008 }), NOW).tone, '');
  assert.equal(tradeRowView(trade({ reason: 'odd_reason' }), NOW).reason, 'odd_reason');
});

test('summary line over wins and losses', () => {
  // wins, losses, summary
  const cases = [
    [0, 0, 'Your results show here after the first sale.'],
    [1, 0, '1 closed trade: 1 won, 0 lost.'],
    [0, 1, '1 closed trade: 0 won, 1 lost.'],
    [2, 1, '3 closed trades: 2 won, 1 lost.'],
  ];
  for (const [wins, losses, summary] of cases) {
    assert.equal(historyView(account([], { wins, losses }), NOW).summary, summary);
  }
});

test('no sales yet: no tiles, no chart block, no rows', () => {
  assert.deepEqual(historyView(account([]), NOW), { summary: 'Your results show here after the first sale.', tiles: null, chart: false, rows: [] });
});

test('tiles: result, won share, fees, averages, best trade and "None yet"', () => {
  const trades = [
    trade({ symbol: 'ETH/USD', pnl: 1.5, closedAt: TODAY + 3 }),
    trade({ pnl: 0, pnlPct: 0, closedAt: TODAY + 2 }),
    trade({ symbol: 'SOL/USD', pnl: -2, closedAt: TODAY + 1 }),
    trade({ symbol: 'XRP/USD', pnl: 3.5 }),
  ];
  const v = historyView(account(trades, { realized: 3, feesPaid: 1.234 }), NOW);
  assert.equal(v.summary, '4 closed trades: 2 won, 2 lost.');
  assert.equal(v.chart, true);
  assert.deepEqual(v.tiles.map((t) => [t.label, t.value, t.tone, t.sub]), [
    ['Result after fees', '+$3.00', 'up', ''],
    ['Trades won', '50%', '', '2 of 4'],
    ['All fees paid', '$1.23', '', 'Open trades included'],
    ['Average win', '+$2.50', 'up', ''],
    ['Average loss', '-$1.00', 'down', ''],
    ['Best trade', '+$3.50', 'up', 'XRP'],
  ]);

  // Only losses: no average win; the best trade is the least bad, in red; share rounds.
  const lost = historyView(account([trade({ pnl: -1 }), trade({ pnl: -0.5, symbol: 'ETH/USD', closedAt: 1 })], { realized: -1.5, wins: 1, losses: 2 }), NOW);
  assert.deepEqual(lost.tiles.map((t) => [t.value, t.tone, t.sub]), [
    ['-$1.50', 'down', ''],
    ['33%', '', '1 of 3'],
    ['$0.00', '', 'Open trades included'],
    ['None yet', '', ''],
    ['-$0.75', 'down', ''],
    ['-$0.50', 'down', 'ETH'],
  ]);
  const won = historyView(account([trade()]), NOW);
  assert.equal(won.tiles[4].value, 'None yet');
});

test('500 kept trades: the newest 100 listed, counts over every sale, averages and best over the 500', () => {
  // Newest first; even ones win $2, odd ones lose $1; an old one beyond the list is the best.
  const trades = Array.from({ length: 500 }, (_, i) => trade({
    id: 500 - i, symbol: i === 450 ? 'ADA/USD' : 'BTC/USD', closedAt: TODAY - i * 1000, openedAt: TODAY - i * 1000 - 60000,
    pnl: i === 450 ? 9 : i % 2 ? -1 : 2,
  }));
  const acc = account(trades, { wins: 700, losses: 300, realized: 1100 });
  const before = structuredClone(acc);
  const v = historyView(acc, NOW);
  assert.deepEqual(acc, before, 'the account is only read');

  assert.equal(v.rows.length, LIST_MAX);
  assert.equal(v.rows[0].key, `BTC/USD|${TODAY}|${TODAY - 60000}`);
  assert.equal(v.rows[99].key, `BTC/USD|${TODAY - 99000}|${TODAY - 99000 - 60000}`);
  assert.equal(v.summary, '1000 closed trades: 700 won, 300 lost.');
  const tile = Object.fromEntries(v.tiles.map((t) => [t.label, t]));
  assert.equal(tile['Trades won'].value, '70%');
  assert.equal(tile['Trades won'].sub, '700 of 1000');
  // 250 wins: 249 × $2 + $9; 250 losses of $1.
  assert.equal(tile['Average win'].value, '+$2.03');
  assert.equal(tile['Average loss'].value, '-$1.00');
  assert.deepEqual([tile['Best trade'].value, tile['Best trade'].sub], ['+$9.00', 'ADA']);
});
