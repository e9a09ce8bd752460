// The texts sent to Telegram, the card's texts and linking steps, the saved link without its token,
// and the sealing of secrets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeEl, fakeDocument } from './fake-dom.js';

// Just enough of a DOM for the card: elements with children, text, a few properties and events.
globalThis.document = fakeDocument();

const { buyMessage, saleMessage, firstMessage, testMessage, statusLine, homeRowTexts, startLink, mountTelegramCard, TEXTS } = await import('../../src/app/telegram-card.js');
const { readPage, buildRecord, legacyToken } = await import('../../src/app/state.js');
const { seal, unseal, newKey, createSecretStore, TELEGRAM_TOKEN } = await import('../../src/secrets.js');

const TOKEN = '123456789:AAF' + 'x'.repeat(32);
const levels = { stopPrice: 95, takePrice: 110, trailPct: 1.5 };
const none = { stopPrice: null, takePrice: null, trailPct: null };
const position = (extra) => ({ symbol: 'SOL/USD', spend: 50, entryPrice: 142.5, ...levels, ...extra });

test('buy messages: four lines for each kind of money, venue, sell levels and reason', () => {
  // columns: event, options, expected text
  const cases = [
    [{ position: position(), alert: { kind: 'dip', pct: -3.456, turnPct: 0.8, windowMin: 5 } }, { real: false, venue: 'Kraken' },
      '🟢 PRACTICE BUY: SOL\n$50.00 at $142.50 (Kraken prices)\nStop loss $95.0000 · Take profit $110.00 · Trailing stop 1.5%\nBought low: it dropped 3.46%, then climbed 0.80% from the bottom.'],
    [{ position: position(none), alert: { kind: 'dip', pct: -2, turnPct: 0.004, windowMin: 5 } }, { real: true, venue: 'Bybit EU' },
      '🔴 REAL BUY: SOL\n$50.00 at $142.50 (Bybit EU prices)\nNo automatic sell\nBought low: it dropped 2.00%.'],
    [{ position: position({ takePrice: null, trailPct: null }), alert: { kind: 'jump', pct: 4.2, windowMin: 10 } }, { real: false, venue: 'Bybit EU' },
      '🟢 PRACTICE BUY: SOL\n$50.00 at $142.50 (Bybit EU prices)\nStop loss $95.0000\nIt rose 4.20% within 10 min.'],
    [{ position: position({ stopPrice: null }), alert: { kind: 'jump', pct: 2.5 } }, { real: true, venue: 'Kraken', settingsWindowMin: 15 },
      '🔴 REAL BUY: SOL\n$50.00 at $142.50 (Kraken prices)\nTake profit $110.00 · Trailing stop 1.5%\nIt rose 2.50% within 15 min.'],
    [{ position: position({ manual: true }), alert: { kind: 'jump', pct: 9, windowMin: 5 } }, { real: false, venue: 'Kraken' },
      '🟢 PRACTICE BUY: SOL\n$50.00 at $142.50 (Kraken prices)\nStop loss $95.0000 · Take profit $110.00 · Trailing stop 1.5%\nYou pressed Buy.'],
    [{ position: position() }, { real: true, venue: 'Bybit EU' },
      '🔴 REAL BUY: SOL\n$50.00 at $142.50 (Bybit EU prices)\nStop loss $95.0000 · Take profit $110.00 · Trailing stop 1.5%\nYou pressed Buy.'],
  ];
  for (const [ev, options, text] of cases) assert.equal(buyMessage(ev, options), text);
});

