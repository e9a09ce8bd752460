import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Keypair, VersionedTransaction } from '@solana/web3.js';
import {
  COINS, SOL_MINT, USDC_MINT, SwapProblem, TIMEOUTS, base58, checkOrder, createSwapper, formatUnits, fromBase64,
  makePlan, memoryStore, toBase64,
} from '../../wallet/swap.js';
import { buildSwapTransaction, createJupiter } from '../fakes/jupiter.mjs';

const wallet = Keypair.fromSeed(new Uint8Array(32).fill(7));
const WALLET = wallet.publicKey.toBase58();

function problemOf(fn) {
  try { fn(); } catch (error) { assert.ok(error instanceof SwapProblem, String(error)); return error; }
  return null;
}

/** A clock the test moves: `advance` fires due timers, `jump` moves time as a throttled page would. */
function manualClock(start = 1_800_000_000_000) {
  let t = start;
  let nextId = 1;
  const timers = new Map();
  return {
    now: () => t,
    setTimeout: (fn, ms) => { timers.set(nextId, { at: t + ms, fn }); return nextId++; },
    clearTimeout: (id) => { timers.delete(id); },
    advance(ms) {
      t += ms;
      for (const [id, timer] of [...timers].sort((a, b) => a[1].at - b[1].at)) {
        if (timer.at <= t && timers.delete(id)) timer.fn();
      }
    },
    jump(ms) { t += ms; },
    pending: () => timers.size,
  };
}
const flush = () => new Promise((resolve) => setImmediate(resolve));

test('makePlan: amounts, limits and refusals', () => {
  const sol = COINS.SOL;
  // request, cap, then either the plan fields expected or [code, message]
  const cases = [
    [{ side: 'buy', usd: 10, refPrice: 100 }, 10, { cents: 1000, amountIn: 10000000n, inputMint: USDC_MINT, outputMint: SOL_MINT, expectedOut: 1e8, inLamports: 0n }],
    [{ side: 'buy', usd: 10.01, refPrice: 100 }, 10, ['input', 'The biggest swap is $10. Pick a smaller amount.']],
    [{ side: 'buy', usd: 0.99, refPrice: 100 }, 10, ['input', 'The smallest swap is $1.']],
    [{ side: 'buy', usd: 25, limitUsd: 25, coin: 'BONK', refPrice: 0.00002 }, 25, { cents: 2500, amountIn: 25000000n, outSymbol: 'BONK', expectedOut: 2500 * 1e3 / 0.00002 }],
    [{ side: 'buy', usd: 25, limitUsd: 25, refPrice: 100 }, 10, ['input', 'The biggest swap is $10. Pick a smaller amount.']],
    [{ side: 'buy', usd: 30, limitUsd: 50, refPrice: 100 }, 25, ['input', 'The biggest swap is $25. Pick a smaller amount.']],
    [{ side: 'sell', units: '1000000000', limitUsd: 25, refPrice: 100 }, 25, { cents: 10000, amountIn: 1000000000n, inLamports: 1000000000n, expectedOut: 1e8, inSymbol: 'SOL' }],
    [{ side: 'sell', units: '1000100000', limitUsd: 25, refPrice: 100 }, 25, ['input', 'This sale is worth more than $100, more than a trade of the bot can be.']],
    [{ side: 'sell', lamports: 40000, refPrice: 100 }, 10, ['input', 'This trade is worth less than a cent, too little to swap.']],
    [{ side: 'sell', lamports: 50000, refPrice: 100 }, 10, { cents: 1, amountIn: 50000n }],
    [{ side: 'sell', units: 'abc', refPrice: 100 }, 10, ['input', 'There is no SOL to sell in this trade.']],
    [{ side: 'sell', coin: 'JUP', units: '5000000', refPrice: 0.5 }, 10, { cents: 250, inLamports: 0n, inDecimals: 6 }],
    [{ side: 'sell', units: '5000000' }, 10, ['price', 'Zelk Bot has no live SOL price right now, so it will not swap. Wait a few seconds and try again.']],
    [{ side: 'buy', usd: 5, refPrice: NaN }, 10, ['price', 'Zelk Bot has no live SOL price right now, so it will not swap. Wait a few seconds and try again.']],
    [{ side: 'sell', usd: 5, refPrice: 100 }, 10, { amountIn: 50000000n, inLamports: 50000000n, expectedOut: 5000000 }],
    [{ side: 'sell', coin: 'BONK', usd: 1, refPrice: 1e6 }, 10, ['input', 'That amount is too small at this price.']],
    [{ side: 'hold', usd: 5, refPrice: 100 }, 10, ['input', 'Choose which way to swap.']],
    [{ side: 'buy', coin: 'DOGE', usd: 5, refPrice: 100 }, 10, ['input', 'Zelk Bot does not swap this coin.']],
    [{ side: 'buy', coin: 'toString', usd: 5, refPrice: 100 }, 10, ['input', 'Zelk Bot does not swap this coin.']],
    [{ side: 'buy', refPrice: 100 }, 10, ['input', 'Type an amount in dollars first.']],
  ];
  assert.equal(sol.decimals, 9);
  for (const [request, cap, want] of cases) {
    const label = JSON.stringify(request);
    if (Array.isArray(want)) {
      const p = problemOf(() => makePlan(request, cap));
      assert.deepEqual(p && [p.code, p.message], want, label);
    } else {
      const plan = makePlan(request, cap);
      for (const [key, value] of Object.entries(want)) assert.equal(plan[key], value, `${label} ${key}`);
    }
  }
});

