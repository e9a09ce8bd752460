import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStore, readPage, buildRecord, takeCopy, STORE_KEY, LOST_REAL_NOTICE } from '../../src/app/state.js';
import { cleanSamples } from '../../src/charts.js';
import { createAccount } from '../../src/engine/accounts.js';
import { DEFAULT_SETTINGS } from '../../src/engine/settings.js';

const deps = { cleanSamples };
const memory = (init = {}) => {
  const data = new Map(Object.entries(init));
  return { getItem: (k) => (data.has(k) ? data.get(k) : null), setItem: (k, v) => data.set(k, String(v)), data };
};

test('no record at all: Kraken practice, defaults, starter coins, no notices', () => {
  const p = readPage({}, deps);
  assert.deepEqual(p.settings, { ...DEFAULT_SETTINGS });
  assert.deepEqual(p.books.live.allowed, ['BTC/USD', 'ETH/USD', 'SOL/USD', 'XRP/USD', 'DOGE/USD']);
  assert.deepEqual(p.books.bybit.allowed, ['BTC/USDC', 'ETH/USDC', 'SOL/USDC', 'XRP/USDC', 'DOGE/USDC']);
  assert.deepEqual(p.books.real.allowed, []);
  assert.deepEqual(p.books.wallet.allowed, ['SOL/USD']);
  assert.deepEqual(p.books.live.equity, []);
  assert.equal(p.books.live.account.startBalance, 100);
  assert.deepEqual(p.books.real.orders, []);
  assert.equal(p.source, 'live');
  assert.equal(p.theme, 'auto');
  assert.equal(p.ride, 'bike');
  assert.equal(p.chartInterval, 1);
  assert.equal(p.walletBudget, 'wallet');
  assert.equal(p.telegram, null);
  assert.equal(p.startNotice, 0);
  assert.equal(p.realNotice, '');
});

test('each field is read back by its own rule, the rest stay as saved', () => {
  // [saved field and value, what the page reads]
  const cases = [
    [{ liveAllowed: 'BTC/USD' }, (p) => assert.equal(p.books.live.allowed.length, 5)],
    [{ liveAllowed: [] }, (p) => assert.deepEqual(p.books.live.allowed, [])],
    [{ liveAllowed: ['ETH/USD', 7, null] }, (p) => assert.deepEqual(p.books.live.allowed, ['ETH/USD'])],
    [{ bybitFeePct: 2.5 }, (p) => assert.equal(p.bybitFeePct, null)],
    [{ bybitFeePct: '0.1' }, (p) => assert.equal(p.bybitFeePct, null)],
    [{ bybitFeePct: 0.1 }, (p) => assert.equal(p.bybitFeePct, 0.1)],
    [{ theme: 'dark' }, (p) => assert.equal(p.theme, 'dark')],
    [{ theme: 'purple' }, (p) => assert.equal(p.theme, 'auto')],
    [{ ride: 'rally' }, (p) => assert.equal(p.ride, 'rally')],
    [{ ride: 'horse' }, (p) => assert.equal(p.ride, 'bike')],
    [{ chartInterval: 15 }, (p) => assert.equal(p.chartInterval, 15)],
    [{ chartInterval: 7 }, (p) => assert.equal(p.chartInterval, 1)],
    [{ walletBudget: 'own' }, (p) => assert.equal(p.walletBudget, 'own')],
    [{ walletBudget: 'OWN' }, (p) => assert.equal(p.walletBudget, 'wallet')],
    [{ source: 'bybit' }, (p) => assert.equal(p.source, 'bybit')],
    [{ source: 'real' }, (p) => assert.equal(p.source, 'live')],
    [{ source: 'demo' }, (p) => assert.equal(p.source, 'live')],
    [{ telegram: { chatId: 42, botName: 'zelk_bot' } }, (p) => assert.deepEqual(p.telegram, { chatId: 42, botName: 'zelk_bot' })],
    [{ telegram: { chatId: 2 ** 60, botName: 'x' } }, (p) => assert.equal(p.telegram, null)],
    [{ telegram: { chatId: 1, token: 'not a token' } }, (p) => assert.equal(p.telegram, null)],
    [{ liveEquity: [[1, 5], [2, -1], ['3', 4], [4, 6, 7], [5, 8]] }, (p) => assert.deepEqual(p.books.live.equity, [[1, 5], [5, 8]])],
    [{ realOrders: 'x' }, (p) => assert.deepEqual(p.books.real.orders, [])],
    [{ walletOrders: [{ id: 'a' }] }, (p) => assert.deepEqual(p.books.wallet.orders, [{ id: 'a' }])],
    [{ settings: { ...DEFAULT_SETTINGS, bouncePct: 0.5 } }, (p) => assert.equal(p.settings.bouncePct, 0)],
    [{ settings: { ...DEFAULT_SETTINGS, bouncePct: 0.5 }, turnRule: 1 }, (p) => assert.equal(p.settings.bouncePct, 0.5)],
  ];
  for (const [saved, check] of cases) check(readPage(saved, deps));
});

test('wallet coins: only those the wallet trades, else SOL/USD alone', () => {
  const isWalletCoin = (s) => ['SOL/USD', 'JUP/USD'].includes(s);
  assert.deepEqual(readPage({ walletAllowed: ['BTC/USD', 'ETH/USD'] }, { cleanSamples, isWalletCoin }).books.wallet.allowed, ['SOL/USD']);
  assert.deepEqual(readPage({ walletAllowed: ['BTC/USD', 'JUP/USD'] }, { cleanSamples, isWalletCoin }).books.wallet.allowed, ['JUP/USD']);
});