test('sale messages: emoji by profit, each reason in words, the account line by money', () => {
  const trade = (reason, pnl, pnlPct) => ({ trade: { symbol: 'BTC/USDC', reason, pnl, pnlPct } });
  // columns: reason, profit, profit %, real, expected first line, expected second line
  const cases = [
    ['take_profit', 12.345, 2.46, false, '💰 PRACTICE SELL: BTC (take profit)', 'Result +$12.35 (+2.46%) after fees'],
    ['stop_loss', -4.2, -0.84, true, '🔻 REAL SELL: BTC (stop loss)', 'Result -$4.20 (-0.84%) after fees'],
    ['trailing_stop', 0, 0, false, '🔻 PRACTICE SELL: BTC (trailing stop)', 'Result $0.00 (0.00%) after fees'],
    ['manual', 1, 0.2, true, '💰 REAL SELL: BTC (sold by you)', 'Result +$1.00 (+0.20%) after fees'],
    ['time_limit', -0.001, -0.0002, false, '🔻 PRACTICE SELL: BTC (time limit)', 'Result $0.00 (0.00%) after fees'],
    ['removed', 0, 0, true, '🔻 REAL SELL: BTC (stopped tracking)', 'Result $0.00 (0.00%) after fees'],
  ];
  for (const [reason, pnl, p, real, first, second] of cases) {
    const [l1, l2, l3] = saleMessage(trade(reason, pnl, p), { real, venue: 'Bybit EU', worth: 1012.5 }).split('\n');
    assert.deepEqual([l1, l2], [first, second], reason);
    assert.equal(l3, real ? 'Bot budget now $1,012.50' : 'Bybit EU practice account now $1,012.50');
  }
});

test('first message, test, status line and Home row speak of the money that is on', () => {
  const link = { chatId: 7, botName: 'zelk_bot' };
  assert.equal(firstMessage(true), '✅ Zelk Bot is linked. I’ll message you when it buys or sells with real money. Keep the app page open.');
  assert.equal(firstMessage(false), '✅ Zelk Bot is linked. I’ll message you when it buys or sells with practice money. Keep the app page open.');
  assert.equal(testMessage(true), '👋 Test from Zelk Bot. Real buys and sells will show up here.');
  assert.equal(testMessage(false), '👋 Test from Zelk Bot. Practice buys and sells will show up here.');
  assert.equal(statusLine(link, true, 'A first message was sent.'),
    'Linked to @zelk_bot. It messages you about each real buy and sell while this window is open. Demo trades aren’t sent. A first message was sent.');
  assert.equal(statusLine(link, false), 'Linked to @zelk_bot. It messages you about each practice buy and sell while this window is open. Demo trades aren’t sent.');
  assert.equal(statusLine(null, true), 'Get a message on Telegram when it buys or sells.');
  assert.deepEqual(homeRowTexts(link), { title: 'Telegram messages', text: 'Messages come from @zelk_bot', chip: 'Connected' });
  assert.deepEqual(homeRowTexts(null), { title: 'Telegram messages', text: 'Get a message when it buys or sells', chip: 'Off' });
  assert.deepEqual(startLink('zelk_bot', '123456'), { href: 'https://t.me/zelk_bot?start=123456', text: 't.me/zelk_bot' });
});

test('the saved link keeps only the chat and the bot name; an old record’s token is handed over once', () => {
  const clean = () => [];
  const old = { telegram: { token: TOKEN, chatId: 42, botName: 'zelk_bot' } };
  const page = readPage(old, { cleanSamples: clean });
  // Read back, the old token waits beside the link until the protected store has it, so the first save keeps it.
  assert.deepEqual(page.telegram, { chatId: 42, botName: 'zelk_bot', unmoved: TOKEN });
  assert.deepEqual(buildRecord(page, { now: 1, wasRunning: false }).telegram, old.telegram);
  assert.equal(legacyToken(old), TOKEN);
  const moved = { chatId: 42, botName: 'zelk_bot' };
  const text = JSON.stringify(buildRecord({ ...page, telegram: { ...moved, token: TOKEN } }, { now: 1, wasRunning: false }));
  assert.ok(!text.includes(TOKEN));
  assert.deepEqual(JSON.parse(text).telegram, { chatId: 42, botName: 'zelk_bot' });
  // Until the protected store has taken an old token, the record keeps it: a failed move loses no link.
  const unmoved = buildRecord({ ...page, telegram: { ...moved, unmoved: TOKEN } }, { now: 1, wasRunning: false });
  assert.deepEqual(unmoved.telegram, { chatId: 42, botName: 'zelk_bot', token: TOKEN });
  // columns: saved member, link read back, token to move
  const cases = [
    [{ chatId: 42, botName: 'zelk_bot' }, { chatId: 42, botName: 'zelk_bot' }, null],
    [{ token: 'not a token', chatId: 42, botName: 'zelk_bot' }, null, null],
    [{ token: TOKEN, chatId: 2 ** 60, botName: 'zelk_bot' }, null, null],
    [{ token: TOKEN, chatId: '42', botName: 'zelk_bot' }, null, null],
  ];
  for (const [member, link, token] of cases) {
    assert.deepEqual(readPage({ telegram: member }, { cleanSamples: clean }).telegram, link, JSON.stringify(member));
    assert.equal(legacyToken({ telegram: member }), token);
  }
});

