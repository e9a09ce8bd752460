import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeEl, fakeDocument } from './fake-dom.js';

globalThis.document = fakeDocument();
const tc = await import('../../src/app/wallet-trade-card.js');
const { DEFAULT_SETTINGS } = await import('../../src/engine/settings.js');
const { createAccount } = await import('../../src/engine/accounts.js');
const { SYMBOLS, isWalletCoin } = await import('../../src/wallet-trade.js');
const { walletBotBlocker, walletBotRules, walletFunds, walletBudgetNow, walletPerTrade, walletBudgetNote, walletPauseBox, walletChip, walletOnLine, BLOCKERS, mountTradeCard, TEXTS } = tc;

const SOL_STATE = Object.freeze({
  status: 'connected', namespace: 'solana', address: 'A1', chainId: '5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp',
  balance: { text: '0.5', symbol: 'SOL', amount: 0.5 }, balanceState: 'ok', usdc: { text: '12.349', symbol: 'USDC', amount: 12.349 }, usdcState: 'ok',
});
const withUsdc = (amount, usdcState = 'ok') => ({ ...SOL_STATE, usdc: amount === null ? null : { text: String(amount), symbol: 'USDC', amount }, usdcState });
const OWN_HINT = ' Or untick “Set the budget to the USDC in my wallet” to use your own budget.';

test('what blocks the switch, one row each, first that applies', () => {
  const clear = { otherTab: false, ready: true, unlocked: true, fromWallet: true, state: SOL_STATE, storageWorks: true, ruleErrors: 0, realOn: false, word: 'real ' };
  // columns: change from all clear (each also breaks every later row), sentence
  const cases = [
    [{}, null],
    [{ word: 'REALLY' }, BLOCKERS.word],
    [{ realOn: true, word: '' }, BLOCKERS.realOn],
    [{ ruleErrors: 1, realOn: true }, BLOCKERS.rules],
    [{ storageWorks: false, ruleErrors: 1 }, BLOCKERS.noStorage],
    [{ state: withUsdc(0.5), storageWorks: false },
      'Your wallet has $0.50 in USDC. The bot buys with USDC, so it needs at least $1.00. Add USDC to this wallet (the test swap above can turn some SOL into USDC).' + OWN_HINT],
    [{ state: withUsdc(0.5), fromWallet: false }, null],
    [{ state: withUsdc(null, null) }, BLOCKERS.usdcReading],
    [{ state: withUsdc(null, 'error') }, 'Zelk Bot couldn’t read the USDC in your wallet. Press Refresh on the wallet card.' + OWN_HINT],
    [{ unlocked: false, state: withUsdc(null, 'error') }, BLOCKERS.locked],
    [{ ready: false, unlocked: false }, BLOCKERS.notReady],
    [{ otherTab: true, ready: false }, BLOCKERS.otherTab],
  ];
  for (const [change, want] of cases) assert.equal(walletBotBlocker({ ...clear, ...change }), want, JSON.stringify(change));
});

test('the budget the USDC gives and the per trade it brings', () => {
  // columns: USDC, budget
  for (const [usdc, want] of [[12.349, 12.34], [0.5, null], [1, 1], [2500, 1000], [null, null]]) {
    assert.equal(walletBudgetNow(withUsdc(usdc)), want, String(usdc));
  }
  assert.equal(walletBudgetNow({ ...SOL_STATE, namespace: 'eip155' }), null);
  // columns: settings change, budget, per trade
  const cases = [
    [{}, 12.34, 4.11],
    [{}, 1000, 25],
    [{}, 2, 1],
    [{ autoPerTrade: false, realPerTrade: 40 }, 100, 25],
    [{ autoPerTrade: false, realPerTrade: 10 }, 100, 10],
    [{ autoPerTrade: false, realPerTrade: 10 }, 6.5, 6.5],
  ];
  for (const [change, budget, want] of cases) assert.equal(walletPerTrade({ ...DEFAULT_SETTINGS, ...change }, budget), want, JSON.stringify([change, budget]));
});