test('checkOrder: each rule of the order', () => {
  const plan = makePlan({ side: 'sell', usd: 5, refPrice: 100 }, 10);
  const tx = buildSwapTransaction({ wallet: WALLET, inputMint: SOL_MINT, outputMint: USDC_MINT, amount: plan.amountIn, outAmount: 5000000 });
  const good = {
    inputMint: SOL_MINT, outputMint: USDC_MINT, inAmount: String(plan.amountIn), outAmount: '5000000', swapMode: 'ExactIn',
    transaction: toBase64(tx.serialize()), requestId: 'r1',
  };
  const quote = (text) => ['quote', text + ' Nothing was sent.'];
  // change to the good order, then the expected [code, message] or null when it passes
  const cases = [
    [{}, null],
    [{ slippageBps: undefined }, null],
    [{ slippageBps: 500 }, null],
    [{ slippageBps: 501 }, quote('Jupiter allows the price to move too much in this swap.')],
    [{ slippageBps: '50' }, quote('Jupiter allows the price to move too much in this swap.')],
    [{ outAmount: String(Math.round(5000000 * 1.0199)) }, null],
    [{ outAmount: String(Math.round(5000000 * 0.9801)) }, null],
    [{ outAmount: String(Math.round(5000000 * 1.0201)) }, ['price', 'The price from Jupiter is more than 2% away from the live price, so Zelk Bot stopped. Try again in a moment. Nothing was sent.']],
    [{ outAmount: '0' }, quote('Jupiter did not say how much you would get.')],
    [{ outAmount: '12.5' }, quote('Jupiter did not say how much you would get.')],
    [{ outAmount: 5000000 }, null],
    [{ transaction: '' }, quote('Jupiter did not give a transaction for this swap.')],
    [{ requestId: undefined }, quote('Jupiter did not give a transaction for this swap.')],
    [{ inAmount: '1' }, quote('Jupiter answered with a different swap than the one asked for.')],
    [{ outputMint: SOL_MINT }, quote('Jupiter answered with a different swap than the one asked for.')],
    [{ swapMode: 'ExactOut' }, quote('Jupiter answered with a different swap than the one asked for.')],
    [{ transaction: 'not base64!' }, quote('The transaction from Jupiter could not be read.')],
    [{ transaction: toBase64([1, 2, 3]) }, quote('The transaction from Jupiter could not be read.')],
    [{ errorCode: 3 }, quote('Jupiter could not make this swap.')],
    [{ error: 'Route not found' }, quote('Jupiter could not make this swap. Jupiter says: Route not found.')],
    [{ errorMessage: 'Insufficient  funds.' }, quote('Your wallet does not have enough SOL for this swap. Jupiter says: Insufficient funds.')],
  ];
  for (const [change, want] of cases) {
    const answer = { ...good, ...change };
    const p = problemOf(() => checkOrder(answer, plan));
    assert.deepEqual(p && [p.code, p.message], want, JSON.stringify(change));
  }
  const p = problemOf(() => checkOrder({ ...good, outAmount: '5100501' }, plan));
  assert.equal(p.quoted, '5100501');
  for (const answer of [null, 'text', [good]]) {
    assert.equal(problemOf(() => checkOrder(answer, plan)).message, 'Jupiter gave an answer Zelk Bot could not read. Nothing was sent.');
  }
  const { out, transaction } = checkOrder(good, plan);
  assert.equal(out, 5000000n);
  assert.ok(transaction instanceof VersionedTransaction);
});

