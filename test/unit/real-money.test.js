import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeEl, fakeDocument } from './fake-dom.js';

globalThis.document = fakeDocument();
const rm = await import('../../src/app/real-money.js');
const { DEFAULT_SETTINGS } = await import('../../src/engine/settings.js');
const { createAccount } = await import('../../src/engine/accounts.js');
const { BybitError } = await import('../../src/bybit.js');

const { realBlocker, realRules, stripLine, pauseBox, chipText, homeLine, onLine, mountRealMoney, TEXTS, BLOCKERS } = rm;

const CLEAR = { viaHelper: true, otherTab: false, storageWorks: true, checked: true, ruleErrors: 0, usdc: 500, realPerTrade: 25, word: 'REAL' };

test('what blocks the switch, first match wins', () => {
  // columns: the facts changed from all clear, the sentence
  const cases = [
    [{}, null],
    [{ word: 'real ' }, null],
    [{ word: ' Real' }, null],
    [{ word: 'REA' }, BLOCKERS.word],
    [{ word: '' }, BLOCKERS.word],
    [{ usdc: 9, realPerTrade: 10 }, 'You need at least $10.00 in USDC. Your Bybit EU account has $9.00.'],
    [{ usdc: 25 }, null],
    [{ ruleErrors: 1, usdc: 0 }, BLOCKERS.rules],
    [{ checked: false, ruleErrors: 2 }, BLOCKERS.noKey],
    [{ storageWorks: false, checked: false }, BLOCKERS.noStorage],
    [{ otherTab: true, storageWorks: false }, BLOCKERS.otherTab],
    [{ viaHelper: false, otherTab: true }, 'Real money works only when Zelk Bot is opened with its own program, RadaZav.exe.'],
  ];
  for (const [change, want] of cases) assert.equal(realBlocker({ ...CLEAR, ...change }), want, JSON.stringify(change));
});

test('what the bot will do, from the real-money rules', () => {
  assert.deepEqual(realRules(DEFAULT_SETTINGS), [
    'It buys coins that trade against USDC on Bybit EU: up to $25.00 each, up to 3 trades open at once, and no more than $100.00 in all.',
    'Orders are market orders. A buy or a sale can fill at a worse price than the one you see.',
    'It sells by itself at your stop loss 4%, take profit 8%. This works only while Zelk Bot stays open and your computer is awake. Bybit EU does not hold these for you.',
    'It stops buying once you are down $10.00.',
    'It stops for the rest of the day once the account has lost $5.00 in one day.',
    'After 3 losing trades in a row it pauses buying for 60 min.',
    'It makes at most 6 buys per hour.',
    'A trade still open after 24 h is sold at the market price.',
    'It pauses by itself, and tells you, if Bybit EU refuses orders or something looks wrong.',
    'Start small, with a few dollars per trade. You can press “Stop buying” at any time.',
  ]);
  const bare = realRules({ ...DEFAULT_SETTINGS, realBudget: 5000, maxOpen: 1, stopLossOn: false, takeProfitOn: false, trailingOn: false,
    dailyLossPct: 0, streakLosses: 0, maxBuysPerHour: 0, maxHoldHours: 0 });
  assert.equal(bare[0], 'It buys coins that trade against USDC on Bybit EU: up to $25.00 each, up to 1 trade open at once, and no more than $1,000.00 in all.');
  assert.equal(bare[2], 'No stop is on, so nothing limits how far a trade can fall.');
  // "In all" is capped at $1,000, and the loss limit is worked out of it.
  assert.equal(bare[3], 'It stops buying once you are down $100.00.');
  assert.equal(bare.length, 6);
  const trail = realRules({ ...DEFAULT_SETTINGS, stopLossOn: false, trailingOn: true, streakLosses: 1 });
  assert.match(trail[2], /^It sells by itself at your take profit 8%, trailing stop 3%\. /);
  assert.equal(trail[5], 'After 1 losing trade in a row it pauses buying for 60 min.');
});

