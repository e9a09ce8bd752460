import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bannerFor, feedLine, moneyNoteParts, priceWarningDue, priceWhy, underHost, showTab, whenShown } from '../../src/app/layout.js';
import { app } from '../../src/app/modes.js';
import { FakeEl } from './fake-dom.js';

// Facts with no case at all; each row below turns on what its case needs.
const quiet = {
  mode: 'live', otherTab: false, realBot: false, pauseMessage: null, realNotice: '', startNotice: 0, openTrades: 0,
  phoneAllowsAsk: false, storageWorks: true, realTrades: 0, walletTrades: 0, lossLimitHit: false, dailyLimitUsd: null,
  running: false, pausedUntil: 0, streakLosses: 3, priceWarning: false, priceWhy: 'Check your internet connection.',
  phoneNotFree: false, phoneAsked: false, otherPracticeTrades: 0, practiceBooksOpen: false, now: new Date(2026, 0, 5, 12, 0, 0).getTime(),
};
const at = (h, m, s) => new Date(2026, 0, 5, h, m, s).getTime();

test('banner cases, first that applies wins', () => {
  assert.equal(bannerFor(quiet), null);
  // [facts laid over quiet, case, text (or its start), button]
  const cases = [
    [{ otherTab: true, storageWorks: false }, 1, 'Zelk Bot is open in another tab, so this one is paused. Close the other tab, then reload this page.', 'Reload'],
    [{ mode: 'real', realBot: true, pauseMessage: 'Bybit EU refused the key.', realNotice: 'x' }, 2, 'Real trading is paused. Bybit EU refused the key. Nothing new is bought or sold until you clear the pause.', 'Clear pause'],
    [{ mode: 'wallet', realBot: true, pauseMessage: 'No answer.' }, 2, 'Wallet trading is paused. No answer. Nothing new is bought or sold until you clear the pause.', 'Clear pause'],
    [{ pauseMessage: 'ignored outside real modes', realNotice: 'Notice.' }, 3, 'Notice.', 'OK'],
    [{ startNotice: at(9, 5, 0) }, 4, 'Zelk Bot closed at 09:05:00 while the bot was on, so nothing was bought or sold after that. The bot is off now. Press Start bot to go on.', 'OK'],
    [{ startNotice: at(9, 5, 0), openTrades: 1 }, 4, 'Zelk Bot closed at 09:05:00 while the bot was on, so nothing was bought or sold after that. The bot is off now, and your 1 open trade is being watched again. Press Start bot to go on.', 'OK'],
    [{ startNotice: at(9, 5, 0), openTrades: 2, phoneAllowsAsk: true }, 4, 'Zelk Bot closed at 09:05:00 while the bot was on, so nothing was bought or sold after that. The bot is off now, and your 2 open trades are being watched again. Press Start bot to go on. If this keeps happening, allow background running in Settings.', 'OK'],
    [{ mode: 'real', realBot: true, storageWorks: false }, 5, 'This browser isn’t saving data, so real trades can’t be tracked safely. New real buys are not sent.', undefined],
    [{ realTrades: 1 }, 6, 'You have 1 real trade on Bybit EU that nothing is watching, so stop loss and take profit won’t fire. Switch real money on again in Settings, or sell on www.bybit.eu.', 'Open Settings'],
    [{ walletTrades: 2 }, 7, 'You have 2 wallet trades that nothing is watching, so stop loss and take profit won’t ask you. Switch wallet trading on again in Settings, or sell in your wallet app.', 'Open Settings'],
    [{ lossLimitHit: true }, 8, 'Loss limit reached, so the bot stopped buying. Open trades keep their sell rules. To go again, reset the practice account or raise the limit in Settings.', undefined],
    [{ lossLimitHit: true, realBot: true, mode: 'real' }, 8, 'Loss limit reached, so the bot stopped buying. Open trades keep their sell rules while this window is open. To go again, reset the real money record or raise the limit in Settings.', undefined],
    [{ dailyLimitUsd: 5 }, 9, 'Stopped for today: the account lost its daily limit of $5.00. The bot buys again tomorrow, or when you change the limit in Settings. Open trades keep their sell rules.', undefined],
    [{ running: true, pausedUntil: at(13, 0, 0) }, 10, 'Paused after 3 losing trades in a row. The bot buys again at 13:00:00. Open trades keep their sell rules.', undefined],
    [{ pausedUntil: at(13, 0, 0), priceWarning: true }, 11, 'Can’t get prices from Kraken. Check your internet connection. Nothing is bought or sold without live prices.', 'Try the demo'],
    [{ mode: 'wallet', realBot: true, priceWarning: true }, 11, 'Can’t get prices from Kraken. Check your internet connection. Nothing is bought or sold without live prices.', undefined],
    [{ running: true, phoneNotFree: true }, 12, 'Android may pause the bot when the screen is off. Allow Zelk Bot to run in the background so it keeps working.', 'Allow'],
    [{ running: true, phoneNotFree: true, phoneAsked: true, storageWorks: false }, 15, 'This browser isn’t saving data, so closing the page erases your practice trades.', undefined],
    [{ mode: 'demo', priceWarning: true, running: true, phoneNotFree: true }, 13, 'Demo: invented coins and prices, to show how the bot behaves. No settings can beat this market, so fees make it lose on average. It says nothing about real markets.', undefined],
    [{ mode: 'demo', practiceBooksOpen: true }, 13, 'Demo: invented coins and prices, to show how the bot behaves. No settings can beat this market, so fees make it lose on average. It says nothing about real markets. Your live practice trades aren’t watched while you’re here.', undefined],
    [{ otherPracticeTrades: 1, storageWorks: false }, 14, 'Your Bybit EU practice trades aren’t watched while you’re on Kraken, so their stop loss and take profit won’t fire.', undefined],
    [{ mode: 'bybit', otherPracticeTrades: 1 }, 14, 'Your Kraken practice trades aren’t watched while you’re on Bybit EU, so their stop loss and take profit won’t fire.', undefined],
    [{ storageWorks: false }, 15, 'This browser isn’t saving data, so closing the page erases your practice trades.', undefined],
  ];
  for (const [facts, n, text, button] of cases) {
    const b = bannerFor({ ...quiet, ...facts });
    assert.equal(b?.n, n, JSON.stringify(facts));
    assert.equal(b.text, text);
    assert.equal(b.button, button, `button of case ${n}`);
    assert.equal(!!b.folded, n === 13, `only the demo folds (case ${n})`);
  }
});