test('formatUnits, base58 and base64', () => {
  // raw, decimals, digits kept, text
  const cases = [
    [1234567n, 6, 4, '1.2345'], [5000000n, 6, 4, '5'], [0n, 9, 6, '0'], [1n, 9, undefined, '0.000000001'],
    [1234567890123n, 6, 4, '1,234,567.8901'], ['999', 0, undefined, '999'], [123456789n, 9, 6, '0.123456'], [100000n, 5, 5, '1'],
  ];
  for (const [raw, decimals, keep, text] of cases) assert.equal(formatUnits(raw, decimals, keep), text, `${raw}`);
  // bytes, base58
  const b58 = [[[], ''], [[0], '1'], [[0, 0, 1], '112'], [[255], '5Q'], [new TextEncoder().encode('hello world'), 'StV1DL6CwTryKyV']];
  for (const [bytes, text] of b58) assert.equal(base58(bytes), text);
  assert.equal(base58(wallet.publicKey.toBytes()), WALLET);
  for (let n = 0; n < 40; n++) {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 97 + n) & 0xff);
    assert.deepEqual(fromBase64(toBase64(bytes)), bytes);
    assert.equal(toBase64(bytes), Buffer.from(bytes).toString('base64'));
  }
  for (const bad of ['abc', 'ab$=', '====', 'YQ==YQ==', 42]) assert.throws(() => fromBase64(bad), undefined, String(bad));
});

// ---- the swapper -----------------------------------------------------------------------------------------

function setup({ store = memoryStore(), prices, maxUsd = 25 } = {}) {
  const clock = manualClock();
  const jupiter = createJupiter({ prices });
  const swapper = createSwapper({ fetch: jupiter.fetch, now: clock.now, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, store, maxUsd });
  const signs = [];
  const sign = async (tx) => { signs.push(tx); tx.sign([wallet]); return tx; };
  const request = (more = {}) => ({ side: 'sell', coin: 'SOL', usd: 5, refPrice: 150, wallet: WALLET, sign, ...more });
  return { clock, jupiter, swapper, signs, sign, store, request };
}

test('a good swap: the order asked, the stages, one execute and the result', async () => {
  const s = setup();
  const stages = [];
  const r = await s.swapper.run(s.request({ apiKey: '  key-123.x_Y  ', onStage: (st) => { stages.push(st); throw new Error('ignored'); } }));
  assert.equal(r.ok, true, r.message);
  assert.deepEqual(stages, ['quote', 'approve', 'send']);
  assert.equal(s.jupiter.orders.length, 1);
  assert.equal(s.jupiter.orders[0].url,
    `/swap/v2/order?inputMint=${SOL_MINT}&outputMint=${USDC_MINT}&amount=33333333&taker=${WALLET}&excludeRouters=jupiterz`);
  assert.equal(s.jupiter.orders[0].headers['x-api-key'], 'key-123.x_Y');
  assert.equal(s.jupiter.executes.length, 1);
  assert.equal(s.jupiter.executes[0].headers['content-type'], 'application/json');
  assert.equal(s.jupiter.executes[0].body.requestId, 'req-1');
  assert.equal(r.signature, base58(s.signs[0].signatures[0]));
  assert.deepEqual({ ...r, signature: undefined }, {
    ok: true, signature: undefined, side: 'sell', coin: 'SOL', inText: '0.033333', outText: '4.9999', inSymbol: 'SOL', outSymbol: 'USDC',
    exact: true, inRaw: '33333333', outRaw: '4999999', inDecimals: 9, outDecimals: 6, message: 'Done. Swapped 0.033333 SOL for 4.9999 USDC.',
  });
  assert.equal(s.store.read(), null);
  assert.equal(s.swapper.busy(), false);
});

