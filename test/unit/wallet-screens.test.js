import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeEl, fakeDocument } from './fake-dom.js';
import {
  mountWalletScreens, walletTheme, walletRemembered, walletRemember, swapCardsShown, walletCardView, codeNote, pairSheetView,
  TEXTS, WALLET_KEY, SOLANA_MAIN,
} from '../../src/app/wallet-screens.js';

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
    pairs: [], stops: 0, disconnects: 0,
    pairByCode(onCode, fresh = false) {
      const call = { onCode, fresh, resolve: null, reject: null };
      f.pairs.push(call);
      return new Promise((resolve, reject) => { call.resolve = () => resolve(() => { f.stops++; }); call.reject = reject; });
    },
    disconnect: async () => { f.disconnects++; if (f.disconnectFails) throw new Error('kit fault'); },
    refreshBalance: async () => {},
    push(change) { state = { ...state, ...change }; for (const fn of subs) fn({ ...state }); },
  };
  return f;
}

/** A page with (or without) the wallet block; running the block publishes `facade` (or nothing). */
function setUp({ block = true, publishes = true, storage = memoryStorage(), platform = null, clipboard = true } = {}) {
  const copied = [];
  const timers = [];
  const win = { location: { protocol: 'http:', origin: 'http://127.0.0.1:47831' }, matchMedia: () => ({ matches: true }),
    getComputedStyle: () => ({ getPropertyValue: () => ' #8b5cf6 ' }), ZelkWallet: undefined, localStorage: storage,
    navigator: { clipboard: { writeText: async (t) => { if (!clipboard) throw new Error('denied'); copied.push(t); } } },
    setTimeout: (fn, ms) => timers.push({ fn, ms }), clearTimeout: () => {} };
  const facade = fakeFacade();
  let ran = 0;
  const head = new FakeEl('head');
  head.appendChild = (el) => { ran++; assert.equal(el.text, 'the wallet code'); if (publishes) win.ZelkWallet = facade; head.append(el); return el; };
  const root = new FakeEl('html');
  if (platform) root.setAttribute('data-platform', platform);
  const codeEl = Object.assign(new FakeEl('script'), { textContent: 'the wallet code' });
  const doc = { ...fakeDocument(), head, documentElement: root, getElementById: (id) => (id === 'walletCode' && block ? codeEl : null) };
  const card = new FakeEl('section');
  const swapCard = new FakeEl('section');
  const botCard = new FakeEl('section');
  const pairSheet = new FakeEl('dialog');
  pairSheet.showModal = () => { pairSheet.open = true; };
  pairSheet.close = () => { pairSheet.open = false; pairSheet.fire('close'); };
  const toasts = [];
  let clock = 1_000_000;
  const screens = mountWalletScreens({
    doc, win, card, swapCard, botCard, pairSheet, storage: () => storage, walletMode: () => false,
    toast: (t) => toasts.push(t), now: () => clock, parseSvg: (svg) => Object.assign(new FakeEl('svg'), { svg }),
  });
  return { screens, facade, win, doc, card, swapCard, botCard, pairSheet, storage, root, toasts, copied, timers, ran: () => ran,
    setNow: (t) => { clock = t; } };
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

const SOL = { ready: true, status: 'connected', namespace: 'solana', address: 'So1aNa', chainId: SOLANA_MAIN, network: 'Solana', wallet: 'Trust Wallet' };

test('the wallet card in each state: chip, text, facts, buttons', () => {
  // state, starting, chip, facts (null when none)
  const cases = [
    [null, false, 'Not connected', null],
    [null, true, 'Connecting…', null],
    [{ status: 'connecting' }, false, 'Connecting…', null],
    [{ ...SOL, balanceState: 'loading' }, false, 'Connected', ['Trust Wallet', 'So1aNa', 'Solana', 'Loading…']],
    [{ ...SOL, balanceState: 'ok', balance: { text: '2.5', symbol: 'SOL' } }, false, 'Connected', ['Trust Wallet', 'So1aNa', 'Solana', '2.5 SOL']],
    [{ ...SOL, wallet: null, network: null, balanceState: 'error' }, false, 'Connected', ['Your wallet', 'So1aNa', 'Unknown', 'Not available. Try Refresh.']],
  ];
  for (const [state, starting, chip, facts] of cases) {
    const v = walletCardView({ hasCode: true, state, starting, trouble: '' });
    assert.equal(v.chip, chip);
    assert.deepEqual(v.facts, facts);
    assert.equal(v.connect === null, !!facts, 'Connect only while not connected');
  }
  assert.equal(walletCardView({ hasCode: true, state: SOL, starting: false, trouble: '' }).about, TEXTS.aboutSolana);
  assert.equal(walletCardView({ hasCode: true, state: { ...SOL, namespace: 'eip155' }, starting: false, trouble: '' }).about, TEXTS.aboutEvm);
  assert.equal(walletCardView({ hasCode: true, state: null, starting: false, trouble: '' }).about, TEXTS.aboutIdle);
});

test('Copy address and Disconnect: the clipboard, its fallback, and the failures', async () => {
  const t = setUp();
  await t.screens.startWallet();
  t.facade.push(SOL);
  assert.equal(t.card.find('wallet-copy').hidden, false);
  t.card.find('wallet-copy').fire('click');
  await settle();
  assert.deepEqual(t.copied, ['So1aNa']);
  assert.deepEqual(t.toasts, ['Address copied.']);

  const u = setUp({ clipboard: false });
  u.doc.body = new FakeEl('body');
  u.doc.createElement = (tag) => Object.assign(new FakeEl(tag), { select() {} });
  u.doc.execCommand = () => false;
  await u.screens.startWallet();
  u.facade.push(SOL);
  u.card.find('wallet-copy').fire('click');
  await settle();
  assert.deepEqual(u.toasts, ['Press and hold the address to copy it.']);
  assert.equal(u.doc.body.children.length, 0, 'the hidden box goes again');
  u.doc.execCommand = () => true;
  u.card.find('wallet-copy').fire('click');
  await settle();
  assert.equal(u.toasts.at(-1), 'Address copied.');

  assert.equal(t.storage.getItem(WALLET_KEY), '1');
  t.facade.disconnectFails = true;
  t.card.find('wallet-disconnect').fire('click');
  await settle();
  assert.equal(t.toasts.at(-1), 'Could not disconnect. Try again.');
  assert.equal(t.storage.getItem(WALLET_KEY), '1');
  t.facade.disconnectFails = false;
  t.card.find('wallet-disconnect').fire('click');
  await settle();
  assert.equal(t.storage.getItem(WALLET_KEY), null);
});

test('the sheet’s note: minutes left rounded up, ran out, or once without an expiry', () => {
  const t0 = 1_000_000;
  // expiresAt, now, note
  const cases = [
    [t0 + 240000, t0, 'The code works for 4 minutes, once.'],
    [t0 + 239000, t0, 'The code works for 4 minutes, once.'],
    [t0 + 60000, t0, 'The code works for 1 minute, once.'],
    [t0 + 1, t0, 'The code works for 1 minute, once.'],
    [t0, t0, 'This code ran out. Press New code.'],
    [null, t0, 'The code works once.'],
  ];
  for (const [expiresAt, now, note] of cases) assert.equal(codeNote(expiresAt, now), note);
  const code = { uri: 'wc:x', cameraLink: 'https://link.trustwallet.com/wc?uri=wc%3Ax', plainSvg: '<svg plain/>', cameraSvg: '<svg camera/>', expiresAt: t0 };
  const expired = pairSheetView({ code, plain: false, trouble: '', now: t0 });
  assert.equal(expired.copyDisabled, true);
  assert.equal(expired.newCode, true);
  assert.equal(expired.note, 'This code ran out. Press New code.');
  assert.deepEqual(pairSheetView({ code: null, plain: false, trouble: '', now: t0 }).toggle, { text: 'Scanning inside Trust Wallet?', disabled: true });
  assert.equal(pairSheetView({ code: null, plain: false, trouble: TEXTS.noCodeMade, now: t0 }).note, TEXTS.noCodeMade);
  assert.equal(pairSheetView({ code: null, plain: false, trouble: '', now: t0 }).note, 'Making a code…');
});

test('the pairing sheet on the desktop: camera code, plain code, Copy link, New code, closing, and the connection', async () => {
  const t = setUp({ platform: 'windows' });
  await t.screens.connectPressed();
  assert.equal(t.pairSheet.open, true);
  assert.equal(t.facade.opened, 0, 'the sheet, not the kit window');
  assert.equal(t.facade.pairs.length, 1);
  assert.equal(t.facade.pairs[0].fresh, false);
  assert.equal(t.pairSheet.find('pair-note').textContent, 'Making a code…');
  assert.equal(t.pairSheet.find('pair-copy').disabled, true);
  const code = { uri: 'wc:abc', cameraLink: 'https://link.trustwallet.com/wc?uri=wc%3Aabc', plainSvg: '<svg plain/>', cameraSvg: '<svg camera/>', expiresAt: 1_000_000 + 240000 };
  t.facade.pairs[0].onCode(code);
  t.facade.pairs[0].resolve();
  await settle();
  const box = t.pairSheet.find('pair-code');
  assert.equal(box.children[0].svg, '<svg camera/>');
  assert.equal(t.pairSheet.find('pair-how').textContent, TEXTS.howCamera);
  assert.equal(t.pairSheet.find('pair-note').textContent, 'The code works for 4 minutes, once.');
  assert.equal(t.pairSheet.find('pair-new').hidden, true);
  t.pairSheet.find('pair-toggle').fire('click');
  assert.equal(box.children[0].svg, '<svg plain/>');
  assert.equal(t.pairSheet.find('pair-toggle').textContent, 'Use the phone’s camera instead');
  t.pairSheet.find('pair-copy').fire('click');
  await settle();
  assert.deepEqual(t.copied, ['wc:abc'], 'the pairing URI, not the camera link');
  assert.equal(t.toasts.at(-1), 'Link copied. Paste it in your wallet app’s WalletConnect screen.');

  // The expiry timer redraws: past it, the code is marked and New code asks for a fresh one.
  t.setNow(1_000_000 + 240000);
  t.timers.at(-1).fn();
  assert.equal(t.pairSheet.find('pair-note').textContent, 'This code ran out. Press New code.');
  assert.equal(box.classList.contains('expired'), true);
  assert.equal(t.pairSheet.find('pair-copy').disabled, true);
  t.pairSheet.find('pair-new').fire('click');
  assert.equal(t.facade.stops, 1, 'the old subscription stopped');
  assert.equal(t.facade.pairs[1].fresh, true);
  t.facade.pairs[1].reject(new Error('No pairing code came in time.'));
  await settle();
  assert.equal(t.pairSheet.find('pair-note').textContent, 'No code could be made. Check your internet and press New code.');
  assert.equal(t.pairSheet.find('pair-new').hidden, false);

  // The phone connects while the sheet is open: it closes and says so.
  t.facade.push(SOL);
  assert.equal(t.pairSheet.open, false);
  assert.equal(t.toasts.at(-1), 'Wallet connected.');
});

test('a code that comes after the sheet closed is not shown, and its updates are stopped', async () => {
  const t = setUp({ platform: 'windows' });
  await t.screens.connectPressed();
  t.pairSheet.find('pair-close').fire('click');
  assert.equal(t.pairSheet.open, false);
  t.facade.pairs[0].onCode({ uri: 'wc:late', cameraLink: 'l', plainSvg: 'p', cameraSvg: 'c', expiresAt: null });
  t.facade.pairs[0].resolve();
  await settle();
  assert.equal(t.pairSheet.find('pair-code').children.length, 0);
  assert.equal(t.facade.stops, 1);
});
