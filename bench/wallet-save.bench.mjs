// One save of the page in wallet mode with 10 waiting wallet orders beside one with none (median of 7 runs
// of 300 saves each, over memory storage). Asserts nothing.
import * as engine from '../src/engine.js';
import { cleanSamples, addSample, clear } from '../src/charts.js';
import { app, env, save, startApp, startMode } from '../src/app/modes.js';
import { createStore } from '../src/app/state.js';
import { isWalletCoin } from '../src/wallet-trade.js';

const RUNS = 7;
const EACH = 300;
globalThis.document = /** @type {any} */ ({ getElementById: () => null });
const data = new Map();
const storage = { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => data.set(k, String(v)) };
Object.assign(env, {
  engine: { ...engine, isWalletCoin }, charts: { cleanSamples, addSample, clear }, candles: null,
  clock: { setInterval: () => 0 }, store: createStore(() => storage),
  feedMakers: { live: () => ({ start() {}, stop() {} }), wallet: () => ({ start() {}, stop() {} }) },
  views: {}, news: { notify() {} }, toast() {}, now: () => Date.now(), visible: () => false, setTimeout() {},
});
startApp();

function orders(n) {
  const t = Date.now();
  return Array.from({ length: n }, (_, i) => ({
    id: `w${i}`, side: 'Buy', symbol: 'SOL/USD', venueSymbol: null, price: 150, createdAt: t, state: 'queued',
    amount: 10, manual: false, venue: 'wallet',
  }));
}

function median(n) {
  app.books.wallet.orders = orders(n);
  startMode('wallet');
  const times = [];
  for (let r = 0; r < RUNS; r++) {
    const t0 = performance.now();
    for (let i = 0; i < EACH; i++) save();
    times.push((performance.now() - t0) * 1000 / EACH);
  }
  times.sort((a, b) => a - b);
  return { us: times[Math.floor(RUNS / 2)], saved: app.bot.pendingOrders().length };
}

const none = median(0);
const ten = median(10);
console.log(`wallet save: ${ten.us.toFixed(1)} µs with ${ten.saved} waiting orders, ${none.us.toFixed(1)} µs with ${none.saved}; ratio ${(ten.us / none.us).toFixed(2)} (medians of ${RUNS} × ${EACH})`);
