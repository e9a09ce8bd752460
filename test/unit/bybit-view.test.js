import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeEl, fakeDocument } from './fake-dom.js';

// Just enough of a DOM for the card: elements with children, text, a few properties and events.
globalThis.document = fakeDocument();
const { mountBybitCard, homeRowTexts, TEXTS } = await import('../../src/app/bybit-account.js');
const { BybitError, KEY_MESSAGES } = await import('../../src/bybit.js');

const READING = {
  totalUsd: 1600.5,
  feePct: 0.1,
  coins: [
    { coin: 'USDC', amount: 1000, usd: 1000 },
    { coin: 'BTC', amount: 0.01, usd: 600.5 },
    { coin: 'PEPE', amount: 123456.123456789, usd: NaN },
  ],
};

/** A card on a fake client and a readAccount whose answers the test gives one at a time. */
function setup({ viaHelper = true } = {}) {
  const held = { key: null };
  const client = {
    useKey: (k) => { held.key = k; },
    forgetKey: () => { held.key = null; },
    hasKey: () => held.key !== null,
  };
  const looks = [];
  const page = { bybitFeePct: null };
  let saves = 0;
  const card = new FakeEl('section');
  const view = mountBybitCard({
    card: /** @type {any} */ (card), client, page, viaHelper,
    save: () => { saves += 1; },
    now: () => new Date(2025, 0, 2, 14, 3, 5).getTime(),
    readAccount: () => new Promise((resolve, reject) => looks.push({ resolve, reject })),
  });
  const settle = () => new Promise((r) => setImmediate(r));
  return {
    view, card, client, page, looks, held,
    get saves() { return saves; },
    type(key, secret) { card.find('bybit-key').value = key; card.find('bybit-secret').value = secret; },
    submit() { card.find('bybit-form').fire('submit'); },
    async answer(result) {
      const look = looks.shift();
      if (result instanceof Error) look.reject(result); else look.resolve(result);
      await settle();
    },
    text: (cls) => card.find(cls).textContent,
  };
}

test('the card’s fixed texts and the not-connected state', () => {
  const s = setup();
  assert.ok(s.card.findText('Bybit EU account'));
  assert.ok(s.card.findText(TEXTS.intro));
  assert.ok(s.card.findText('How to make a read-only key'));
  assert.ok(s.card.findText('Sign in at https://www.bybit.eu, open the profile menu, choose API, then Create New Key.'));
  assert.ok(s.card.findText('Bybit says a key with no IP restriction expires after 90 days.'));
  assert.ok(s.card.findText('The app never saves them, so reloading forgets them. Don’t send them to anyone, or paste them into a chat.'));
  assert.equal(s.text('chip'), 'Not connected');
  assert.equal(s.card.find('bybit-key').type, 'text');
  assert.equal(s.card.find('bybit-secret').type, 'text');
  assert.match(s.card.find('bybit-secret').className, /\bmasked\b/);
  assert.equal(s.card.find('bybit-reading').hidden, true);
  assert.equal(s.card.find('bybit-form').hidden, false);
});

test('Connect refuses anything that doesn’t look like a key, before touching the client', () => {
  const s = setup();
  for (const [key, secret] of [['', ''], ['abcdef', 'short'], ['abc def', 'secret123'], ['ключ123456', 'secret123']]) {
    s.type(key, secret);
    s.submit();
    assert.equal(s.text('card-error'), 'Paste both the API key and the secret.');
    assert.equal(s.client.hasKey(), false);
    assert.equal(s.looks.length, 0);
  }
});

test('a good look: busy while it runs, then balance, fee, coins, boxes emptied, fee adopted', async () => {
  const s = setup();
  s.type('  ROKEY0000001 ', ' secret-123456\n');
  s.submit();
  assert.equal(s.held.key, 'ROKEY0000001');
  assert.equal(s.card.find('bybit-form').find('primary').textContent, 'Checking…');
  assert.equal(s.view.busy(), true);
  s.view.look();
  s.submit();
  assert.equal(s.looks.length, 1, 'one look at a time');
  await s.answer(READING);
  assert.equal(s.text('chip'), 'Connected, read-only');
  assert.equal(s.text('bybit-total'), '$1,600.50');
  assert.equal(s.text('bybit-fee'), '0.1%');
  assert.equal(s.text('bybit-read-at'), 'Read at 14:03:05. Practice trades never change it. Real trades do.');
  assert.deepEqual(s.card.find('bybit-coins').children.map((r) => r.textContent), [
    'USDC 1,000 (about $1,000.00)', 'BTC 0.01 (about $600.50)', 'PEPE 123,456.12345679',
  ]);
  assert.equal(s.card.find('bybit-key').value, '');
  assert.equal(s.card.find('bybit-secret').value, '');
  assert.equal(s.page.bybitFeePct, 0.1);
  assert.equal(s.saves, 1);
  assert.deepEqual(s.view.homeRow(), { title: 'Bybit EU account', text: 'See your real balance, read-only', chip: 'Connected' });

  // A reading without total or fee says so, and keeps the earlier adopted fee.
  s.view.look();
  await s.answer({ totalUsd: null, feePct: null, coins: [] });
  assert.equal(s.text('bybit-total'), 'Not given');
  assert.equal(s.text('bybit-fee'), 'Not given');
  assert.equal(s.text('bybit-more'), 'No coins in this account.');
  assert.equal(s.page.bybitFeePct, 0.1);
});