test('the key header goes only with a key that looks like one', async () => {
  // key given, header sent
  const cases = [['abcd1234', 'abcd1234'], ['short', undefined], ['has a space', undefined], ['x'.repeat(201), undefined], [undefined, undefined], [42, undefined]];
  for (const [key, header] of cases) {
    const s = setup();
    s.jupiter.set({ order: 'status-401' });
    const r = await s.swapper.run(s.request({ apiKey: key }));
    assert.equal(r.code, 'key');
    assert.equal(s.jupiter.orders[0].headers['x-api-key'], header, String(key));
  }
});

test('order faults stop before the wallet is asked', async () => {
  const nothing = ' Nothing was sent.';
  // fake's order mode, code, message (null: the code's message is checked elsewhere)
  const cases = [
    ['status-401', 'key', 'Jupiter wants an API key. Get a free key at https://portal.jup.ag, paste it in the Jupiter key box, and try again.' + nothing],
    ['status-429', 'busy', 'Jupiter says there are too many requests. Wait a minute and try again.' + nothing],
    ['status-500', 'network', 'Jupiter is not working right now (error 500). Try again later.' + nothing],
    ['insufficient', 'quote', 'Your wallet does not have enough SOL for this swap. Jupiter says: Insufficient funds.' + nothing],
    ['not-json', 'quote', 'Jupiter gave an answer Zelk Bot could not read.' + nothing],
    ['no-transaction', 'quote', null], ['no-request-id', 'quote', null], ['other-mint', 'quote', null],
    ['slippage', 'quote', null], ['price-off', 'price', null],
    ['fee-payer', 'feepayer', null], ['nonce', 'unusual', null], ['drain', 'unusual', null], ['close-elsewhere', 'unusual', null],
    ['set-authority', 'unusual', null], ['approve', 'unusual', null], ['sol-over', 'unusual', null], ['program-signer', 'unusual', null],
    ['program-account', 'unusual', null], ['sol-to-stranger', 'unusual', null], ['no-usdc', 'unusual', null],
  ];
  for (const [mode, code, message] of cases) {
    const s = setup();
    s.jupiter.set({ order: mode });
    const r = await s.swapper.run(s.request());
    assert.equal(r.code, code, mode);
    assert.equal(r.ok, false);
    assert.equal(r.unknown, false);
    assert.match(r.message, /Nothing was sent\.$/, mode);
    if (message) assert.equal(r.message, message);
    assert.equal(s.signs.length, 0, mode);
    assert.equal(s.jupiter.executes.length, 0, mode);
  }
});

test('a network failure or a stalled order gives up at 15 s', async () => {
  const s = setup();
  s.jupiter.set({ order: 'stall' });
  const pending = s.swapper.run(s.request());
  await flush();
  s.clock.advance(TIMEOUTS.orderMs - 1);
  await flush();
  assert.equal(s.swapper.busy(), true);
  s.clock.advance(1);
  const r = await pending;
  assert.deepEqual([r.code, r.message], ['network', 'Zelk Bot could not reach Jupiter. Check the internet and try again. Nothing was sent.']);
  assert.equal(s.clock.pending(), 0);

  const broken = createSwapper({ fetch: async () => { throw new TypeError('fetch failed'); } });
  assert.equal((await broken.run(s.request())).code, 'network');
});