test('start notice only for a page that closed while the bot ran', () => {
  // [wasRunning, closing, savedAt, notice]
  const cases = [
    [true, false, 1700000000000, 1700000000000],
    [true, true, 1700000000000, 0],
    [true, undefined, 1700000000000, 1700000000000],
    ['yes', false, 1700000000000, 0],
    [true, false, '1700000000000', 0],
    [false, false, 1700000000000, 0],
  ];
  for (const [wasRunning, closing, savedAt, notice] of cases) {
    assert.equal(readPage({ wasRunning, closing, savedAt }, deps).startNotice, notice, JSON.stringify({ wasRunning, closing, savedAt }));
  }
});

test('an unreadable real record starts anew with the notice, and the mark does not stay', () => {
  const p = readPage({ realAccount: { startBalance: 0.5, junk: true } }, deps);
  assert.equal(p.realNotice, LOST_REAL_NOTICE);
  assert.ok(LOST_REAL_NOTICE.startsWith('Zelk Bot couldn’t read its saved record of real trades, so it started a new one.'));
  assert.equal('lost' in p.books.real.account, false);
  assert.equal(readPage({ realAccount: null }, deps).realNotice, '');
});

test('a record written and read back keeps the books; fields come in their order', () => {
  const p = readPage({}, deps);
  p.books.live.account = createAccount(100);
  p.books.live.account.cash = 90;
  p.books.live.account.realized = -10;
  p.books.live.allowed = ['ETH/USD'];
  p.books.live.equity = [[1000, 99.5]];
  p.source = 'bybit';
  const rec = buildRecord(p, { now: 5000, wasRunning: true });
  assert.deepEqual(Object.keys(rec), ['settings', 'liveAllowed', 'liveAccount', 'liveEquity', 'bybitAllowed', 'bybitAccount', 'bybitEquity',
    'realAllowed', 'realAccount', 'realEquity', 'realOrders', 'walletAllowed', 'walletAccount', 'walletEquity', 'walletOrders',
    'bybitFeePct', 'theme', 'ride', 'chartInterval', 'walletBudget', 'source', 'telegram', 'savedAt', 'closing', 'turnRule', 'wasRunning']);
  assert.equal(rec.closing, false);
  assert.equal(buildRecord(p, { now: 1, closing: true, wasRunning: false }).closing, true);
  assert.equal(buildRecord(p, { now: 1, closing: 'yes', wasRunning: false }).closing, false);
  const back = readPage(JSON.parse(JSON.stringify(rec)), deps);
  assert.equal(back.books.live.account.cash, 90);
  assert.deepEqual(back.books.live.allowed, ['ETH/USD']);
  assert.deepEqual(back.books.live.equity, [[1000, 99.5]]);
  assert.equal(back.source, 'bybit');
  assert.equal(back.startNotice, 5000);
});

test('storage: text that is not JSON gives defaults and storage stays marked broken', () => {
  const s = memory({ [STORE_KEY]: '{oops' });
  const store = createStore(() => s);
  assert.deepEqual(store.readStore(), {});
  assert.equal(store.storageWorks, false);
  assert.equal(store.write({ a: 1 }), true);
  assert.equal(store.storageWorks, false, 'a later write that works does not mend it');
  assert.equal(s.data.get(STORE_KEY), '{"a":1}');
});

test('storage: a failing write or unreachable storage lowers the flag, nothing throws', () => {
  const full = { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); } };
  const store = createStore(() => full);
  assert.deepEqual(store.readStore(), {});
  assert.equal(store.storageWorks, true);
  assert.equal(store.write({}), false);
  assert.equal(store.storageWorks, false);
  const blocked = createStore(() => { throw new Error('SecurityError'); });
  assert.deepEqual(blocked.readStore(), {});
  assert.equal(blocked.storageWorks, false);
  assert.deepEqual(createStore(() => memory()).readStore(), {});
  assert.deepEqual(createStore(() => memory({ [STORE_KEY]: '[1,2]' })).readStore(), {});
});

test('the host’s copy is taken only over no record, an unreadable one or an older one', () => {
  const rec = (at) => JSON.stringify({ savedAt: at, settings: {} });
  // [page's own text, host's copy, taken (its savedAt) or null]
  const cases = [
    [null, rec(5), 5],
    [rec(4), rec(5), 5],
    [rec(5), rec(5), null],
    [rec(6), rec(5), null],
    ['{"savedAt":', rec(5), 5],
    ['{}', null, null],
    ['{"settings":{}}', rec(5), null],
    ['[1]', rec(5), 5],
    [null, null, null],
    [null, '{"savedAt":', null],
    [null, '{"savedAt":"5"}', null],
    [null, '[5]', null],
    [rec(4), '{"savedAt":1e999}', null],
  ];
  for (const [own, copy, want] of cases) assert.equal(takeCopy(own, copy), want, `${own} / ${copy}`);
});

test('the store writes a record’s text back in place and remembers the last good write', () => {
  const data = new Map();
  const store = createStore(() => ({ getItem: (k) => data.get(k) ?? null, setItem: (k, v) => data.set(k, v) }));
  assert.equal(store.readText(), null);
  assert.equal(store.writeText('{"savedAt":1}'), true);
  assert.equal(store.readText(), '{"savedAt":1}');
  store.write({ savedAt: 2 });
  assert.equal(store.lastWritten, '{"savedAt":2}');
  const full = createStore(() => ({ getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); } }));
  assert.equal(full.writeText('x'), false);
});