test('the strip, the chip, the Home line and the card’s line', () => {
  assert.equal(stripLine({ running: true, pause: null, waiting: 0 }), 'The bot is on and buys with real money.');
  assert.equal(stripLine({ running: false, pause: null, waiting: 1 }), 'The bot is off. Nothing is bought until you press Start. 1 order waiting.');
  assert.equal(stripLine({ running: false, pause: 'Bybit EU refused it.', waiting: 2 }), 'Paused. Bybit EU refused it. 2 orders waiting.');
  // columns: on, checked, open real items, chip, Home line
  const rows = [
    [true, true, 2, 'On', 'Orders are real. Sell rules work while this window is open.'],
    [false, true, 2, 'Key checked', '2 real trades open and not watched'],
    [false, false, 1, 'Off, trades open', '1 real trade open and not watched'],
    [false, false, 0, 'Off', 'Off. The bot uses practice money.'],
  ];
  for (const [on, checked, open, chip, line] of rows) {
    assert.equal(chipText({ on, checked, open }), chip);
    assert.equal(homeLine({ on, open }), line);
  }
  assert.equal(onLine({ running: true, open: 0 }), 'Real money is on and the bot is running.');
  assert.equal(onLine({ running: false, open: 2 }), 'Real money is on. Tick coins on the Coins tab, then press “Start with real money”. Open real trades: 2.');
});

test('the pause box: the pause, the unsure orders and which buttons show', () => {
  const orders = [
    { id: 'a', side: 'Buy', symbol: 'BTC/USDC', amount: 25, state: 'unknown' },
    { id: 'b', side: 'Sell', symbol: 'ETH/USDC', qty: 0.1, state: 'unknown' },
    { id: 'c', side: 'Buy', symbol: 'SOL/USDC', amount: 10, state: 'placed' },
  ];
  assert.equal(pauseBox(null, [orders[2]]), null);
  assert.deepEqual(pauseBox(null, orders), {
    first: 'Some orders need a look.',
    rows: [{ id: 'a', text: 'Buy BTC for $25.00: not sure what happened' }, { id: 'b', text: 'Sell ETH: not sure what happened' }],
    checkAgain: true,
    clearPause: false,
  });
  assert.deepEqual(pauseBox('3 orders in a row were refused.', []), { first: 'Paused: 3 orders in a row were refused.', rows: [], checkAgain: false, clearPause: true });
});

// ---- the card on a fake page ----------------------------------------------------------------------

const INFO = { totalUsd: 1600, coins: [], feePct: 0.1, usdc: 1000, warnings: ['This key works from any internet address.'] };

function fakeExecutor() {
  const ex = {
    haltedWith: null, dropped: [], resumed: 0, cleared: 0, entries: [],
    halted: () => (ex.haltedWith ? { ...ex.haltedWith } : null),
    clearHalt: () => { ex.haltedWith = null; ex.cleared += 1; },
    drop: (id) => { ex.dropped.push(id); },
    resume: () => { ex.resumed += 1; },
    log: () => ex.entries,
  };
  return ex;
}

