import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeEl, fakeDocument } from './fake-dom.js';

globalThis.document = fakeDocument();
const { swapStatus, swapAmount, swapFacts, mountSwapCard, STAGES, REASONS } = await import('../../src/app/wallet-swap-card.js');
const { createKeyHolder } = await import('../../src/app/wallet-key.js');
const { readUnlock, walletReady, walletUnlocked, UNLOCK_KEY, SOLANA_MAIN } = await import('../../src/app/wallet-unlock.js');
const { JUPITER_KEY } = await import('../../src/secrets.js');

const ADDRESS = 'Wa11et1111111111111111111111111111111111111';
const SOLANA = Object.freeze({
  ready: true, status: 'connected', namespace: 'solana', address: ADDRESS, chainId: SOLANA_MAIN, network: 'Solana',
  balance: { text: '0.5', symbol: 'SOL', amount: 0.5 }, balanceState: 'ok', usdc: { text: '12.34', symbol: 'USDC', amount: 12.34 }, usdcState: 'ok',
});

export function memoryStorage({ failWrites = false } = {}) {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { if (failWrites) throw new Error('QuotaExceededError'); m.set(k, String(v)); },
    removeItem: (k) => { m.delete(k); },
    map: m,
  };
}

test('why the swap buttons are off, first that applies', () => {
  const clear = { busy: false, stage: null, solPrice: 150, amount: '5', word: 'REAL' };
  // columns: change from all clear, reason (null: both buttons on)
  const cases = [
    [{}, null],
    [{ word: 'real ' }, null],
    [{ word: 'REALLY' }, REASONS.word],
    [{ word: '' }, REASONS.word],
    [{ amount: '10' }, null],
    [{ amount: '1' }, null],
    [{ amount: '10.005', word: '' }, REASONS.amount],
    [{ amount: '0.99' }, REASONS.amount],
    [{ amount: '' }, REASONS.amount],
    [{ amount: 'abc' }, REASONS.amount],
    [{ solPrice: null, amount: '' }, REASONS.noPrice],
    [{ solPrice: 0 }, REASONS.noPrice],
    [{ busy: true, stage: 'quote', solPrice: null }, STAGES.quote],
    [{ busy: true, stage: 'approve' }, STAGES.approve],
    [{ busy: true, stage: 'send' }, STAGES.send],
    [{ busy: true, stage: 'odd' }, REASONS.working],
  ];
  for (const [change, want] of cases) assert.equal(swapStatus({ ...clear, ...change }), want, JSON.stringify(change));
  assert.equal(swapAmount(' 7.5 '), 7.5);
});

test('the facts: USDC read, unreadable or loading; the SOL price with its source', () => {
  assert.deepEqual(swapFacts(SOLANA, { price: 1234.5 }, 'Kraken'), { usdc: '12.34 USDC', price: '$1,234.50 (Kraken)' });
  assert.deepEqual(swapFacts({ ...SOLANA, usdc: null, usdcState: 'error' }, null, 'Kraken'), { usdc: 'Not available', price: 'Waiting for a live price…' });
  assert.equal(swapFacts({ ...SOLANA, usdc: null, usdcState: null }, null, 'Kraken').usdc, 'Loading…');
});

test('ready and unlocked belong to one address on the Solana main network', () => {
  const kit = { swap() {}, botSwap() {} };
  const rec = { address: ADDRESS, signature: 's', at: 1 };
  assert.equal(walletUnlocked(rec, SOLANA, kit), true);
  // columns: state, kit, unlock record, ready, unlocked
  const cases = [
    [{ ...SOLANA, address: 'Other111' }, kit, rec, true, false],
    [{ ...SOLANA, chainId: 'EtWTRABZaYq6iMfeYKouRu166VU2xqa1' }, kit, rec, false, false],
    [{ ...SOLANA, namespace: 'eip155' }, kit, rec, false, false],
    [{ ...SOLANA, status: 'connecting' }, kit, rec, false, false],
    [SOLANA, { swap() {} }, rec, false, false],
    [SOLANA, kit, null, true, false],
  ];
  for (const [state, k, r, ready, unlocked] of cases) {
    assert.equal(walletReady(state, k), ready, JSON.stringify(state));
    assert.equal(walletUnlocked(r, state, k), unlocked, JSON.stringify(state));
  }
  // Only a text address and a numeric time count.
  const storage = memoryStorage();
  for (const [text, want] of [
    [JSON.stringify(rec), rec], [JSON.stringify({ address: ADDRESS, at: 5 }), { address: ADDRESS, signature: '', at: 5 }],
    [JSON.stringify({ address: 7, at: 5 }), null], [JSON.stringify({ address: ADDRESS, at: '5' }), null], ['{nope', null], [null, null],
  ]) {
    if (text === null) storage.removeItem(UNLOCK_KEY); else storage.setItem(UNLOCK_KEY, text);
    assert.deepEqual(readUnlock(() => storage), want, String(text));
  }
});

/** A card over a fake wallet whose swap resolves when the test says so. */
function swapFixture({ state = SOLANA, storage = memoryStorage(), answer } = {}) {
  const calls = [];
  let finish;
  const kit = {
    swap: (req) => { calls.push(req); return answer ? answer(req) : new Promise((r) => { finish = r; }); },
    botSwap() {},
  };
  const toasts = [];
  let swapped = 0;
  const secrets = { get: async () => 'stored-key', set: async () => true, remove: async () => true };
  const card = new FakeEl('section');
  const ui = mountSwapCard({
    card: /** @type {any} */ (card), kit: () => kit, state: () => state, solPrice: () => ({ price: 150, symbol: 'SOL/USD' }),
    venue: () => 'Kraken', keys: createKeyHolder(secrets), storage: () => storage, hasCode: () => true,
    toast: (t) => toasts.push(t), copy: async () => false, swapped: () => { swapped += 1; }, now: () => 4242,
  });
  return { card, ui, calls, finish: (r) => finish(r), toasts, storage, swapped: () => swapped, setState: (s) => { state = s; } };
}