test('the nine rules', () => {
  const coins = SYMBOLS.map((s) => s.split('/')[0]);
  const rules = walletBotRules({ settings: DEFAULT_SETTINGS, budget: 12.34, perTrade: 4.11, ticked: ['SOL', 'JUP'], coins });
  assert.deepEqual(rules, [
    'It buys only the Solana coins you tick (now SOL, JUP), with the USDC in this wallet, when one drops by its own Auto % within 5 min: up to $4.11 a trade, and no more than $12.34 in all.',
    'Your wallet app asks you to approve every buy and every sale. If you don’t approve within about 75 seconds, nothing happens.',
    `The coins it can trade: ${coins.join(', ')}. Each is a Solana coin with Kraken prices, and Zelk Bot checks it on Solana before its first swap.`,
    'At your stop loss 4%, take profit 8% it asks your wallet to sell. A sale you don’t approve is asked for again a minute later, so a stop loss works only while you are near your phone and Zelk Bot is open.',
    'It stops buying once you are down $1.23.',
    'It stops for the rest of the day once the wallet trades have lost $0.62 in one day.',
    'It makes at most 6 buys per hour.',
    'Each swap goes through Jupiter, so its price can be a little worse than Kraken’s. It pauses by itself, and tells you, if a swap is unclear or three swaps in a row fail.',
    'Keep about 0.01 SOL in the wallet for network fees. Start small, with a few dollars a trade.',
  ]);
  assert.equal(coins.length, 25);
  const own = walletBotRules({
    settings: { ...DEFAULT_SETTINGS, autoPct: false, buyOn: 'jump', jumpPct: 4, autoPerTrade: false, realPerTrade: 40, stopLossOn: false, takeProfitOn: false,
      dailyLossPct: 0, maxBuysPerHour: 1 },
    budget: 100, perTrade: 25, ticked: [], coins,
  });
  assert.equal(own[0], 'It buys only the Solana coins you tick (now none), with the USDC in this wallet, when one rises 4% within 5 min: up to $25.00 a trade (a wallet trade is $25 at most, though your rules say $40.00), and no more than $100.00 in all.');
  assert.equal(own[3], 'No stop is on, so nothing limits how far a trade can fall.');
  assert.equal(own[5], 'It makes at most 1 buy per hour.');
  assert.equal(own.length, 8);
  const dip = walletBotRules({ settings: { ...DEFAULT_SETTINGS, autoPct: false, trailingOn: true, stopLossOn: false }, budget: 50, perTrade: 10, ticked: ['SOL'], coins });
  assert.match(dip[0], /when one drops 3% within 5 min: up to \$10\.00 a trade, and no/);
  assert.match(dip[3], /^At your take profit 8%, trailing stop 3% it asks/);
});

test('the wallet money line and the low-SOL warning', () => {
  // columns: state, SOL price, on, line, warning
  const cases = [
    [SOL_STATE, 150, false, 'In your wallet: 12.349 USDC and 0.5 SOL (about $75.00).', ''],
    [SOL_STATE, null, true, 'In your wallet now: 12.349 USDC and 0.5 SOL.', ''],
    [{ ...SOL_STATE, usdc: null, usdcState: null, balance: null, balanceState: 'loading' }, 150, false, 'In your wallet: USDC still loading and SOL still loading.', ''],
    [{ ...SOL_STATE, usdc: null, usdcState: 'error' }, null, false, 'In your wallet: USDC not readable and 0.5 SOL.', ''],
    [{ ...SOL_STATE, balance: { text: '0.009', symbol: 'SOL', amount: 0.009 } }, null, false, 'In your wallet: 12.349 USDC and 0.009 SOL.',
      'Keep about 0.01 SOL in this wallet for the network fees. It has 0.009 SOL.'],
    [{ ...SOL_STATE, balance: { text: '0.01', symbol: 'SOL', amount: 0.01 } }, null, false, 'In your wallet: 12.349 USDC and 0.01 SOL.', ''],
  ];
  for (const [state, price, on, line, warning] of cases) assert.deepEqual(walletFunds(state, price, on), { line, warning });
  assert.equal(walletFunds({ ...SOL_STATE, namespace: 'eip155' }, 1, false), null);
});