test('sealed secrets open only unchanged, under their own name and key', async () => {
  const crypto = globalThis.crypto;
  const key = await newKey(crypto);
  assert.equal(key.extractable, false);
  const sealed = await seal(crypto, key, TELEGRAM_TOKEN, TOKEN);
  assert.ok(!Buffer.from(sealed.data).toString('latin1').includes(TOKEN));
  assert.equal(await unseal(crypto, key, TELEGRAM_TOKEN, sealed), TOKEN);
  const tampered = new Uint8Array(sealed.data.slice(0));
  tampered[3] ^= 1;
  await assert.rejects(unseal(crypto, key, TELEGRAM_TOKEN, { iv: sealed.iv, data: tampered.buffer }));
  await assert.rejects(unseal(crypto, key, 'radazav.jupiter', sealed));
  await assert.rejects(unseal(crypto, await newKey(crypto), TELEGRAM_TOKEN, sealed));
  // A browser without a protected store: nothing is kept, nothing throws.
  const missing = createSecretStore({ indexedDB: null, crypto });
  assert.equal(await missing.set(TELEGRAM_TOKEN, TOKEN), false);
  assert.equal(await missing.get(TELEGRAM_TOKEN), null);
  assert.equal(await missing.remove(TELEGRAM_TOKEN), false);
});

/** A card over a fake client whose answers the test gives one call at a time, and an in-memory store. */
function setup({ telegram = null, stored = null, legacy = null, works = true, gate = null, hosted = false } = {}) {
  const calls = [];
  const client = {};
  for (const name of ['botName', 'findChat', 'send']) {
    client[name] = (...args) => new Promise((resolve, reject) => calls.push({ name, args, resolve, reject }));
  }
  const kept = new Map(stored ? [[TELEGRAM_TOKEN, stored]] : []);
  const secrets = {
    get: async (n) => kept.get(n) ?? null,
    set: async (n, t) => { await gate; if (works) kept.set(n, t); return works; },
    remove: async (n) => kept.delete(n),
  };
  const state = { saves: 0, cleared: 0, otherTab: false, real: false };
  const page = { telegram };
  const card = new FakeEl('section');
  const view = mountTelegramCard({
    card: /** @type {any} */ (card), client, secrets, page, legacyToken: legacy, hosted,
    notifier: { clear: () => { state.cleared += 1; } },
    save: () => { state.saves += 1; },
    newCode: () => '123456',
    real: () => state.real,
    otherTab: () => state.otherTab,
    now: () => new Date(2025, 0, 2, 14, 3, 5).getTime(),
  });
  const settle = () => new Promise((r) => setImmediate(r));
  return {
    view, card, page, kept, calls, state, settle,
    async answer(result) {
      const call = calls.shift();
      if (result instanceof Error) call.reject(result); else call.resolve(result);
      await settle();
      return call;
    },
    text: (cls) => card.find(cls).textContent,
    shown: (cls) => !card.find(cls).hidden,
  };
}