function setup({ viaHelper = true, journal = null } = {}) {
  const held = { key: null };
  const client = { useKey: (k) => { held.key = k; }, forgetKey: () => { held.key = null; }, hasKey: () => held.key !== null };
  const checks = [];
  const calls = { toasts: [], notes: [], modes: [], tabs: [], saves: 0, asks: [], chosen: [], stops: 0, saveFails: false };
  const app = {
    mode: 'live', lastSource: 'live', bot: { real: false, running: false }, executor: null, otherTab: false, storageWorks: true,
    settings: { ...DEFAULT_SETTINGS }, ruleErrors: {}, realInfo: null, realFeePct: null,
    books: { real: { account: createAccount(100), equity: [[1, 100]], orders: [] }, wallet: { account: createAccount(100), orders: [] } },
  };
  let answer = true;
  const strip = new FakeEl('div');
  const slot = new FakeEl('span');
  const stop = new FakeEl('button');
  strip.append(slot, stop);
  strip.hidden = true;
  /** @type {any} */ (strip).querySelector = (sel) => (sel === '.real-clock' ? slot : sel === '.real-stop' ? stop : null);
  const card = new FakeEl('section');
  const ex = fakeExecutor();
  const realBot = { real: true, running: false, orders: new Map(), pendingOrders: () => [...realBot.orders.values()].map((o) => ({ ...o })) };
  const view = mountRealMoney({
    card: /** @type {any} */ (card), strip: /** @type {any} */ (strip), app, client, viaHelper,
    checkTradeKey: () => new Promise((resolve, reject) => checks.push({ resolve, reject })),
    engine: { createAccount },
    save: () => { calls.saves += 1; if (calls.saveFails) app.storageWorks = false; },
    render: () => {},
    startMode: (m) => { calls.modes.push(m); app.mode = m; app.bot = realBot; app.executor = ex; },
    chooseSource: (m) => { calls.chosen.push(m); },
    realTradesIn: (m) => Object.keys(app.books[m].account.positions).length + (app.mode === m && m === 'real' ? realBot.orders.size : app.books[m].orders.length),
    toast: (text, ms) => { calls.toasts.push([text, ms]); },
    ask: async (...a) => { calls.asks.push(a); return answer; },
    notify: (text) => { calls.notes.push(text); },
    showTab: (t) => { calls.tabs.push(t); },
    goToCard: () => {},
    stopBot: () => { calls.stops += 1; app.bot.running = false; },
    now: () => new Date(2025, 0, 2, 14, 3, 5).getTime(),
    readJournal: async () => journal,
  });
  const settle = () => new Promise((r) => setImmediate(r));
  return {
    view, card, app, client, held, checks, calls, strip, slot, stop, ex, realBot,
    set answer(v) { answer = v; },
    type(key, secret) { card.find('real-key').value = key; card.find('real-secret').value = secret; },
    submit() { card.find('real-form').fire('submit'); },
    async reply(result) { const c = checks.shift(); if (result instanceof Error) c.reject(result); else c.resolve(result); await settle(); },
    text: (cls) => card.find(cls).textContent,
    shown: (cls) => !card.find(cls).hidden,
    async checked() { this.type('TRADEKEY0001', 'trade-secret-1'); this.submit(); await this.reply(INFO); },
    word(w) { const box = card.find('real-word'); box.value = w; box.fire('input'); },
  };
}

test('without the desktop host: the note, no key form, a submitted key is ignored, the switch names the Windows program', () => {
  const s = setup({ viaHelper: false });
  assert.ok(s.card.findText(TEXTS.noHost));
  assert.equal(s.shown('real-host-note'), true);
  assert.equal(s.shown('real-form'), false);
  s.type('TRADEKEY0001', 'trade-secret-1');
  s.submit();
  assert.equal(s.checks.length, 0);
  assert.equal(s.client.hasKey(), false);
  assert.equal(s.text('real-blocker'), BLOCKERS.noHost);
  assert.equal(s.card.find('real-switch').disabled, true);
});

