import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bot, DEFAULT_SETTINGS, createAccount } from '../../src/engine.js';
import {
  freeShown, startAmount, allFreeAmount, readAmount, amountText, walletRefusal, boxHead, boxView, checkBuy, reasonText,
  executorHalted, priceLine,
} from '../../src/app/buy-box.js';

const T0 = new Date(2026, 5, 10, 9, 0, 0).getTime();
const SYM = 'A/USD';

/** A quote with the given spread in % around 100 (bid = ask × (1 − spread)). */
const raw = (spreadPct = 0.1, extra = {}) => ({ bid: 100 * (1 - spreadPct / 100), ask: 100, volumeUsd: 1e9, change24h: null, ...extra });

/** A bot with one priced coin and `cash` dollars free. */
function makeBot({ cash = 100, over = {}, real = false, venue = null, maxBuyUsd, spreadPct = 0.1, quoted = true } = {}) {
  const account = createAccount(real ? 2000 : 100);
  account.cash = cash;
  const bot = new Bot({
    settings: { ...DEFAULT_SETTINGS, autoPct: false, budget: 1000, realBudget: 2000, ...over },
    account, allowed: [], real, venue, maxBuyUsd,
    pairs: { [SYM]: { qtyPrecision: 8 } },
  });
  if (quoted) bot.onQuote(SYM, raw(spreadPct), T0);
  return bot;
}

const view = (bot, typed, extra = {}) => boxView({ bot, symbol: SYM, amountText: typed, live: true, halted: false, now: T0, ...extra });

test('the opening amount and the free money shown', () => {
  // [free dollars, per trade, opening amount, the reason for that amount]
  const cases = [
    [7.4, 25, 25, 'Less than $10 is free. Sell a trade, or reset the practice account in Settings.'],
    [18.5, 25, 18.5, ''],
    [500, 25, 25, ''],
    [10, 25, 10, ''],
  ];
  for (const [cash, perTrade, opens, reason] of cases) {
    const bot = makeBot({ cash, over: { perTrade } });
    assert.equal(startAmount(bot), opens, `free ${cash}`);
    assert.equal(view(bot, amountText(opens)).reason, reason, `free ${cash}`);
  }
  // Free money is rounded down to whole cents, never up.
  assert.equal(freeShown(makeBot({ cash: 18.509 })), 18.5);
  // With more typed than is free, the box names what is free.
  assert.equal(view(makeBot({ cash: 18.5 }), '25').reason, 'Only $18.50 is free within your budget.');
  // The real-money wording of an empty purse.
  const poor = makeBot({ cash: 0.5, real: true, over: { realPerTrade: 25 } });
  assert.equal(reasonText('no_funds', poor), 'Less than $1 is free. Sell a trade, or reset the real money record in Settings.');
});

test('amounts typed: empty, unreadable and out of range fields fail as bad_amount', () => {
  const bot = makeBot();
  for (const typed of ['0.5', '', '  ', 'abc', '1,000', '1000.01', '-20']) {
    const v = view(bot, typed);
    assert.equal(v.check.ok, false, typed);
    assert.equal(v.reason, 'Enter an amount from $10 to $1,000.', typed);
    assert.equal(v.confirmOn, false);
  }
  assert.equal(readAmount(' 25 '), 25);
  const wallet = makeBot({ real: true, venue: 'wallet', maxBuyUsd: 25, cash: 2000 });
  assert.equal(view(wallet, '26').reason, 'Enter an amount from $1 to $25.');
  assert.equal(view(wallet, '25').check.ok, true);
});

test('the check: halted real money first, then no live prices, then the bot', () => {
  const bot = makeBot();
  assert.equal(checkBuy({ bot, symbol: SYM, amount: 25, live: true, halted: true, now: T0 }).reason, 'paused');
  assert.equal(view(bot, '25', { halted: true }).reason, 'Real trading is paused. See Settings, Real money.');
  assert.equal(view(bot, '25', { live: false }).reason, 'Waiting for a price.');
  // A coin the feed went quiet on: its stored price is older than 15 s.
  assert.equal(view(bot, '25', { now: T0 + 15001 }).reason, 'No fresh prices right now. Try again in a moment.');
  assert.equal(view(makeBot({ quoted: false }), '25').reason, 'Waiting for a price.');
  const held = makeBot();
  assert.equal(held.buyNow(SYM, 25, T0).ok, true);
  assert.equal(view(held, '25').reason, 'You already hold it. Sell it first.');
});