test('execute outcomes: one send each, and the lock only where the outcome is unclear', async () => {
  // execute mode, code, unknown, lock kept, message (with SIG for the signature)
  const unsure = (why) => `Zelk Bot is not sure whether this swap went through (${why}). Do not try again yet. Check your wallet first. Its signature is SIG.`;
  const cases = [
    ['lost', 'unknown', true, true, unsure('no answer from Jupiter')],
    ['status-500', 'unknown', true, true, unsure('Jupiter had an error 500')],
    ['not-json', 'unknown', true, true, unsure('an unreadable answer from Jupiter')],
    ['unclear', 'unknown', true, true, unsure('an unclear answer from Jupiter')],
    ['status-400', 'refused', false, false, 'Jupiter did not accept the swap (Request expired). Nothing was swapped.'],
    ['failed', 'failed', false, false, 'The swap did not go through (Slippage tolerance exceeded). Nothing was swapped.'],
    ['no-amounts', undefined, undefined, false, 'Done. Swapped 0.033333 SOL for about 4.9999 USDC.'],
    ['no-in-amount', undefined, undefined, false, 'Done. Swapped 0.033333 SOL for 4.9999 USDC.'],
  ];
  for (const [mode, code, unknown, locked, message] of cases) {
    const s = setup();
    s.jupiter.set({ execute: mode });
    const r = await s.swapper.run(s.request());
    const sig = base58(s.signs[0].signatures[0]);
    assert.equal(s.signs.length, 1, mode);
    assert.equal(s.jupiter.executes.length, 1, mode);
    assert.equal(r.message, message.replace('SIG', sig), mode);
    if (code) {
      assert.deepEqual([r.code, r.unknown], [code, unknown], mode);
      assert.equal(r.signature, code === 'refused' ? null : sig, mode);
    } else {
      assert.equal(r.exact, false, mode);
    }
    assert.deepEqual(s.store.read(), locked ? { at: s.clock.now(), signature: sig } : null, mode);
  }
});

test('an unclear send locks every swap for 3 minutes, counting down', async () => {
  const s = setup();
  s.jupiter.set({ execute: 'unclear' });
  const first = await s.swapper.run(s.request());
  s.jupiter.set({ execute: 'ok' });
  const wait = (k) => `Zelk Bot is not sure whether the last swap went through (its signature is ${first.signature}). Check your wallet first. New swaps wait about ${k}.`;
  // ms after the lock, message
  const steps = [[0, '3 more minutes'], [60000, '2 more minutes'], [119999, '2 more minutes'], [120000, '1 more minute'], [179999, '1 more minute']];
  let at = 0;
  for (const [ms, left] of steps) {
    s.clock.jump(ms - at);
    at = ms;
    const r = await s.swapper.run(s.request({ side: 'buy', usd: 2 }));
    assert.deepEqual([r.code, r.unknown, r.signature, r.message], ['locked', true, first.signature, wait(left)], String(ms));
    assert.equal(s.swapper.lock().signature, first.signature);
  }
  assert.equal(s.jupiter.orders.length, 1);
  s.clock.jump(1);
  assert.equal(s.swapper.lock(), null);
  assert.equal(s.store.read(), null);
  assert.equal((await s.swapper.run(s.request())).ok, true);

  // A record that is not a lock, and one from a clock set back.
  for (const record of [{ at: 'soon' }, { signature: 'x' }, 'garbage']) {
    const t = setup({ store: memoryStore(record) });
    assert.equal((await t.swapper.run(t.request())).ok, true, JSON.stringify(record));
  }
  const back = setup();
  back.store.write({ at: back.clock.now() + 3600000, signature: 'S' });
  assert.match((await back.swapper.run(back.request())).message, /about 3 more minutes\.$/);
  back.clock.jump(TIMEOUTS.lockMs);
  assert.equal(back.swapper.lock(), null);
});