test('chip, the on line, the budget note and the pause box', () => {
  assert.deepEqual([walletChip({ on: true, paused: true, unlocked: true }), walletChip({ on: true, paused: false, unlocked: false }),
    walletChip({ on: false, paused: false, unlocked: true }), walletChip({ on: false, paused: true, unlocked: false })].map((c) => c.text),
  ['Paused', 'On', 'Ready', 'Locked']);
  assert.equal(walletOnLine({ running: true, budget: 12.34, open: 2 }), 'Wallet trading is on and the bot is running. Its budget: $12.34. Open wallet trades: 2.');
  assert.equal(walletBudgetNote({ fromWallet: true, budget: 12.34, perTrade: 4.11, settings: DEFAULT_SETTINGS }),
    'Your budget will be $12.34: all the USDC in this wallet (at most $1,000.00), and $4.11 a trade: the budget split over the 3 trades it may hold at once (at most $25.00 a buy). The bot buys with USDC. Your SOL pays the network fees.');
  assert.equal(walletBudgetNote({ fromWallet: true, budget: 50, perTrade: 10, settings: { ...DEFAULT_SETTINGS, autoPerTrade: false } }),
    'Your budget will be $50.00: all the USDC in this wallet (at most $1,000.00), and $10.00 a trade (your own per trade, at most the budget). The bot buys with USDC. Your SOL pays the network fees.');
  assert.equal(walletBudgetNote({ fromWallet: true, budget: null, perTrade: null, settings: DEFAULT_SETTINGS }), 'The bot buys with USDC. Your SOL pays the network fees.');
  assert.equal(walletBudgetNote({ fromWallet: false, budget: 5, perTrade: 5, settings: DEFAULT_SETTINGS }), 'Your own budget stands: $100.00 (Money, in Trading rules).');
  const orders = [
    { id: 'a', side: 'Buy', symbol: 'SOL/USD', amount: 10, state: 'unknown', signature: 'Sig9' },
    { id: 'b', side: 'Sell', symbol: 'JUP/USD', qty: 3, reason: 'stop_loss', state: 'unknown', signature: null },
    { id: 'c', side: 'Buy', symbol: 'SOL/USD', amount: 5, state: 'queued' },
  ];
  assert.deepEqual(walletPauseBox('Gone.', orders), {
    first: 'Paused: Gone.',
    rows: [{ id: 'a', text: 'Buy SOL for $10: not sure what happened (signature Sig9)' }, { id: 'b', text: 'Sell 3 JUP (stop loss): not sure what happened' }],
    clearPause: true,
  });
  assert.equal(walletPauseBox(null, orders).first, 'A trade needs a look.');
  assert.equal(walletPauseBox(null, [orders[2]]), null);
});

/** The card over a page whose wallet reads `state`, with a forced read the test can change. */
function tradeFixture({ state = SOL_STATE, afterRead = null, storageWorks = true, hangs = false, sleep = () => new Promise(() => {}) } = {}) {
  const did = [];
  const app = {
    mode: 'live', lastSource: 'live', bot: { real: false, running: false }, executor: null, otherTab: false, storageWorks, ruleErrors: {},
    walletBudget: 'wallet', settings: { ...DEFAULT_SETTINGS },
    books: { wallet: { account: createAccount(100), allowed: ['SOL/USD', 'BTC/USD', 'JUP/USD'], orders: [], equity: [[1, 100]] } },
  };
  const kit = {
    refreshBalance: async () => {
      did.push('refresh');
      if (hangs) await new Promise(() => {});
      if (afterRead) state = afterRead;
    },
  };
  const card = new FakeEl('section');
  const ui = mountTradeCard({
    card: /** @type {any} */ (card), app, kit: () => kit, state: () => state, ready: () => true, unlock: () => ({ address: 'A1', signature: 'S', at: 0 }),
    unlocked: () => true, hasCode: () => true, solPrice: () => 150, symbols: SYMBOLS, isWalletCoin, createAccount,
    save: () => did.push('save'), render: () => {}, startMode: (m) => { did.push('mode ' + m); app.mode = m; app.bot = { real: true, running: false, allowed: new Set(['SOL/USD']) }; },
    chooseSource: (m) => did.push('source ' + m), realTradesIn: () => 0, clearPause: () => did.push('clear pause'),
    toast: (t, ms) => did.push(['toast', t, ms]), ask: async () => true, notify: (t) => did.push(['notify', t]), showTab: (t) => did.push('tab ' + t),
    sleep,
  });
  return { app, card, ui, did };
}

test('switching on: a forced read, the budget from the USDC, a new account, wallet mode, toast and Telegram', async () => {
  const f = tradeFixture();
  assert.equal(f.card.find('wallet-why').textContent, BLOCKERS.word);
  assert.match(f.card.find('wallet-rules').textContent, /now SOL, JUP\)/);
  f.ui.wordBox.value = 'real';
  f.ui.wordBox.fire('input');
  assert.equal(f.card.find('wallet-switch').disabled, false);
  assert.equal(await f.ui.switchWalletOn(), true);
  assert.equal(f.app.settings.realBudget, 12.34);
  assert.equal(f.app.settings.realPerTrade, 4.11);
  assert.equal(f.app.books.wallet.account.startBalance, 12.34);
  assert.deepEqual(f.app.books.wallet.equity, []);
  assert.deepEqual(f.did, ['refresh', 'save', 'mode wallet', 'save', 'tab home',
    ['toast', TEXTS.onToast, 10000], ['notify', '🔴 REAL MONEY from your wallet is on in Zelk Bot. The bot is off until you start it, and you approve every trade.']]);
  assert.equal(f.ui.wordBox.value, '');
  assert.equal(f.card.find('wallet-bot-chip').textContent, 'On');
  assert.equal(f.card.find('wallet-off').hidden, true);
  // Nothing paused and nothing unsure: no empty pause box.
  assert.equal(f.card.find('wallet-pause').hidden, true);
});

