import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Keypair } from '@solana/web3.js';
import { COINS, memoryStore } from '../../wallet/swap.js';
import { SOLANA_MAIN, SWAP_LOCK_KEY, makeSwapEntries, swapLockStore } from '../../wallet/swap-entries.js';
import { createJupiter } from '../fakes/jupiter.mjs';

const wallet = Keypair.fromSeed(new Uint8Array(32).fill(3));
const ADDRESS = wallet.publicKey.toBase58();
const TOKEN = 'TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA';
const mintAccount = (decimals, more = {}) => ({
  owner: TOKEN, lamports: 1461600, executable: false,
  data: { program: 'spl-token', space: 82, parsed: { type: 'mint', info: { decimals, isInitialized: true, supply: '1', ...more } } },
});

function setup({ state = {}, chain = SOLANA_MAIN, provider, accounts = {} } = {}) {
  const jupiter = createJupiter({ prices: { SOL: 150 } });
  const timers = [];
  const calls = { refresh: 0, switch: 0, rpc: [], signs: 0 };
  let activeChain = chain;
  const deps = {
    getState: () => ({ status: 'connected', namespace: 'solana', address: ADDRESS, chainId: SOLANA_MAIN, ...state }),
    getSolanaProvider: () => (provider === undefined
      ? { type: 'WALLET_CONNECT', signTransaction: async (tx) => { calls.signs++; tx.sign([wallet]); return tx; } }
      : provider),
    getActiveChainId: () => activeChain,
    switchToSolanaMain: async () => { calls.switch++; if (chain === 'switchable') activeChain = SOLANA_MAIN; else throw new Error('no'); },
    solanaCall: async (chainId, method, params) => {
      calls.rpc.push([chainId, method, params]);
      const answer = accounts[params[0]];
      if (answer instanceof Error) throw answer;
      return { context: { slot: 1 }, value: answer ?? null };
    },
    refreshBalance: async () => { calls.refresh++; },
    now: () => 1_800_000_000_000,
    fetch: jupiter.fetch,
    setTimeout: (fn, ms) => { timers.push([ms, fn]); return timers.length; },
    clearTimeout: () => {},
    lockStore: memoryStore(),
  };
  return { entries: makeSwapEntries(deps), jupiter, calls, timers, deps };
}

test('walletSwap needs a connected Solana wallet on the main network', async () => {
  // wallet state change, message
  const cases = [
    [{ status: 'idle', address: null }, 'Connect a Solana wallet first.'],
    [{ status: 'connecting' }, 'Connect a Solana wallet first.'],
    [{ namespace: 'eip155', address: '0xabc', chainId: 1 }, 'Connect a Solana wallet first.'],
    [{ address: null }, 'Connect a Solana wallet first.'],
    [{ chainId: 'EtWTRABZaYq6iMfeYKouRu166VU2xqa1' }, 'Swaps work on the Solana main network only.'],
  ];
  for (const [state, message] of cases) {
    const s = setup({ state });
    const r = await s.entries.swap({ usd: 5, side: 'sell', refPrice: 150 });
    assert.deepEqual(r, { ok: false, code: 'input', message, unknown: false, signature: null }, JSON.stringify(state));
    assert.equal(s.jupiter.orders.length, 0);
  }
});

test('the test swap: always SOL, at most $10, balances read at once and 4 s later', async () => {
  const s = setup();
  const stages = [];
  const r = await s.entries.swap({ side: 'buy', coin: 'BONK', usd: 10, refPrice: 150, onStage: (x) => stages.push(x) });
  assert.equal(r.ok, true, r.message);
  assert.equal(r.coin, 'SOL');
  assert.equal(r.address, ADDRESS);
  assert.deepEqual(stages, ['quote', 'approve', 'send']);
  await Promise.resolve();
  assert.equal(s.calls.refresh, 1);
  assert.deepEqual(s.timers.map(([ms]) => ms).filter((ms) => ms === 4000), [4000]);
  s.timers.find(([ms]) => ms === 4000)[1]();
  await Promise.resolve();
  assert.equal(s.calls.refresh, 2);

  const big = await s.entries.swap({ side: 'buy', usd: 10.01, refPrice: 150 });
  assert.deepEqual([big.code, big.message, big.address], ['input', 'The biggest swap is $10. Pick a smaller amount.', ADDRESS]);
  assert.equal(s.calls.refresh, 2);
});

test('signWithWallet: a WalletConnect provider on the Solana main network only', async () => {
  const cannot = 'This wallet connection cannot sign. Disconnect, connect again, and try again. Nothing was sent.';
  // setup options, code, message
  const cases = [
    [{ provider: null }, 'wallet', cannot],
    [{ provider: { type: 'INJECTED', signTransaction: async (tx) => tx } }, 'wallet', cannot],
    [{ provider: { type: 'WALLET_CONNECT' } }, 'wallet', cannot],
    [{ chain: 'EtWTRABZaYq6iMfeYKouRu166VU2xqa1' }, 'wallet', 'Zelk Bot could not point the wallet connection at the Solana main network. Nothing was sent.'],
  ];
  for (const [options, code, message] of cases) {
    const s = setup(options);
    const r = await s.entries.swap({ side: 'sell', usd: 5, refPrice: 150 });
    assert.deepEqual([r.code, r.message], [code, message], JSON.stringify(options));
    assert.equal(s.jupiter.executes.length, 0);
  }
  const s = setup({ chain: 'switchable' });
  assert.equal((await s.entries.swap({ side: 'sell', usd: 5, refPrice: 150 })).ok, true);
  assert.equal(s.calls.switch, 1);
});