test('a send cut off by a reload leaves a mark that locks the next page, with one execute in all', async () => {
  const store = memoryStore();
  const s = setup({ store });
  const held = [];
  const swapper = createSwapper({
    store, now: s.clock.now, setTimeout: s.clock.setTimeout, clearTimeout: s.clock.clearTimeout, maxUsd: 25,
    fetch: (url, init) => {
      if (String(url).endsWith('/execute')) {
        s.jupiter.executes.push({ body: JSON.parse(init.body), headers: init.headers });
        return new Promise(() => { held.push(url); });
      }
      return s.jupiter.fetch(url, init);
    },
  });
  const stages = [];
  swapper.run(s.request({ onStage: (st) => stages.push(st) }));
  while (!held.length) await flush();
  const mark = store.read();
  const sig = base58(s.signs[0].signatures[0]);
  assert.deepEqual(mark, { at: s.clock.now(), signature: sig, sending: true });

  // The page reloads: a new swapper over the same storage.
  const reloaded = createSwapper({ store, fetch: s.jupiter.fetch, now: s.clock.now, setTimeout: s.clock.setTimeout, clearTimeout: s.clock.clearTimeout });
  s.clock.jump(30000);
  const r = await reloaded.run(s.request());
  assert.deepEqual([r.code, r.unknown, r.signature], ['locked', true, sig]);
  assert.match(r.message, /about 3 more minutes\.$/);
  assert.equal(s.jupiter.executes.length, 1);
  s.clock.jump(150000);
  assert.equal((await reloaded.run(s.request())).ok, true);
  assert.equal(s.jupiter.executes.length, 2);
});

test('the wallet: 75 s to answer, late answers, and what it gives back', async () => {
  const s = setup();
  const pending = s.swapper.run(s.request({ sign: () => new Promise(() => {}) }));
  await flush();
  s.clock.advance(TIMEOUTS.approveMs - 1);
  await flush();
  assert.equal(s.swapper.busy(), true);
  s.clock.advance(1);
  assert.deepEqual(await pending.then((r) => [r.code, r.message]), ['timeout', 'The wallet did not answer in time. Nothing was sent.']);

  // The answer comes before the timer fires, but the page was throttled past 75 s.
  const late = await s.swapper.run(s.request({ sign: async (tx) => { s.clock.jump(TIMEOUTS.approveMs + 1); tx.sign([wallet]); return tx; } }));
  assert.deepEqual([late.code, late.message], ['late', 'The approval came too late, so the price may have changed. Try again. Nothing was sent.']);
  const onTime = await s.swapper.run(s.request({ sign: async (tx) => { s.clock.jump(TIMEOUTS.approveMs); tx.sign([wallet]); return tx; } }));
  assert.equal(onTime.ok, true, onTime.message);

  const other = Keypair.generate();
  // what sign does, code, message
  const cases = [
    [async () => { throw Object.assign(new Error('x'), { code: 4001 }); }, 'rejected', 'You did not approve it in the wallet. Nothing was sent.'],
    [async () => { throw { code: 5000, message: 'User rejected.' }; }, 'rejected', null],
    [async () => { throw new Error('Request declined by user'); }, 'rejected', null],
    [async () => { throw new Error('Method not supported'); }, 'unsupported', 'This wallet does not let Zelk Bot ask it to sign a swap. Nothing was sent.'],
    [async () => { throw new Error('Request expired. Please try again.'); }, 'timeout', 'The wallet did not answer in time. Nothing was sent.'],
    [async () => { throw new Error('socket  hang\nup'); }, 'wallet', 'The wallet could not sign it (socket hang up). Nothing was sent.'],
    [async () => { throw new SwapProblem('Own words.', 'wallet'); }, 'wallet', 'Own words.'],
    [() => { throw new Error('sync boom'); }, 'wallet', 'The wallet could not sign it (sync boom). Nothing was sent.'],
    [async () => ({}), 'wallet', 'The wallet gave back something Zelk Bot could not use. Nothing was sent.'],
    [async () => undefined, 'wallet', null],
    [async (tx) => tx, 'unsigned', 'The wallet did not sign the transaction. Nothing was sent.'],
    [async (tx) => { tx.signatures[0] = new Uint8Array(63).fill(1); return tx; }, 'unsigned', null],
    [async (tx) => { tx.signatures = []; return tx; }, 'unsigned', null],
    [async (tx) => {
      const changed = buildSwapTransaction({ wallet: WALLET, inputMint: SOL_MINT, outputMint: USDC_MINT, amount: 33333333, outAmount: 1 });
      changed.sign([wallet]);
      return changed;
    }, 'changed', 'The wallet changed the transaction while signing it, so Zelk Bot did not send it. Nothing was sent.'],
    [async (tx) => { tx.message.recentBlockhash = other.publicKey.toBase58(); tx.sign([wallet]); return tx; }, 'changed', null],
  ];
  for (const [sign, code, message] of cases) {
    const t = setup();
    const r = await t.swapper.run(t.request({ sign }));
    assert.equal(r.code, code, String(sign));
    if (message) assert.equal(r.message, message);
    assert.equal(t.jupiter.executes.length, 0);
    assert.equal(t.clock.pending(), 0);
  }
});