test('switching on stops at a blocker the forced read brings, and at a store that does not save', async () => {
  const low = tradeFixture({ afterRead: withUsdc(0.5) });
  low.ui.wordBox.value = 'REAL';
  assert.equal(await low.ui.switchWalletOn(), false);
  assert.deepEqual(low.did, ['refresh']);
  assert.match(low.card.find('wallet-why').textContent, /^Your wallet has \$0\.50 in USDC\./);
  assert.equal(low.app.settings.realBudget, 100);

  const touched = tradeFixture();
  touched.app.walletBudget = 'own';
  touched.app.books.wallet.orders = [{ id: 'o' }];
  const before = touched.app.books.wallet.account;
  touched.ui.wordBox.value = 'REAL';
  assert.equal(await touched.ui.switchWalletOn(), true);
  // Waiting orders keep the account they belong to; the own budget stands.
  assert.equal(touched.app.books.wallet.account, before);
  assert.equal(touched.did[0], 'save');

  // A read that never answers holds the switch only until its time limit; a second press meanwhile does nothing.
  let limit;
  const hung = tradeFixture({ hangs: true, sleep: (ms) => { hung.did.push('wait ' + ms); return new Promise((r) => { limit = r; }); } });
  hung.ui.wordBox.value = 'REAL';
  const pressed = hung.ui.switchWalletOn();
  assert.equal(hung.card.find('wallet-why').textContent, 'Reading your wallet…');
  assert.equal(hung.card.find('wallet-switch').disabled, true);
  assert.equal(await hung.ui.switchWalletOn(), false);
  limit();
  assert.equal(await pressed, true);
  assert.deepEqual(hung.did.slice(0, 3), ['refresh', 'wait 20000', 'save']);

  const noStore = tradeFixture({ storageWorks: false });
  noStore.ui.wordBox.value = 'REAL';
  assert.equal(await noStore.ui.switchWalletOn(), false);
  assert.equal(noStore.card.find('wallet-why').textContent, BLOCKERS.noStorage);
});

test('while on: the pause box clears one trade after asking, and going back waits for open trades', async () => {
  const f = tradeFixture();
  const dropped = [];
  const orders = new Map([['u1', { id: 'u1', side: 'Buy', symbol: 'SOL/USD', amount: 10, state: 'unknown', signature: 'Sig' }]]);
  Object.assign(f.app, {
    mode: 'wallet',
    bot: { real: true, running: false, allowed: new Set(['SOL/USD']), orders, pendingOrders: () => [...orders.values()] },
    executor: { halted: () => ({ message: 'Gone.' }), drop: (id) => { dropped.push(id); orders.delete(id); }, log: () => [{ t: Date.now(), kind: 'bad', text: 'Wallet trading is paused. Gone.' }] },
  });
  f.ui.render();
  assert.equal(f.card.find('wallet-bot-chip').textContent, 'Paused');
  assert.equal(f.card.find('real-pause-line').textContent, 'Paused: Gone.');
  assert.match(f.card.find('real-log-row').textContent, /Wallet trading is paused\. Gone\.$/);
  f.card.find('wallet-clear-pause').fire('click');
  assert.deepEqual(f.did.slice(-1), ['clear pause']);
  await f.ui.clearTrade('u1');
  assert.deepEqual(dropped, ['u1']);
  f.app.otherTab = true;
  await f.ui.clearTrade('u1');
  assert.deepEqual(dropped, ['u1']);

  const open = tradeFixture();
  let count = 1;
  open.ui.render();
  const ui = mountTradeCard({ card: /** @type {any} */ (new FakeEl('section')), app: open.app, kit: () => ({}), state: () => SOL_STATE,
    ready: () => true, unlock: () => null, unlocked: () => false, hasCode: () => true, solPrice: () => null, symbols: SYMBOLS, isWalletCoin, createAccount,
    save() {}, render() {}, startMode() {}, chooseSource: (m) => open.did.push('source ' + m), realTradesIn: () => count, clearPause() {},
    toast: (t, ms) => open.did.push(['toast', t, ms]), ask: async () => true, notify() {}, showTab() {} });
  ui.back();
  count = 0;
  ui.back();
  assert.deepEqual(open.did, [['toast', 'Sell or stop tracking your wallet trades first.', 6000], 'source live']);
});