test('a spread wider than the stop loss refuses; without a stop it buys and the plan warns', () => {
  const wide = makeBot({ spreadPct: 4.2 });
  const v = view(wide, '25');
  assert.equal(v.check.reason, 'spread_over_stop');
  assert.equal(v.reason, 'The gap between its buy and sell price is wider than your stop loss, so it would sell at once.');
  assert.equal(v.plan, '');

  const noStop = makeBot({ spreadPct: 4.2, over: { stopLossOn: false } });
  const ok = view(noStop, '25');
  assert.equal(ok.confirmOn, true);
  assert.equal(ok.plan, 'Fee about $0.20 now, and again when it sells. Take profit near $108.00. No stop is on. '
    + 'Its spread is wide (4.20%), so you start further behind. Sell rules work only while this window is open.');
});

test('the plan: real money first, then the fee, the exits and the window', () => {
  const practice = view(makeBot(), '25');
  assert.equal(practice.plan, 'Fee about $0.20 now, and again when it sells. Stop loss near $96.0000. Take profit near $108.00. '
    + 'Sell rules work only while this window is open.');

  const bybit = view(makeBot({ real: true, cash: 500, over: { trailingOn: true, takeProfitOn: false, stopLossOn: false } }), '10');
  assert.equal(bybit.plan, 'This places a real order on Bybit EU. The price can be a little worse than the one shown. '
    + 'Fee about $0.08 now, and again when it sells. Trailing stop 3%. Sell rules work only while this window is open.');

  const wallet = view(makeBot({ real: true, venue: 'wallet', maxBuyUsd: 25, cash: 500 }), '10');
  assert.match(wallet.plan, /^Your wallet app asks you to approve this swap of USDC to A through Jupiter\. The price can be a little worse than the one shown\. Fee about/);
});

test('the head of the box by kind of money', () => {
  const p = boxHead(makeBot(), SYM);
  assert.equal(p.title, 'Buy A with practice money');
  assert.equal(p.label, 'Amount in dollars, 10 to 1,000');
  assert.deepEqual(p.chips.map((c) => c.text), ['$10', '$25', '$100']);
  assert.equal(p.confirm, 'Buy (practice)');
  const w = boxHead(makeBot({ real: true, venue: 'wallet', maxBuyUsd: 25 }), SYM);
  assert.equal(w.title, 'Buy A with real money');
  assert.equal(w.label, 'Amount in dollars, 1 to 25');
  assert.deepEqual(w.chips.map((c) => c.text), ['$1', '$10', '$25']);
  assert.equal(w.confirm, 'Buy with real money');
});

test('"All free money" stays between the least and the most one buy may be', () => {
  assert.equal(allFreeAmount(makeBot({ real: true, venue: 'wallet', maxBuyUsd: 25, cash: 2000 })), 25);
  assert.equal(allFreeAmount(makeBot({ cash: 18.5 })), 18.5);
  assert.equal(allFreeAmount(makeBot({ cash: 5 })), 10);
  assert.equal(allFreeAmount(makeBot({ real: true, cash: 5000 })), 1000);
});

test('the price line, the wallet refusal and a halted executor', () => {
  assert.equal(priceLine(null), 'Waiting for a price.');
  assert.equal(priceLine({ ask: 0.052, change24h: null }), 'Buy price now $0.052');
  assert.equal(priceLine({ ask: 64210.5, change24h: -1.5 }), 'Buy price now $64,210.50, 24 h change -1.50%');

  assert.equal(walletRefusal('BTC/USD', ['SOL/USD', 'JUP/USD']), 'With wallet trading you can buy only the Solana coins on its list: SOL, JUP.');
  assert.equal(walletRefusal('SOL/USD', new Set(['SOL/USD', 'JUP/USD'])), null);

  const real = { bot: { real: true } };
  assert.equal(executorHalted({ ...real, executor: { paused: () => ({ message: 'x' }) } }), true);
  assert.equal(executorHalted({ ...real, executor: { paused: () => null } }), false);
  assert.equal(executorHalted({ bot: { real: false }, executor: { paused: () => 'x' } }), false);
  // Real money with no executor to send its orders counts as paused.
  assert.equal(executorHalted({ ...real, executor: null }), true);
});