test('checking a key: busy, one at a time, then the panel with fee, USDC, warnings and rules; the boxes are emptied', async () => {
  const s = setup();
  assert.equal(s.shown('real-host-note'), false);
  assert.equal(s.text('real-blocker'), BLOCKERS.noKey);
  s.type('abc', 'def');
  s.submit();
  assert.equal(s.text('card-error'), TEXTS.pasteBoth);
  assert.equal(s.checks.length, 0);
  s.type(' TRADEKEY0001 ', 'trade-secret-1\n');
  s.submit();
  s.submit();
  assert.equal(s.checks.length, 1, 'one check at a time');
  assert.equal(s.held.key, 'TRADEKEY0001');
  assert.equal(s.text('real-check'), 'Checking…');
  await s.reply({ ...INFO, usdc: 50 });
  assert.equal(s.text('chip'), 'Key checked');
  assert.equal(s.text('real-check'), 'Check key');
  assert.equal(s.app.realFeePct, 0.1);
  assert.equal(s.text('real-usdc'), '$50.00');
  assert.equal(s.text('real-fee'), '0.1%');
  assert.equal(s.text('real-per-trade'), '$25.00');
  assert.deepEqual(s.card.find('real-warnings').children.map((c) => c.textContent), [
    'This key works from any internet address.',
    'Your budget is $100.00, but your account has $50.00 in USDC. The bot can’t buy more than that.',
  ]);
  assert.equal(s.card.find('real-rules').children.length, 10);
  assert.equal(s.card.find('real-key').value, '');
  assert.equal(s.card.find('real-secret').value, '');
  assert.equal(s.shown('real-form'), false);
  assert.equal(s.text('real-blocker'), BLOCKERS.word);
  s.word('real ');
  assert.equal(s.shown('real-blocker'), false);
  assert.equal(s.card.find('real-switch').disabled, false);
  assert.equal(s.card.find('real-word').maxLength, 8);
  assert.deepEqual(s.view.homeRow(), { title: 'Real money', text: 'Off. The bot uses practice money.', chip: 'Key checked' });
});

test('a key forgotten during its check: no error shown, nothing kept', async () => {
  const s = setup();
  s.type('TRADEKEY0001', 'trade-secret-1');
  s.submit();
  s.card.find('real-forget').fire('click');
  await s.reply(INFO);
  assert.equal(s.shown('card-error'), false);
  assert.equal(s.app.realInfo, null);
  assert.equal(s.app.realFeePct, null);
  assert.equal(s.text('chip'), 'Off');
});

test('failed checks: the message is shown; only a lost line or too many requests keep a key that worked', async (t) => {
  // columns: what, error, a good check before, key kept
  const cases = [
    ['refused at first', new BybitError(10003, 'Bybit EU doesn’t recognise this key.'), false, false],
    ['unreachable at first', new BybitError('unreachable', 'Couldn’t reach Bybit EU.'), false, false],
    ['unreachable after a good check', new BybitError('unreachable', 'Couldn’t reach Bybit EU.'), true, true],
    ['too many requests after a good check', new BybitError(10006, 'Too many requests. Wait a minute and try again.'), true, true],
    ['refused after a good check', new BybitError(10004, 'The secret doesn’t match the key. Copy both again.'), true, false],
  ];
  for (const [what, error, before, kept] of cases) {
    await t.test(what, async () => {
      const s = setup();
      if (before) await s.checked();
      s.type('TRADEKEY0001', 'trade-secret-1');
      s.submit();
      await s.reply(error);
      assert.equal(s.text('card-error'), error.message);
      assert.equal(s.client.hasKey(), kept);
      assert.equal(!!s.app.realInfo, kept);
    });
  }
});

test('switching on: a fresh check, a new account at the real budget, the real mode, the toast and the message', async () => {
  const s = setup();
  s.app.settings.realBudget = 60;
  await s.checked();
  s.word('REAL');
  const on = s.view.switchRealOn();
  assert.equal(s.checks.length, 1, 'the key is checked again');
  await s.reply(INFO);
  assert.equal(await on, true);
  assert.deepEqual(s.calls.modes, ['real']);
  assert.equal(s.app.books.real.account.startBalance, 60);
  assert.deepEqual(s.app.books.real.equity, []);
  assert.deepEqual(s.calls.tabs, ['coins']);
  assert.deepEqual(s.calls.toasts, [[TEXTS.onToast, 10000]]);
  assert.deepEqual(s.calls.notes, ['🔴 REAL MONEY is on in Zelk Bot. The bot is off until you start it.']);
  assert.equal(s.card.find('real-word').value, '');
  assert.equal(s.text('chip'), 'On');
  assert.equal(s.shown('real-panel'), false);
  assert.equal(s.shown('real-on'), true);
  assert.equal(s.strip.hidden, false);
  assert.equal(s.text('real-on-line'), 'Real money is on. Tick coins on the Coins tab, then press “Start with real money”.');
  assert.equal(s.slot.textContent, 'REAL MONEY The bot is off. Nothing is bought until you press Start.');
  assert.equal(s.stop.hidden, true);
});