test('more than eight coins: eight shown and the rest counted; the list is rebuilt only for a new reading', async () => {
  const s = setup();
  s.type('ROKEY0000001', 'secret-123456');
  s.submit();
  const coins = Array.from({ length: 11 }, (_, i) => ({ coin: `C${i}`, amount: 1, usd: 11 - i }));
  await s.answer({ totalUsd: 66, feePct: 0.1, coins });
  const list = s.card.find('bybit-coins');
  assert.equal(list.children.length, 8);
  assert.equal(s.text('bybit-more'), 'And 3 more.');
  const first = list.children[0];
  s.view.render();
  assert.equal(list.children[0], first);
});

// columns: what, error, had a good reading before, key kept, error shown
const failures = [
  ['a refused key at first', new BybitError(10003, 'Bybit EU doesn’t recognise this key.'), false, false, 'Bybit EU doesn’t recognise this key.'],
  ['a withdrawing key', new BybitError('unsafe_key', KEY_MESSAGES.readOnlyWithdraw), false, false, KEY_MESSAGES.readOnlyWithdraw],
  ['unreachable at first', new BybitError('unreachable', 'Couldn’t reach Bybit EU.'), false, false, 'Couldn’t reach Bybit EU.'],
  ['unreachable after a good reading', new BybitError('unreachable', 'Couldn’t reach Bybit EU.'), true, true, 'Couldn’t reach Bybit EU.'],
  ['too many requests after a good reading', new BybitError(10006, 'Too many requests. Wait a minute and try again.'), true, true, 'Too many requests. Wait a minute and try again.'],
  ['a refusal after a good reading', new BybitError(10004, 'The secret doesn’t match the key. Copy both again.'), true, false, 'The secret doesn’t match the key. Copy both again.'],
];

test('failed looks', async (t) => {
  for (const [what, error, before, kept, shown] of failures) {
    await t.test(what, async () => {
      const s = setup();
      s.type('ROKEY0000001', 'secret-123456');
      s.submit();
      if (before) {
        await s.answer(READING);
        s.card.find('bybit-reading').find('btn').fire('click');
      }
      await s.answer(error);
      assert.equal(s.text('card-error'), shown);
      assert.equal(s.card.find('card-error').hidden, false);
      assert.equal(s.client.hasKey(), kept);
      assert.equal(s.view.connected(), kept);
      assert.equal(s.text('chip'), kept ? 'Connected, read-only' : 'Not connected');
      if (kept) assert.equal(s.text('bybit-total'), '$1,600.50', 'the old reading stays');
      assert.equal(s.saves, before ? 2 : 1);
      assert.equal(s.view.busy(), false);
    });
  }
});

test('unreachable without the host opens the help fold; under the host it stays closed', async () => {
  for (const viaHelper of [false, true]) {
    const s = setup({ viaHelper });
    s.type('ROKEY0000001', 'secret-123456');
    s.submit();
    await s.answer(new BybitError('unreachable', 'Couldn’t reach Bybit EU.'));
    const help = s.card.find('bybit-help');
    assert.equal(help.open, !viaHelper);
    assert.equal(help.children[0].textContent, 'Bybit EU won’t connect?');
    assert.equal(help.children[1].textContent, viaHelper ? TEXTS.helpViaHelper : TEXTS.helpDirect);
  }
});

test('Disconnect during a look leaves the card not connected with no error, however the look ends', async () => {
  for (const outcome of [READING, new BybitError('unreachable', 'Couldn’t reach Bybit EU.')]) {
    const s = setup({ viaHelper: false });
    s.page.bybitFeePct = 0.2;
    s.type('ROKEY0000001', 'secret-123456');
    s.submit();
    s.view.disconnect();
    assert.equal(s.page.bybitFeePct, null);
    await s.answer(outcome);
    assert.equal(s.view.connected(), false);
    assert.equal(s.text('card-error'), '');
    assert.equal(s.card.find('card-error').hidden, true);
    assert.equal(s.card.find('bybit-help').open, false);
    assert.equal(s.page.bybitFeePct, null, 'the late reading’s fee is not adopted');
    assert.equal(s.text('chip'), 'Not connected');
  }
});

test('Disconnect forgets the key, the reading and the fee', async () => {
  const s = setup();
  s.type('ROKEY0000001', 'secret-123456');
  s.submit();
  await s.answer(READING);
  s.card.findText('Disconnect').fire('click');
  assert.equal(s.client.hasKey(), false);
  assert.equal(s.view.reading(), null);
  assert.equal(s.page.bybitFeePct, null);
  assert.equal(s.card.find('bybit-form').hidden, false);
  assert.equal(s.saves, 2);
  assert.deepEqual(homeRowTexts(false).chip, 'Not connected');
});

test('another tab took over: no look starts', () => {
  const held = { key: null };
  const card = new FakeEl('section');
  let looks = 0;
  const view = mountBybitCard({
    card: /** @type {any} */ (card),
    client: { useKey: (k) => { held.key = k; }, forgetKey: () => {}, hasKey: () => !!held.key },
    page: { bybitFeePct: null }, save: () => {}, otherTab: () => true,
    readAccount: async () => { looks += 1; return READING; },
  });
  card.find('bybit-key').value = 'ROKEY0000001';
  card.find('bybit-secret').value = 'secret-123456';
  view.connect();
  view.look();
  assert.equal(looks, 0);
  assert.equal(held.key, null);
});
