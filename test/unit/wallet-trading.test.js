import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeEl, fakeDocument } from './fake-dom.js';

const doc = { ...fakeDocument(), getElementById: () => null };
globalThis.document = doc;
const { mountWalletTrading } = await import('../../src/app/wallet-trading.js');
const { UNLOCK_KEY } = await import('../../src/app/wallet-unlock.js');
const { DEFAULT_SETTINGS } = await import('../../src/engine/settings.js');
const { createAccount } = await import('../../src/engine/accounts.js');
const { SYMBOLS, isWalletCoin } = await import('../../src/wallet-trade.js');

const MAIN = '5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp';
const STATE = Object.freeze({ status: 'connected', namespace: 'solana', address: 'A1', chainId: MAIN, usdcState: 'ok', usdc: { text: '20', amount: 20 }, balanceState: 'ok', balance: { text: '1', amount: 1 } });

/** The hook over a page in wallet trading, with a stand-in wallet code and executor. */
function fixture() {
  const subscribers = [];
  const halts = [];
  let asking = null;
  const kit = { subscribe: (fn) => { subscribers.push(fn); return () => {}; }, getState: () => STATE, swap() {}, botSwap() {} };
  const storage = new Map([[UNLOCK_KEY, JSON.stringify({ address: 'A1', signature: '', at: 1 })]]);
  const app = {
    mode: 'wallet', bot: { real: true, running: false, allowed: new Set(['SOL/USD']), pendingOrders: () => [] }, otherTab: false, storageWorks: true, ruleErrors: {},
    walletBudget: 'wallet', settings: { ...DEFAULT_SETTINGS }, books: { wallet: { account: createAccount(100), allowed: ['SOL/USD'], orders: [], equity: [] } },
    executor: { halted: () => halts[0] ?? null, halt: (code, message) => { if (!halts.length) halts.push({ code, message }); }, asking: () => asking, log: () => [] },
  };
  const strip = new FakeEl('div');
  strip.firstChild = null;
  const noop = () => {};
  const hook = mountWalletTrading({
    doc: /** @type {any} */ (doc), win: { ZelkWallet: kit, navigator: {} }, app,
    swapCard: /** @type {any} */ (new FakeEl('section')), botCard: /** @type {any} */ (new FakeEl('section')), strip: /** @type {any} */ (strip),
    secrets: { get: async () => null, set: async () => true, remove: async () => true },
    storage: () => ({ getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v), removeItem: (k) => storage.delete(k) }),
    livePrice: () => 150, venue: () => 'Kraken', symbols: SYMBOLS, isWalletCoin, createAccount,
    save: noop, render: noop, scheduleRender: noop, startMode: noop, chooseSource: noop, realTradesIn: () => 0, clearPause: noop,
    toast: noop, ask: async () => false, notify: noop, phoneAlert: noop, showTab: noop, goToCard: noop, setInterval: noop,
    reducedMotion: () => false, now: () => 100000,
  });
  return { hook, app, halts, subscribers, strip, setAsking: (o) => { asking = o; } };
}

test('every wallet state is followed once subscribed, and a lost wallet pauses wallet trading', () => {
  const f = fixture();
  f.hook.attach();
  f.hook.render();
  assert.equal(f.subscribers.length, 1);
  assert.deepEqual(f.halts, []);
  // columns: the state that arrives, whether it pauses
  const cases = [
    [{ ...STATE, status: 'connecting', address: null }, false],
    [{ ...STATE, chainId: MAIN }, false],
    [{ ...STATE, address: 'B2' }, true],
  ];
  for (const [state, pauses] of cases) {
    f.subscribers[0](state);
    assert.equal(f.halts.length > 0, pauses, JSON.stringify(state));
  }
  assert.equal(f.halts[0].code, 'no_wallet');
  for (const gone of [{ ...STATE, status: 'idle', address: null }, { ...STATE, namespace: 'eip155' }]) {
    const g = fixture();
    g.hook.attach();
    g.subscribers[0](gone);
    assert.equal(g.halts[0]?.code, 'no_wallet', JSON.stringify(gone));
  }
});

test('the strip line and the ring follow the order being asked about', () => {
  const f = fixture();
  assert.equal(f.hook.walletStrip(), 'Wallet trading is on. The bot is off until you press Start.');
  const ring = f.strip.find('approve-clock');
  assert.equal(ring.hidden, true);
  f.setAsking({ side: 'Buy', symbol: 'SOL/USD', amount: 10, askedAt: 100000 - 15000 });
  assert.equal(f.hook.walletStrip(), 'Approve in your wallet app: buy SOL for $10.');
  assert.equal(ring.hidden, false);
  assert.equal(f.strip.classList.contains('asking'), true);
  f.app.mode = 'real';
  assert.equal(f.hook.walletStrip(), null);
  assert.equal(ring.hidden, true);
  assert.equal(f.strip.classList.contains('asking'), false);
});