test('switching on refused: a failed second check, a blocker found by it, storage that fails, wallet trades open', async (t) => {
  await t.test('the second check fails', async () => {
    const s = setup();
    await s.checked();
    s.word('REAL');
    const on = s.view.switchRealOn();
    await s.reply(new BybitError(10003, 'Bybit EU doesn’t recognise this key.'));
    assert.equal(await on, false);
    assert.deepEqual(s.calls.modes, []);
    assert.equal(s.text('card-error'), 'Bybit EU doesn’t recognise this key.');
    assert.equal(s.client.hasKey(), false);
  });
  await t.test('the fresh balance is too small', async () => {
    const s = setup();
    await s.checked();
    s.word('REAL');
    const on = s.view.switchRealOn();
    await s.reply({ ...INFO, usdc: 9 });
    assert.equal(await on, false);
    assert.deepEqual(s.calls.modes, []);
    assert.equal(s.text('card-error'), 'You need at least $25.00 in USDC. Your Bybit EU account has $9.00.');
  });
  await t.test('saving does not work', async () => {
    const s = setup();
    await s.checked();
    s.word('REAL');
    s.calls.saveFails = true;
    assert.equal(await s.view.switchRealOn(), false);
    assert.equal(s.checks.length, 0);
    assert.equal(s.text('real-blocker'), BLOCKERS.noStorage);
  });
  await t.test('in wallet trading with wallet trades open', async () => {
    const s = setup();
    await s.checked();
    s.word('REAL');
    s.app.mode = 'wallet';
    s.app.books.wallet.account.positions['SOL/USD'] = {};
    assert.equal(await s.view.switchRealOn(), false);
    assert.equal(s.checks.length, 0);
    assert.equal(s.text('card-error'), TEXTS.walletOpen);
  });
});

test('an old real record with trades keeps its account when switching on', async () => {
  const s = setup();
  s.app.books.real.account.trades.push({ pnl: 1 });
  s.app.books.real.account.realized = 1;
  const before = s.app.books.real.account;
  await s.checked();
  s.word('REAL');
  const on = s.view.switchRealOn();
  await s.reply(INFO);
  assert.equal(await on, true);
  assert.equal(s.app.books.real.account, before);
  assert.deepEqual(s.app.books.real.equity, [[1, 100]]);
});

async function onWith(s) {
  await s.checked();
  s.word('REAL');
  const on = s.view.switchRealOn();
  await s.reply(INFO);
  await on;
  s.calls.toasts.length = 0;
  s.calls.notes.length = 0;
}

test('a pause: toast and message, the strip and the box; Clear pause leaves the bot off', async () => {
  const s = setup();
  await onWith(s);
  s.realBot.running = true;
  s.view.render();
  assert.equal(s.stop.hidden, false);
  // Before any pause there is no empty box.
  assert.equal(s.shown('real-pause'), false);
  s.ex.haltedWith = { code: 'refused', message: '3 orders in a row were refused.' };
  s.realBot.running = false;
  s.view.realHalted(s.ex.halted());
  assert.deepEqual(s.calls.toasts, [['Real trading is paused. 3 orders in a row were refused.', 12000]]);
  assert.deepEqual(s.calls.notes, ['🔴 REAL MONEY: real trading is paused.\n3 orders in a row were refused.']);
  assert.equal(s.text('real-pause-line'), 'Paused: 3 orders in a row were refused.');
  assert.match(s.slot.textContent, /Paused\. 3 orders in a row were refused\.$/);
  s.card.find('real-clear-pause').fire('click');
  assert.equal(s.ex.cleared, 1);
  assert.equal(s.realBot.running, false);
  assert.equal(s.calls.toasts.at(-1)[0], TEXTS.clearedToast);
  assert.equal(s.shown('real-pause'), false);
  // Nothing to clear when not paused.
  s.view.clearRealPause();
  assert.equal(s.ex.cleared, 1);
});