test('linking: Continue, I pressed Start, the first message, then the link is kept and saved', async () => {
  const s = setup();
  assert.equal(s.text('chip'), 'Off');
  assert.ok(s.shown('tg-form') && !s.shown('tg-start') && !s.shown('tg-actions'));
  s.card.find('tg-token').value = `  ${TOKEN} `;
  s.card.find('tg-form').fire('submit');
  s.card.find('tg-form').fire('submit');
  assert.equal(s.calls.length, 1, 'a second press while the first step runs is ignored');
  assert.ok(s.card.find('tg-continue').disabled);
  assert.deepEqual((await s.answer('zelk_bot')).args, [TOKEN]);
  assert.ok(s.shown('tg-start'));
  assert.equal(s.card.find('tg-link').href, 'https://t.me/zelk_bot?start=123456');
  assert.equal(s.text('tg-link'), 't.me/zelk_bot');
  assert.equal(s.text('tg-code'), '123456');

  s.state.real = true;
  s.card.find('tg-pressed').fire('click');
  assert.deepEqual((await s.answer(null)).args, [TOKEN, '123456']);
  assert.equal(s.text('card-error'), TEXTS.nothingYet);
  assert.equal(s.page.telegram, null);

  s.card.find('tg-pressed').fire('click');
  await s.answer(777);
  const first = s.calls[0];
  assert.deepEqual(first.args, [TOKEN, 777, firstMessage(true)]);
  assert.equal(s.page.telegram, null, 'nothing is kept before the first message went');
  await s.answer({ message_id: 1 });
  assert.deepEqual(s.page.telegram, { chatId: 777, botName: 'zelk_bot' });
  assert.equal(s.kept.get(TELEGRAM_TOKEN), TOKEN);
  assert.equal(s.state.saves, 1);
  assert.equal(s.card.find('tg-token').value, '');
  assert.equal(s.text('chip'), 'On');
  assert.ok(s.text('tg-status').endsWith('Demo trades aren’t sent. A first message was sent.'));
  assert.ok(!s.shown('tg-form') && !s.shown('tg-start') && s.shown('tg-actions'));
  assert.ok(!JSON.stringify(s.card.textContent).includes(TOKEN));

  s.card.find('tg-test').fire('click');
  await s.settle();
  assert.deepEqual((await s.answer({})).args, [TOKEN, 777, testMessage(true)]);
  assert.ok(s.text('tg-status').endsWith('Test sent at 14:03:05.'));

  s.view.noteResult({ code: 403, message: 'Your bot can’t message you.' });
  assert.ok(s.text('tg-status').endsWith('The last message wasn’t sent. Your bot can’t message you.'));
  s.view.noteResult(null);
  assert.ok(s.text('tg-status').endsWith('Last message sent at 14:03:05.'));

  s.state.otherTab = true;
  s.card.find('tg-disconnect').fire('click');
  assert.ok(s.page.telegram, 'another tab took over: the step is ignored');
  s.state.otherTab = false;
  s.card.find('tg-disconnect').fire('click');
  await s.settle();
  assert.equal(s.page.telegram, null);
  assert.equal(s.state.cleared, 1);
  assert.equal(s.kept.size, 0);
  assert.equal(s.state.saves, 2);
  assert.equal(s.text('tg-status'), TEXTS.notLinked);
});

test('failing steps: a refused token clears the step, a failed first message links nothing', async () => {
  const s = setup();
  s.card.find('tg-form').fire('submit');
  await s.answer(Object.assign(new Error('That isn’t a bot token.'), { code: 'bad_token' }));
  assert.equal(s.text('card-error'), 'That isn’t a bot token.');
  assert.ok(!s.shown('tg-start'));
  s.card.find('tg-token').value = TOKEN;
  s.card.find('tg-form').fire('submit');
  await s.answer('zelk_bot');
  assert.ok(!s.shown('card-error'), 'a new step clears the old error');
  s.card.find('tg-pressed').fire('click');
  await s.answer(777);
  await s.answer(Object.assign(new Error('Your bot can’t message you.'), { code: 403 }));
  assert.equal(s.page.telegram, null);
  assert.equal(s.kept.size, 0);
  assert.equal(s.state.saves, 0);
  assert.ok(s.shown('tg-start'), 'the owner can press again');
  s.state.otherTab = true;
  s.card.find('tg-pressed').fire('click');
  assert.equal(s.calls.length, 0);
});

