import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeEl, fakeDocument } from './fake-dom.js';
import { mountWalletScreens, walletTheme, walletRemembered, walletRemember, swapCardsShown, TEXTS, WALLET_KEY, SOLANA_MAIN } from '../../src/app/wallet-screens.js';

globalThis.document = fakeDocument();

function memoryStorage(broken = false) {
  const m = new Map();
  return {
    m,
    getItem: (k) => { if (broken) throw new Error('denied'); return m.has(k) ? m.get(k) : null; },
    setItem: (k, v) => { if (broken) throw new Error('denied'); m.set(k, String(v)); },
    removeItem: (k) => { if (broken) throw new Error('denied'); m.delete(k); },
  };
}

/** A facade that starts when told, and records what the page asked of it. */
function fakeFacade() {
  let state = { ready: false, status: 'idle', address: null, namespace: null };
  const subs = [];
  const f = {
    inits: [], opened: 0, themes: [], failNext: null,
    init(o) {
      f.inits.push(o);
      if (f.failNext) { const e = f.failNext; f.failNext = null; return Promise.reject(e); }
      state = { ...state, ready: true };
      return Promise.resolve();
    },
    getState: () => ({ ...state }),
    subscribe: (fn) => { subs.push(fn); return () => {}; },
    setTheme: (m, a) => f.themes.push([m, a]),
    open: async () => { f.opened++; },
    push(change) { state = { ...state, ...change }; for (const fn of subs) fn({ ...state }); },
  };
  return f;
}

/** A page with (or without) the wallet block; running the block publishes `facade` (or nothing). */
function setUp({ block = true, publishes = true, storage = memoryStorage() } = {}) {
  const win = { location: { protocol: 'http:', origin: 'http://127.0.0.1:47831' }, matchMedia: () => ({ matches: true }),
    getComputedStyle: () => ({ getPropertyValue: () => ' #8b5cf6 ' }), ZelkWallet: undefined, localStorage: storage };
  const facade = fakeFacade();
  let ran = 0;
  const head = new FakeEl('head');
  head.appendChild = (el) => { ran++; assert.equal(el.text, 'the wallet code'); if (publishes) win.ZelkWallet = facade; head.append(el); return el; };
  const root = new FakeEl('html');
  const codeEl = Object.assign(new FakeEl('script'), { textContent: 'the wallet code' });
  const doc = { ...fakeDocument(), head, documentElement: root, getElementById: (id) => (id === 'walletCode' && block ? codeEl : null) };
  const card = new FakeEl('section');
  const swapCard = new FakeEl('section');
  const botCard = new FakeEl('section');
  const screens = mountWalletScreens({ doc, win, card, swapCard, botCard, storage: () => storage, walletMode: () => false });
  return { screens, facade, win, doc, card, swapCard, botCard, storage, root, ran: () => ran };
}

const connect = (card) => card.find('wallet-connect');
const trouble = (card) => card.find('wallet-trouble');
// The start waits one timer turn so "Starting…" can show before the block runs.
const settle = () => new Promise((r) => setTimeout(() => setImmediate(r), 0));

test('no wallet code: the cards stay hidden and starting says so', async () => {
  const t = setUp({ block: false });
  t.screens.renderWalletCard();
  assert.equal(t.card.hidden, true);
  assert.equal(t.swapCard.hidden, true);
  assert.equal(t.botCard.hidden, true);
  await assert.rejects(t.screens.startWallet(), { message: TEXTS.noCode });
  t.storage.setItem(WALLET_KEY, '1');
  t.screens.restoreWallet();
  assert.equal(t.ran(), 0);
});

test('"Connect wallet": the block runs once, init gets the page look and origin, the kit window opens', async () => {
  const t = setUp();
  t.screens.renderWalletCard();
  assert.equal(t.card.hidden, false);
  assert.equal(t.card.find('wallet-chip').textContent, 'Not connected');
  assert.equal(connect(t.card).textContent, 'Connect wallet');
  const pressed = t.screens.connectPressed();
  assert.equal(connect(t.card).textContent, 'Starting…');
  assert.equal(connect(t.card).disabled, true);
  assert.equal(t.card.find('wallet-chip').textContent, 'Connecting…');
  await pressed;
  assert.equal(t.ran(), 1);
  assert.deepEqual(t.facade.inits[0], { themeMode: 'dark', accent: '#8b5cf6', name: 'Zelk Bot', url: 'http://127.0.0.1:47831' });
  assert.deepEqual(t.facade.themes, [['dark', '#8b5cf6']]);
  assert.equal(t.facade.opened, 1);
  assert.equal(connect(t.card).textContent, 'Connect wallet');
  await t.screens.connectPressed();
  assert.equal(t.ran(), 1, 'the block runs once');
  assert.equal(t.facade.inits.length, 1, 'one start');
  assert.equal(t.facade.opened, 2);
});