test('an unsure order: Check again looks it up; Clear asks first and drops only a still-waiting order', async () => {
  const s = setup();
  await onWith(s);
  s.realBot.orders.set('o1', { id: 'o1', side: 'Buy', symbol: 'BTC/USDC', amount: 25, state: 'unknown' });
  s.view.render();
  const box = s.card.find('real-pause');
  assert.equal(s.text('real-pause-line'), 'Some orders need a look.');
  assert.equal(box.find('real-unsure-row').textContent, 'Buy BTC for $25.00: not sure what happenedClear');
  box.find('real-check-again').fire('click');
  assert.equal(s.ex.resumed, 1);
  const clear = () => box.find((el) => el.getAttribute('data-clear') === 'o1').fire('click');
  const settle = () => new Promise((r) => setImmediate(r));
  s.answer = false;
  clear();
  await settle();
  assert.deepEqual(s.ex.dropped, []);
  assert.deepEqual(s.calls.asks[0], [TEXTS.clearTitle, TEXTS.clearText, 'Clear it']);
  s.answer = true;
  s.realBot.orders.delete('o1');
  clear();
  await settle();
  assert.deepEqual(s.ex.dropped, [], 'an order answered meanwhile is not dropped');
  s.realBot.orders.set('o1', { id: 'o1', side: 'Buy', symbol: 'BTC/USDC', amount: 25, state: 'unknown' });
  clear();
  await settle();
  assert.deepEqual(s.ex.dropped, ['o1']);
  s.app.otherTab = true;
  clear();
  await settle();
  assert.equal(s.calls.asks.length, 3, 'nothing asked once another tab took over');
});

test('back to practice and stop buying', async () => {
  const s = setup();
  await onWith(s);
  s.realBot.orders.set('o1', { id: 'o1', side: 'Buy', symbol: 'BTC/USDC', amount: 25, state: 'placed' });
  s.card.find('real-back').fire('click');
  assert.deepEqual(s.calls.toasts, [['Sell or stop tracking your open real trades first.', 6000]]);
  assert.deepEqual(s.calls.chosen, []);
  s.realBot.orders.clear();
  s.card.find('real-back').fire('click');
  assert.deepEqual(s.calls.chosen, ['live']);
  s.realBot.running = true;
  s.stop.fire('click');
  assert.equal(s.calls.stops, 1);
  assert.deepEqual(s.calls.toasts.at(-1), [TEXTS.stoppedToast, 6000]);
});

test('the log shows the newest six entries with their time', async () => {
  const s = setup();
  await onWith(s);
  const t = new Date(2025, 0, 2, 14, 0, 0).getTime();
  s.ex.entries = Array.from({ length: 8 }, (_, i) => ({ t: t + (8 - i) * 1000, kind: i === 0 ? 'good' : 'info', text: `entry ${8 - i}` }));
  s.view.render();
  const rows = s.card.find('real-log-list').children;
  assert.deepEqual(rows.map((r) => r.textContent), ['14:00:08 entry 8', '14:00:07 entry 7', '14:00:06 entry 6', '14:00:05 entry 5', '14:00:04 entry 4', '14:00:03 entry 3']);
  assert.equal(rows[0].className, 'real-log-row good');
});