test('after a reload: the token comes back from the store; an old record’s token moves there; a lost one is said', async () => {
  const link = { chatId: 5, botName: 'zelk_bot' };
  const back = setup({ telegram: { ...link }, stored: TOKEN });
  const sending = back.view.deliver('hello');
  await back.settle();
  assert.deepEqual(back.calls[0].args, [TOKEN, 5, 'hello']);
  assert.equal(back.text('chip'), 'On');

  const moved = setup({ telegram: { ...link }, legacy: TOKEN });
  await moved.view.ready;
  assert.equal(moved.kept.get(TELEGRAM_TOKEN), TOKEN);
  assert.deepEqual(moved.page.telegram, link, 'the record may drop the token once the store has it');
  assert.ok(moved.state.saves > 0);
  moved.view.deliver('hi');
  await moved.settle();
  assert.deepEqual(moved.calls[0].args, [TOKEN, 5, 'hi']);

  const failedMove = setup({ telegram: { ...link }, legacy: TOKEN, works: false });
  await failedMove.view.ready;
  assert.equal(failedMove.page.telegram.unmoved, TOKEN, 'a store that failed leaves the old record as it was');
  assert.equal(failedMove.text('card-error'), '');

  // A link is kept only with a token of the bot-token form: without one nothing could leave, yet the card said On.
  for (const stored of [null, 'not a token']) {
    const lost = setup({ telegram: { ...link }, stored });
    await lost.view.ready;
    assert.equal(lost.page.telegram, null, String(stored));
    assert.equal(lost.state.saves, 1);
    assert.equal(lost.text('chip'), 'Off');
    assert.equal(lost.text('card-error'), TEXTS.noToken);
    await assert.rejects(lost.view.deliver('hi'), { code: 'no_link' });
    assert.equal(lost.calls.length, 0);
  }
  // Under the host the words name where the token is kept: this computer's protected store.
  const hostedLost = setup({ telegram: { ...link }, hosted: true });
  await hostedLost.view.ready;
  assert.equal(hostedLost.text('card-error'), TEXTS.noTokenByHost);
  assert.ok(hostedLost.card.findText(TEXTS.savedByHost));
  back.calls[0].resolve({});
  await sending;
});

test('a tab that gave way during I pressed Start sends nothing and keeps no token', async () => {
  // columns: the answer still out when another tab takes over
  for (const outstanding of ['findChat', 'send']) {
    const s = setup();
    s.card.find('tg-token').value = TOKEN;
    s.card.find('tg-form').fire('submit');
    await s.answer('zelk_bot');
    s.card.find('tg-pressed').fire('click');
    if (outstanding === 'send') await s.answer(777);
    s.state.otherTab = true;
    await s.answer(outstanding === 'send' ? { message_id: 1 } : 777);
    assert.equal(s.calls.length, 0, `${outstanding}: no first message from a tab that gave way`);
    assert.equal(s.page.telegram, null, outstanding);
    assert.equal(s.kept.size, 0, `${outstanding}: the protected store is the new tab's now`);
    assert.equal(s.state.saves, 0, outstanding);
  }
});

test('the link is kept only once the protected store has its token', async () => {
  let open;
  const s = setup({ gate: new Promise((r) => { open = r; }) });
  s.card.find('tg-token').value = TOKEN;
  s.card.find('tg-form').fire('submit');
  await s.answer('zelk_bot');
  s.card.find('tg-pressed').fire('click');
  await s.answer(777);
  await s.answer({ message_id: 1 });
  // A save from the page's beat now must not write a link whose token isn't kept yet.
  assert.equal(s.page.telegram, null);
  open();
  await s.settle();
  assert.deepEqual(s.page.telegram, { chatId: 777, botName: 'zelk_bot' });
  assert.equal(s.kept.get(TELEGRAM_TOKEN), TOKEN);
  assert.equal(s.state.saves, 1);
});