test('run: one swap at a time, the address and signer checks, and the unexpected', async () => {
  const s = setup();
  let release;
  const first = s.swapper.run(s.request({ sign: (tx) => new Promise((resolve) => { release = () => { tx.sign([wallet]); resolve(tx); }; }) }));
  while (!release) await flush();
  const second = await s.swapper.run(s.request());
  assert.deepEqual([second.code, second.message], ['busy', 'A swap is already running. Wait for it to finish.']);
  release();
  assert.equal((await first).ok, true);
  assert.equal(s.swapper.busy(), false);

  // change to the request, code, message
  const cases = [
    [{ wallet: 'not an address' }, 'input', 'The wallet address is not valid.'],
    [{ wallet: '1111111111111111111111111111111O' }, 'input', 'The wallet address is not valid.'],
    [{ wallet: undefined }, 'input', 'The wallet address is not valid.'],
    [{ sign: 'yes' }, 'input', 'The wallet cannot sign right now.'],
    [{ side: 'up' }, 'input', 'Choose which way to swap.'],
  ];
  for (const [change, code, message] of cases) {
    const r = await s.swapper.run(s.request(change));
    assert.deepEqual([r.code, r.message, r.unknown, r.signature], [code, message, false, null], JSON.stringify(change));
  }
  assert.equal((await s.swapper.run(null)).code, 'input');
  const odd = createSwapper({ fetch: async () => ({ status: 200, text: async () => { throw new RangeError('stream  broke'); } }) });
  assert.equal((await odd.run(s.request())).code, 'network');
  const throwing = createSwapper({ fetch: s.jupiter.fetch, store: { read: () => ({ at: 1 }), write: () => { throw new Error('quota'); } }, now: () => Infinity });
  const r = await throwing.run(s.request());
  assert.equal(r.ok, true, r.message);
  const broken = createSwapper({ fetch: s.jupiter.fetch, now: () => { throw new TypeError('clock  gone'); } });
  assert.deepEqual(await broken.run(s.request()).then((x) => [x.code, x.message, x.unknown]),
    ['unexpected', 'Something unexpected stopped the swap (clock gone). Nothing was sent.', false]);
});

test("a clear answer removes only the send's own mark", async () => {
  const store = memoryStore();
  const s = setup({ store });
  const other = { at: s.clock.now(), signature: 'another page' };
  const swapper = createSwapper({
    store, now: s.clock.now, setTimeout: s.clock.setTimeout, clearTimeout: s.clock.clearTimeout,
    // Another page's unclear swap lands while this one is being executed.
    fetch: async (url, init) => {
      if (String(url).endsWith('/execute')) store.write(other);
      return s.jupiter.fetch(url, init);
    },
  });
  assert.equal((await swapper.run(s.request())).ok, true);
  assert.deepEqual(store.read(), other);
});

test('an execute request with no answer in 60 s is unknown and locks', async () => {
  const s = setup();
  const swapper = createSwapper({
    store: s.store, now: s.clock.now, setTimeout: s.clock.setTimeout, clearTimeout: s.clock.clearTimeout,
    fetch: (url, init) => (String(url).endsWith('/execute')
      ? new Promise((_, reject) => init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))))
      : s.jupiter.fetch(url, init)),
  });
  const pending = swapper.run(s.request());
  while (!s.store.read()) await flush();
  s.clock.advance(TIMEOUTS.executeMs - 1);
  await flush();
  assert.equal(s.store.read().sending, true);
  s.clock.advance(1);
  const r = await pending;
  assert.deepEqual([r.code, r.unknown], ['unknown', true]);
  assert.match(r.message, /\(no answer from Jupiter\)/);
  assert.deepEqual(s.store.read(), { at: s.clock.now(), signature: r.signature });
});