test('orders the host forwarded that no record knows: named on the banner, then taken up to be looked up when real money goes on', async () => {
  const entry = (link, side = 'Buy', qty = '24.97') => ({ orderLinkId: link, symbol: 'BTCUSDC', side, qty, at: 1700000000000 });
  // zbold went missing before zbdone, which the record knows: not a write the browser lost, so left alone.
  const s = setup({ journal: [entry('zbopen'), entry('zbold'), entry('zbwaiting'), entry('zbsold', 'Sell', '0.0004'), entry('zbdone'),
    entry('zblost'), entry('zblost'), entry('zbsale', 'Sell', '0.5')] });
  const account = s.app.books.real.account;
  account.positions['ETH/USDC'] = { symbol: 'ETH/USDC', links: ['zbopen'] };
  account.trades = [{ symbol: 'BTC/USDC', links: ['zbbought', 'zbsold'] }];
  account.settledLinks = ['zbdone'];
  s.app.books.real.orders = [{ id: 'zbwaiting', linkId: 'zbwaiting' }];
  s.app.realNotice = 'The saved record could not be read.';
  await s.view.compareJournal();
  assert.deepEqual(s.app.realLost.map((e) => e.orderLinkId), ['zblost', 'zbsale']);
  assert.equal(s.app.realNotice, `The saved record could not be read. ${rm.lostNotice(2)}`);
  assert.equal(rm.lostNotice(1), 'Zelk Bot found 1 order it sent to Bybit EU and then lost track of. Switch real money on in Settings, and it looks it up and books what went through.');

  s.realBot.account = account;
  // Entering the real mode hands the saved orders back to the bot.
  s.realBot.orders.set('zbwaiting', { id: 'zbwaiting', linkId: 'zbwaiting', side: 'Buy', state: 'sending' });
  await s.checked();
  s.word('REAL');
  const on = s.view.switchRealOn();
  await s.reply(INFO);
  assert.equal(await on, true);
  const taken = [...s.realBot.orders.values()];
  assert.deepEqual(taken.slice(1).map((o) => [o.id, o.side, o.symbol, o.state, o.amount ?? o.qty, o.recovered]),
    [['zblost', 'Buy', 'BTC/USDC', 'unknown', 24.97, true], ['zbsale', 'Sell', 'BTC/USDC', 'unknown', 0.5, true]]);
  assert.equal(s.app.realNotice, 'The saved record could not be read.');
  assert.deepEqual(s.app.realLost, []);
  // Told in one line as the look-up starts; the executor takes them up at the feed's first pairs.
  const line = rm.lostLine(taken.slice(1));
  assert.deepEqual(s.calls.toasts, [[`${TEXTS.onToast} ${line}`, 12000]]);
  assert.deepEqual(s.calls.notes, [TEXTS.onMessage, `🔴 REAL MONEY: ${line}`]);
  assert.equal(s.ex.resumed, 0);
  await s.view.compareJournal();
  assert.equal(s.realBot.orders.size, 3, 'a second comparison finds them known');

  // Without the host there is no journal to read.
  const plain = setup({ viaHelper: false, journal: [entry('zblost')] });
  await plain.view.compareJournal();
  assert.equal(plain.app.realLost, undefined);
});

test('the lost-order line names each order', () => {
  const one = rm.lostOrder({ orderLinkId: 'zb1', symbol: 'SOLUSDC', side: 'Buy', qty: '12.5', at: 1 });
  const two = rm.lostOrder({ orderLinkId: 'zb2r', symbol: 'SOLUSDC', side: 'Sell', qty: '0.25', at: 2 });
  assert.equal(rm.lostLine([one]), 'Zelk Bot found an order it had lost track of: Buy SOL for $12.50. It is looking it up on Bybit EU.');
  assert.equal(rm.lostLine([one, two]), 'Zelk Bot found 2 orders it had lost track of: Buy SOL for $12.50, Sell SOL. It is looking them up on Bybit EU.');
});