const text = (card, cls) => card.find(cls)?.textContent ?? null;

test('a swap that worked unlocks its address, empties the word box and shows the good result', async () => {
  const f = swapFixture();
  await Promise.resolve();
  f.ui.wordBox.value = 'real';
  f.ui.amountBox.value = '10';
  f.ui.render();
  assert.equal(f.card.find('swap-buy').disabled, false);
  const done = f.ui.startSwap('buy');
  assert.equal(text(f.card, 'swap-status'), STAGES.quote);
  assert.equal(f.card.find('swap-buy').disabled, true);
  f.calls[0].onStage('approve');
  assert.equal(text(f.card, 'swap-status'), STAGES.approve);
  assert.deepEqual({ ...f.calls[0], onStage: undefined }, { side: 'buy', usd: 10, refPrice: 150, apiKey: 'stored-key', onStage: undefined });
  // A second press while one runs asks for nothing.
  assert.equal(await f.ui.startSwap('sell'), null);
  f.finish({ ok: true, message: 'Swapped $10.00 of USDC for 0.0666 SOL.', signature: 'Sig1', address: ADDRESS });
  await done;
  assert.deepEqual(JSON.parse(f.storage.getItem(UNLOCK_KEY)), { address: ADDRESS, signature: 'Sig1', at: 4242 });
  assert.equal(f.ui.wordBox.value, '');
  assert.equal(text(f.card, 'swap-status'), REASONS.word);
  assert.equal(text(f.card, 'swap-result'), 'Swapped $10.00 of USDC for 0.0666 SOL. Your balances update in a moment.');
  assert.equal(f.card.find('swap-copy').hidden, false);
  f.card.find('swap-copy').fire('click');
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(f.toasts, ['Press and hold the signature in the message to copy it.']);
  assert.equal(f.swapped(), 1);
});

test('failures: unsure when unknown, an exception counts as unsure, and a refused write leaves it locked', async () => {
  // columns: the swap's answer, error line, unsure, copy shown
  const cases = [
    [() => ({ ok: false, code: 'rejected', message: 'You did not approve it.', unknown: false, signature: null }), 'You did not approve it.', false, false],
    [() => ({ ok: false, code: 'locked', message: 'Zelk Bot is not sure whether the last swap went through (its signature is S). Check your wallet first. New swaps wait about 3 more minutes.', unknown: true, signature: 'S' }),
      'Zelk Bot is not sure whether the last swap went through (its signature is S). Check your wallet first. New swaps wait about 3 more minutes.', true, true],
    [() => { throw new Error('boom'); }, 'Something unexpected stopped the swap. Check your wallet before you try again.', true, false],
    [() => undefined, 'Something unexpected stopped the swap. Check your wallet before you try again.', true, false],
  ];
  for (const [answer, bad, unsure, copy] of cases) {
    const f = swapFixture({ answer });
    await f.ui.startSwap('sell');
    assert.equal(text(f.card, 'swap-error'), bad);
    assert.equal(f.card.find('swap-error').classList.contains('unsure'), unsure);
    assert.equal(f.card.find('swap-copy').hidden, !copy);
    assert.equal(f.card.find('swap-result').hidden, true);
    assert.equal(f.storage.getItem(UNLOCK_KEY), null);
  }
  const full = swapFixture({ storage: memoryStorage({ failWrites: true }), answer: () => ({ ok: true, message: 'Done.', signature: 'S', address: ADDRESS }) });
  await full.ui.startSwap('buy');
  assert.equal(readUnlock(() => full.storage), null);
  assert.equal(text(full.card, 'swap-result'), 'Done. Your balances update in a moment.');
});

test('the card shows only for a connected Solana wallet, and forgets its result when hidden', async () => {
  const f = swapFixture({ answer: () => ({ ok: false, message: 'No.', unknown: false, signature: null }) });
  await f.ui.startSwap('buy');
  assert.equal(f.card.hidden, false);
  f.setState({ ...SOLANA, namespace: 'eip155', address: '0xabc' });
  f.ui.render();
  assert.equal(f.card.hidden, true);
  f.setState(SOLANA);
  f.ui.render();
  assert.equal(f.card.find('swap-error').hidden, true);
});

test('the Jupiter key: trimmed into the store, removed when emptied, kept for the page when the store fails', async () => {
  const writes = [];
  let working = true;
  const secrets = {
    get: async () => null,
    set: async (name, value) => { writes.push(['set', name, value]); return working; },
    remove: async (name) => { writes.push(['remove', name]); return working; },
  };
  const keys = createKeyHolder(secrets);
  assert.equal(await keys.change('  jup-key-1 \n'), true);
  assert.equal(keys.text(), 'jup-key-1');
  assert.equal(await keys.change('   '), true);
  assert.equal(keys.text(), '');
  working = false;
  assert.equal(await keys.change('jup-key-2'), false);
  assert.equal(keys.text(), 'jup-key-2');
  assert.equal(keys.kept(), false);
  assert.deepEqual(writes, [['set', JUPITER_KEY, 'jup-key-1'], ['remove', JUPITER_KEY], ['set', JUPITER_KEY, 'jup-key-2']]);
  // A key read late from the store never covers one typed meanwhile.
  let give;
  const slow = createKeyHolder({ get: () => new Promise((r) => { give = r; }), set: async () => true, remove: async () => true });
  const loading = slow.load();
  await slow.change('typed');
  give('old');
  assert.equal(await loading, 'typed');
});