test('start failures: the sentences, the start forgotten, the next press tries again', async () => {
  const silent = setUp({ publishes: false });
  await assert.rejects(silent.screens.startWallet(), { message: TEXTS.didNotStart });
  assert.equal(trouble(silent.card).textContent, TEXTS.couldNotStart);

  const t = setUp();
  t.facade.failNext = new Error('The wallet kit did not start in time.');
  await t.screens.connectPressed();
  assert.equal(trouble(t.card).textContent, 'The wallet connection could not start. Check your internet connection and try again.');
  assert.equal(trouble(t.card).hidden, false);
  assert.equal(t.facade.opened, 0);
  assert.equal(connect(t.card).disabled, false);
  await t.screens.connectPressed();
  assert.equal(t.facade.inits.length, 2);
  assert.equal(t.ran(), 1, 'the block is not run again');
  assert.equal(trouble(t.card).hidden, true);
  assert.equal(t.facade.opened, 1);

  // A window that fails to open gets the card's own sentence.
  t.facade.open = async () => { throw new Error('The wallet window did not open in time.'); };
  await t.screens.connectPressed();
  assert.equal(trouble(t.card).textContent, TEXTS.windowFailed);
});

test('remembering: connected remembers, a wallet that ends it forgets, an unrestored one is forgotten', async () => {
  const t = setUp();
  t.storage.setItem(WALLET_KEY, '1');
  t.screens.restoreWallet();
  t.screens.restoreWallet();
  await settle();
  assert.equal(t.facade.inits.length, 1, 'one start however often Settings is drawn');
  // The kit is ready but brings nothing back: the remembered connection goes.
  t.facade.push({ status: 'idle' });
  assert.equal(walletRemembered(() => t.storage), false);

  const u = setUp();
  await u.screens.startWallet();
  u.facade.push({ status: 'connected', address: 'So1', namespace: 'solana' });
  assert.equal(u.storage.getItem(WALLET_KEY), '1');
  assert.equal(u.card.find('wallet-chip').textContent, 'Connected');
  assert.equal(connect(u.card).hidden, true);
  u.facade.push({ status: 'connecting', address: null });
  assert.equal(u.storage.getItem(WALLET_KEY), '1', 'connecting keeps it');
  u.facade.push({ status: 'idle' });
  assert.equal(u.storage.getItem(WALLET_KEY), null);

  // Nothing remembered: Settings starts nothing.
  const v = setUp();
  v.screens.restoreWallet();
  assert.equal(v.ran(), 0);
});

test('storage and look helpers: failures are quiet; a forced theme beats the system', () => {
  const broken = memoryStorage(true);
  assert.equal(walletRemembered(() => broken), false);
  walletRemember(() => broken, true);
  const root = new FakeEl('html');
  const doc = /** @type {any} */ ({ documentElement: root });
  const win = { matchMedia: () => ({ matches: true }), getComputedStyle: () => ({ getPropertyValue: () => '#123456\n' }) };
  assert.deepEqual(walletTheme(doc, win), { themeMode: 'dark', accent: '#123456' });
  root.setAttribute('data-theme', 'light');
  assert.equal(walletTheme(doc, win).themeMode, 'light');
  root.setAttribute('data-theme', 'dark');
  assert.equal(walletTheme(doc, { ...win, matchMedia: () => ({ matches: false }) }).themeMode, 'dark');
});

test('the swap cards show only with a Solana account and the wallet code’s swaps', () => {
  const sol = { status: 'connected', address: 'So1', namespace: 'solana', chainId: SOLANA_MAIN };
  const both = { swap() {}, botSwap() {} };
  // facts, test card, trading card
  const cases = [
    [{ hasCode: true, state: sol, kit: both, walletMode: false }, true, true],
    [{ hasCode: true, state: sol, kit: {}, walletMode: false }, false, false],
    [{ hasCode: true, state: { ...sol, namespace: 'eip155', chainId: 1 }, kit: both, walletMode: false }, false, false],
    [{ hasCode: true, state: { ...sol, chainId: 'devnet' }, kit: both, walletMode: false }, true, false],
    [{ hasCode: true, state: null, kit: undefined, walletMode: true }, false, true],
    [{ hasCode: false, state: sol, kit: both, walletMode: true }, false, false],
  ];
  for (const [facts, testCard, botCard] of cases) assert.deepEqual(swapCardsShown(facts), { test: testCard, bot: botCard }, JSON.stringify(facts));
});