test('the price warning waits 10 s after live prices stop, not when they never came', () => {
  // [feedFailed, everLive, offlineSince, wokeAt, now, due]
  const cases = [
    [false, false, 0, 0, 5000, false],
    [true, false, 1000, 0, 1000, true],
    [true, true, 1000, 0, 10999, false],
    [true, true, 1000, 0, 11000, true],
    [true, true, 1000, 8000, 17999, false],
    [true, true, 1000, 8000, 18000, true],
  ];
  for (const [feedFailed, everLive, offlineSince, wokeAt, now, due] of cases) {
    assert.equal(priceWarningDue({ feedFailed, everLive, offlineSince, wokeAt, now }), due, JSON.stringify({ everLive, offlineSince, wokeAt, now }));
  }
});

test('why prices are missing depends on the source and the host', () => {
  assert.equal(priceWhy('live', null, true), 'Check your internet connection.');
  assert.equal(priceWhy('wallet', { message: 'Bybit said no.' }, true), 'Check your internet connection.');
  assert.equal(priceWhy('bybit', { message: 'Bybit EU didn’t answer.' }, true), 'Bybit EU didn’t answer. Check your internet connection. If your other websites load, Bybit EU may be blocking this network. Choose Kraken or Demo prices instead.');
  assert.equal(priceWhy('real', null, false), 'If your other websites load, your browser may be blocking this page: see “Bybit EU won’t connect?” in the Bybit EU box.');
  // [protocol, hostname, under the host]
  for (const [protocol, hostname, yes] of [['http:', '127.0.0.1', true], ['http:', 'localhost', true], ['file:', '', false], ['https:', 'example.com', false]]) {
    assert.equal(underHost({ protocol, hostname }), yes, protocol + hostname);
  }
});