test('checkCoinOnChain: the mint as Solana holds it, remembered once it passes', async () => {
  const bonk = COINS.BONK;
  const bad = "BONK on Solana does not match Zelk Bot's list, so Zelk Bot will not swap it. Nothing was swapped.";
  // mint account answer, message (null: passes)
  const cases = [
    [mintAccount(5), null],
    [mintAccount(5, { isInitialized: undefined }), null],
    [{ ...mintAccount(5), owner: 'TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb' }, bad],
    [mintAccount(6), bad],
    [mintAccount(5, { isInitialized: false }), bad],
    [{ ...mintAccount(5), data: { parsed: { type: 'account', info: { decimals: 5 } } } }, bad],
    [{ ...mintAccount(5), data: ['AAAA', 'base64'] }, bad],
    [undefined, bad],
    [new Error('429'), 'Zelk Bot could not check BONK on Solana just now. Nothing was swapped. It tries again next time.'],
  ];
  for (const [account, message] of cases) {
    const s = setup({ accounts: { [bonk.mint]: account } });
    const r = await s.entries.checkCoinOnChain('BONK');
    assert.deepEqual(r, message ? { ok: false, message } : { ok: true }, JSON.stringify(account));
    assert.deepEqual(s.calls.rpc, [[SOLANA_MAIN, 'getAccountInfo', [bonk.mint, { encoding: 'jsonParsed', commitment: 'confirmed' }]]]);
  }
  const s = setup({ accounts: { [bonk.mint]: mintAccount(5) } });
  assert.deepEqual(await s.entries.checkCoinOnChain('SOL'), { ok: true });
  assert.deepEqual(await s.entries.checkCoinOnChain('DOGE'), { ok: false, message: 'Zelk Bot does not swap this coin.' });
  await s.entries.checkCoinOnChain('BONK');
  await s.entries.checkCoinOnChain('BONK');
  assert.equal(s.calls.rpc.length, 1);
});

test('botSwap: the coin check first, $25 a buy, a sale up to $100', async () => {
  const bonk = COINS.BONK;
  const s = setup({ accounts: { [bonk.mint]: mintAccount(6) } });
  const refused = await s.entries.botSwap({ side: 'buy', coin: 'BONK', usd: 5, refPrice: 0.00002 });
  assert.deepEqual(refused, { ok: false, code: 'coin', message: "BONK on Solana does not match Zelk Bot's list, so Zelk Bot will not swap it. Nothing was swapped.", unknown: false, signature: null });
  assert.equal(s.jupiter.orders.length, 0);

  const t = setup({ accounts: { [bonk.mint]: mintAccount(5) } });
  const buy = await t.entries.botSwap({ side: 'buy', coin: 'BONK', usd: 25, refPrice: 0.00002 });
  assert.equal(buy.ok, true, buy.message);
  assert.equal(buy.outSymbol, 'BONK');
  assert.equal((await t.entries.botSwap({ side: 'buy', usd: 25.01, refPrice: 150 })).code, 'input');
  // 100 / 150 SOL is the most a sale may be worth.
  const sale = await t.entries.botSwap({ side: 'sell', lamports: '666666666', refPrice: 150 });
  assert.equal(sale.ok, true, sale.message);
  assert.equal(sale.inRaw, '666666666');
  const over = await t.entries.botSwap({ side: 'sell', units: '666700000', refPrice: 150 });
  assert.deepEqual([over.code, over.message], ['input', 'This sale is worth more than $100, more than a trade of the bot can be.']);
  const odd = await t.entries.botSwap({ get side() { throw new Error('bad  request'); } });
  assert.deepEqual([odd.code, odd.message], ['unexpected', 'Something unexpected stopped the swap (bad request). Nothing was sent.']);
});

test('the swap lock lives in local storage, and in memory while storage fails', () => {
  const items = new Map();
  let failing = false;
  const storage = {
    getItem: (k) => { if (failing) throw new Error('denied'); return items.has(k) ? items.get(k) : null; },
    setItem: (k, v) => { if (failing) throw new Error('denied'); items.set(k, v); },
    removeItem: (k) => { if (failing) throw new Error('denied'); items.delete(k); },
  };
  const lock = { at: 1000, signature: 'Sig1', sending: true };
  const store = swapLockStore(storage);
  store.write(lock);
  assert.deepEqual(JSON.parse(items.get(SWAP_LOCK_KEY)), lock);
  // A page loaded later finds it.
  assert.deepEqual(swapLockStore(storage).read(), lock);
  store.write(null);
  assert.equal(items.has(SWAP_LOCK_KEY), false);
  failing = true;
  store.write(lock);
  assert.deepEqual(store.read(), lock);
  assert.equal(swapLockStore(null).read(), null);
});
