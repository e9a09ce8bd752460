// The two wallet-trading cards' share of a Settings redraw: 2000 redraws of both over the test DOM
// with a connected, unlocked Solana wallet (cards shown) and without one (cards hidden). Prints µs
// per redraw, median of 5 runs; asserts nothing.
import { fakeDocument, FakeEl } from '../test/unit/fake-dom.js';

globalThis.document = fakeDocument();
const { mountSwapCard } = await import('../src/app/wallet-swap-card.js');
const { mountTradeCard } = await import('../src/app/wallet-trade-card.js');
const { createKeyHolder } = await import('../src/app/wallet-key.js');
const { DEFAULT_SETTINGS } = await import('../src/engine/settings.js');
const { createAccount } = await import('../src/engine/accounts.js');
const { SYMBOLS, isWalletCoin } = await import('../src/wallet-trade.js');

const REDRAWS = 2000;
const RUNS = 5;
const STATE = {
  status: 'connected', namespace: 'solana', address: 'A1', chainId: '5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp',
  balance: { text: '0.5', symbol: 'SOL', amount: 0.5 }, balanceState: 'ok', usdc: { text: '12.349', symbol: 'USDC', amount: 12.349 }, usdcState: 'ok',
};

function cards(state) {
  const app = {
    mode: 'live', lastSource: 'live', bot: { real: false }, executor: null, otherTab: false, storageWorks: true, ruleErrors: {},
    walletBudget: 'wallet', settings: { ...DEFAULT_SETTINGS }, books: { wallet: { account: createAccount(100), allowed: ['SOL/USD', 'JUP/USD'], orders: [], equity: [] } },
  };
  const kit = { swap() {}, botSwap() {} };
  const shown = () => !!state;
  let price = 150;
  const swap = mountSwapCard({
    card: /** @type {any} */ (new FakeEl('section')), kit: () => kit, state: () => state, solPrice: () => ({ price: (price += 0.01), symbol: 'SOL/USD' }),
    venue: () => 'Kraken', keys: createKeyHolder({ get: async () => null, set: async () => true, remove: async () => true }),
    storage: () => null, hasCode: () => true, toast() {}, copy: async () => true, swapped() {},
  });
  const trade = mountTradeCard({
    card: /** @type {any} */ (new FakeEl('section')), app, kit: () => kit, state: () => state, ready: shown, unlock: () => ({ address: 'A1', signature: '', at: 0 }),
    unlocked: shown, hasCode: () => true, solPrice: () => price, symbols: SYMBOLS, isWalletCoin, createAccount,
    save() {}, render() {}, startMode() {}, chooseSource() {}, realTradesIn: () => 0, clearPause() {}, toast() {}, ask: async () => false, notify() {}, showTab() {},
  });
  return () => { swap.render(); trade.render(); };
}

function median(list) {
  const s = [...list].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

const figures = {};
for (const [name, state] of [['shown', STATE], ['hidden', null]]) {
  const times = [];
  for (let r = 0; r < RUNS; r++) {
    const redraw = cards(state);
    const t0 = performance.now();
    for (let i = 0; i < REDRAWS; i++) redraw();
    times.push(((performance.now() - t0) * 1000) / REDRAWS);
  }
  figures[name] = median(times);
}
console.log(`wallet cards redraw: shown ${figures.shown.toFixed(1)} µs, hidden ${figures.hidden.toFixed(1)} µs per redraw (median of ${RUNS} × ${REDRAWS})`);