test('price-source line and dot', () => {
  // [state, sheet line, header name, dot]
  const cases = [
    [{ otherTab: true, mode: 'live', status: 'live' }, 'Paused', 'Paused', 'offline'],
    [{ mode: 'demo', status: 'connecting' }, 'Demo: made-up prices', 'Demo', 'demo'],
    [{ mode: 'live', status: 'live' }, 'Live Kraken prices', 'Kraken', 'live'],
    [{ mode: 'real', status: 'live' }, 'Live Bybit EU prices', 'Bybit EU', 'live'],
    [{ mode: 'live', status: 'connecting', feedFailed: true }, 'No connection, retrying', 'Offline', 'connecting'],
    [{ mode: 'bybit', status: 'connecting' }, 'Connecting to Bybit EU…', 'Connecting', 'connecting'],
  ];
  for (const [s, text, name, dot] of cases) assert.deepEqual(feedLine(s), { text, name, dot }, JSON.stringify(s));
});

test('money note', () => {
  assert.deepEqual(moneyNoteParts({ mode: 'wallet', realBot: true, realPossible: true }), ['', 'REAL money, your choice.', ' You approve every trade.']);
  assert.deepEqual(moneyNoteParts({ mode: 'real', realBot: true, realPossible: true }), ['REAL money on Bybit EU. Orders are real.', '', '']);
  assert.deepEqual(moneyNoteParts({ mode: 'live', realBot: false, realPossible: true }), ['Practice money now. ', 'REAL money, your choice.', '']);
  assert.deepEqual(moneyNoteParts({ mode: 'live', realBot: false, realPossible: false }), ['Practice money only. No real orders.', '', '']);
});

test('a tab that isn’t shown is drawn when first opened or when the page is idle, once', () => {
  const views = new Map(['home', 'scanner', 'coins', 'history', 'rules'].map((t) => [`tab-${t}`, new FakeEl('section')]));
  globalThis.document = { getElementById: (id) => views.get(id) ?? null, querySelectorAll: () => [], body: new FakeEl('body') };
  for (const v of views.values()) v.hidden = true;
  globalThis.window = { scrollTo: () => {} };
  try {
    app.tab = 'home';
    const drawn = [];
    const idle = [];
    // Seen by the tab's first showing: drawn before it shows, and a failing drawing costs only itself.
    whenShown('rules', () => { drawn.push(['rules', views.get('tab-rules').hidden]); }, (fn) => idle.push(fn));
    whenShown('rules', () => { throw new Error('broken card'); }, (fn) => idle.push(fn));
    whenShown('rules', () => drawn.push(['rules again', views.get('tab-rules').hidden]), (fn) => idle.push(fn));
    whenShown('history', () => drawn.push(['history', views.get('tab-history').hidden]), (fn) => idle.push(fn));
    assert.equal(idle.length, 2);
    assert.deepEqual(drawn, []);
    const errors = [];
    const error = console.error;
    console.error = (...a) => errors.push(a.join(' '));
    try { showTab('rules'); } finally { console.error = error; }
    assert.deepEqual(drawn, [['rules', true], ['rules again', true]]);
    assert.match(errors.join('\n'), /broken card/);
    assert.equal(views.get('tab-rules').hidden, false);
    // Idle time draws the tabs still waiting, and never one twice.
    for (const fn of idle) fn();
    showTab('rules');
    assert.deepEqual(drawn.map(([t]) => t), ['rules', 'rules again', 'history']);
    // The page's own idle wait passes over short gaps between frames, and not over its time limit.
    const gaps = [];
    globalThis.requestIdleCallback = (fn, o) => gaps.push([fn, o.timeout]);
    try {
      whenShown('coins', () => drawn.push(['coins', true]));
      whenShown('history', () => drawn.push(['history 2', true]));
      const gap = (ms, late = false) => gaps.shift()[0]({ timeRemaining: () => ms, didTimeout: late });
      gap(3);
      gap(4);
      assert.equal(gaps.length, 2);
      assert.ok(gaps.every(([, timeout]) => timeout > 0 && timeout <= 2000));
      gap(12);
      gap(0, true);
    } finally {
      delete globalThis.requestIdleCallback;
    }
    assert.deepEqual(drawn.slice(-2).map(([t]) => t), ['coins', 'history 2']);
    // Asked for while its tab shows: drawn at once.
    whenShown('rules', () => drawn.push(['now', false]), () => assert.fail('no wait'));
    assert.equal(drawn.at(-1)[0], 'now');
  } finally {
    delete globalThis.document;
    delete globalThis.window;
  }
});
