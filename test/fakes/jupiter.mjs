// A Jupiter swap API stand-in (/swap/v2/order and /swap/v2/execute) that builds real v0 versioned
// transactions with web3.js, checks the wallet's signature at execute, and misbehaves on demand.
//
//   import { createJupiter } from '../fakes/jupiter.mjs';
//   const jupiter = createJupiter({ prices: { SOL: 150 } });
//   createSwapper({ fetch: jupiter.fetch, ... });          // a fetch that hands requests straight to the fake
//   https.createServer(tls, jupiter.handler).listen(0);    // or behind a loopback TLS server
//   jupiter.set({ order: 'nonce' });                       // every later order has a nonce instruction
//   jupiter.set({ execute: 'unclear' });                   // execute answers a status that is neither
//   jupiter.orders; jupiter.executes;                      // what arrived, oldest first
//   await jupiter.arrived('executes', 1);                  // once that many have arrived
//   const served = await startJupiter({ key, cert });      // the same on a loopback TLS port: served.port, served.close()
//
// Order modes: ok, fee-payer, nonce, drain, close-elsewhere, set-authority, approve, sol-over,
// program-signer, program-account, sol-to-stranger, no-usdc, slippage, price-off, no-transaction,
// no-request-id, other-mint, not-json, status-401, status-429, status-500, insufficient, stall.
// Execute modes: ok, stall, lost, status-500, status-400, failed, unclear, no-amounts, no-in-amount, not-json.
import { createPublicKey, verify } from 'node:crypto';
import https from 'node:https';
import {
  AddressLookupTableAccount, ComputeBudgetProgram, Keypair, PublicKey, SystemProgram, TransactionInstruction,
  TransactionMessage, VersionedTransaction,
} from '@solana/web3.js';
import {
  AuthorityType, NATIVE_MINT, TOKEN_PROGRAM_ID, createApproveInstruction, createAssociatedTokenAccountIdempotentInstruction,
  createCloseAccountInstruction, createSetAuthorityInstruction, createSyncNativeInstruction, createTransferInstruction,
  getAssociatedTokenAddressSync,
} from '@solana/spl-token';

export const JUPITER_SWAP_PROGRAM = new PublicKey('JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4');
export const USDC = new PublicKey('EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v');
export const SOL = NATIVE_MINT;
// The fake's own mint list: decimals and a default dollar price.
const MINTS = {
  [SOL.toBase58()]: { symbol: 'SOL', decimals: 9, usd: 150 },
  [USDC.toBase58()]: { symbol: 'USDC', decimals: 6, usd: 1 },
  JUPyiwrYJFskUPiHa7hkeR8VUtAeFoSYbKedZNsDvCN: { symbol: 'JUP', decimals: 6, usd: 0.5 },
  DezXAZ8z7PnrnRJjz3wXBoRgixCa6xjnB7YaB1pPB263: { symbol: 'BONK', decimals: 5, usd: 0.00002 },
};

// Fixed keys, so every run builds the same transactions.
const keyOf = (n) => Keypair.fromSeed(Uint8Array.from({ length: 32 }, (_, i) => (n * 31 + i) & 0xff));
export const KEYS = Object.freeze({
  poolAuthority: keyOf(1).publicKey,
  poolState: keyOf(2).publicKey,
  vaultA: keyOf(3).publicKey,
  vaultB: keyOf(4).publicKey,
  stranger: keyOf(5),
  strangerProgram: keyOf(6).publicKey,
  nonce: keyOf(7).publicKey,
  lookupTable: keyOf(8).publicKey,
});

export const COMPUTE_LIMIT = 400000;
export const COMPUTE_PRICE = 100000; // micro-lamports per unit
const RENT = 2100000;
const EXTRA = 10000000;
const BLOCKHASH = 'GHtXQBsoZHVnNFa9YevAzFr17DJjgHXk3ycTKD5xD3Zi';

const u64 = (value) => {
  const out = Buffer.alloc(8);
  out.writeBigUInt64LE(BigInt(value));
  return out;
};

/**
 * A swap transaction as Jupiter builds one, unsigned, with one misbehaviour when asked.
 * @param {{ wallet: PublicKey|string, inputMint: string, outputMint: string, amount: bigint|number|string,
 *   outAmount: bigint|number|string, mode?: string }} order
 * @returns {VersionedTransaction}
 */
export function buildSwapTransaction({ wallet, inputMint, outputMint, amount, outAmount, mode = 'ok' }) {
  const owner = new PublicKey(wallet);
  const input = new PublicKey(inputMint);
  const output = new PublicKey(outputMint);
  const stranger = KEYS.stranger.publicKey;
  const sellsSol = input.equals(SOL);
  const solInvolved = sellsSol || output.equals(SOL);
  const source = getAssociatedTokenAddressSync(input, owner, true);
  let destination = getAssociatedTokenAddressSync(output, owner, true);
  if (mode === 'no-usdc') destination = keyOf(9).publicKey;
  const wrapped = getAssociatedTokenAddressSync(SOL, owner, true);

  const ixs = [
    ComputeBudgetProgram.setComputeUnitLimit({ units: COMPUTE_LIMIT }),
    ComputeBudgetProgram.setComputeUnitPrice({ microLamports: COMPUTE_PRICE }),
  ];
  if (mode === 'nonce') ixs.unshift(SystemProgram.nonceAdvance({ noncePubkey: KEYS.nonce, authorizedPubkey: stranger }));
  let rents = 0;
  if (sellsSol) {
    ixs.push(createAssociatedTokenAccountIdempotentInstruction(owner, wrapped, owner, SOL));
    rents++;
  }
  if (mode !== 'no-usdc') {
    ixs.push(createAssociatedTokenAccountIdempotentInstruction(owner, destination, owner, output));
    rents++;
  }
  if (sellsSol) {
    // Lamports past the swap and its fees: exactly one more than the bound allows.
    const fees = Math.ceil(COMPUTE_LIMIT * COMPUTE_PRICE / 1e6) + 5000 + rents * RENT;
    const wrap = BigInt(amount) + (mode === 'sol-over' ? BigInt(EXTRA - fees + 1) : 0n);
    ixs.push(SystemProgram.transfer({ fromPubkey: owner, toPubkey: mode === 'sol-to-stranger' ? stranger : wrapped, lamports: wrap }));
    ixs.push(createSyncNativeInstruction(wrapped));
  }
  // Jupiter's route: the wallet signs for its own accounts; the pool's authority does not sign.
  ixs.push(new TransactionInstruction({
    programId: JUPITER_SWAP_PROGRAM,
    keys: [
      { pubkey: TOKEN_PROGRAM_ID, isSigner: false, isWritable: false },
      { pubkey: owner, isSigner: true, isWritable: true },
      { pubkey: source, isSigner: false, isWritable: true },
      { pubkey: destination, isSigner: false, isWritable: true },
      { pubkey: KEYS.poolAuthority, isSigner: false, isWritable: false },
      { pubkey: KEYS.poolState, isSigner: false, isWritable: true },
      { pubkey: KEYS.vaultA, isSigner: false, isWritable: true },
      { pubkey: KEYS.vaultB, isSigner: false, isWritable: true },
    ],
    data: Buffer.concat([Buffer.from([0xe5, 0x17, 0xcb, 0x97, 0x7a, 0xe3, 0xad, 0x2a]), u64(amount), u64(outAmount), Buffer.from([50, 0, 0])]),
  }));
  // A token move between two pool accounts, neither of them the wallet's.
  ixs.push(new TransactionInstruction({
    programId: TOKEN_PROGRAM_ID,
    keys: [
      { pubkey: KEYS.vaultA, isSigner: false, isWritable: true },
      { pubkey: KEYS.vaultB, isSigner: false, isWritable: true },
      { pubkey: KEYS.poolAuthority, isSigner: false, isWritable: false },
    ],
    data: Buffer.concat([Buffer.from([3]), u64(1)]),
  }));
  if (solInvolved) ixs.push(createCloseAccountInstruction(wrapped, mode === 'close-elsewhere' ? stranger : owner, owner));

  const theirs = getAssociatedTokenAddressSync(USDC, stranger, true);
  const extra = {
    drain: () => createTransferInstruction(getAssociatedTokenAddressSync(USDC, owner, true), theirs, owner, 1000000),
    'set-authority': () => createSetAuthorityInstruction(destination, owner, AuthorityType.AccountOwner, stranger),
    approve: () => createApproveInstruction(destination, stranger, owner, 1000000),
    'program-signer': () => new TransactionInstruction({
      programId: KEYS.strangerProgram, keys: [{ pubkey: owner, isSigner: true, isWritable: true }], data: Buffer.from([1]),
    }),
    'program-account': () => new TransactionInstruction({
      programId: KEYS.strangerProgram, keys: [{ pubkey: destination, isSigner: false, isWritable: true }], data: Buffer.from([1]),
    }),
  }[mode];
  if (extra) ixs.push(extra());

  const table = new AddressLookupTableAccount({
    key: KEYS.lookupTable,
    state: {
      deactivationSlot: 2n ** 64n - 1n, lastExtendedSlot: 0, lastExtendedSlotStartIndex: 0, authority: undefined,
      addresses: [KEYS.poolAuthority, KEYS.poolState, KEYS.vaultA, KEYS.vaultB],
    },
  });
  const message = new TransactionMessage({
    payerKey: mode === 'fee-payer' ? stranger : owner, recentBlockhash: BLOCKHASH, instructions: ixs,
  }).compileToV0Message([table]);
  return new VersionedTransaction(message);
}

/** Ed25519 check of a signature over bytes by a Solana address. */
function signedBy(address, bytes, signature) {
  const der = Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), new PublicKey(address).toBuffer()]);
  try {
    return verify(null, bytes, createPublicKey({ key: der, format: 'der', type: 'spki' }), signature);
  } catch {
    return false;
  }
}

/**
 * @param {{ prices?: Record<string, number> }} [options] dollar prices by coin symbol, over the defaults
 */
export function createJupiter({ prices = {} } = {}) {
  const price = (mint) => {
    const known = MINTS[mint];
    return known ? prices[known.symbol] ?? known.usd : 1;
  };
  const decimals = (mint) => MINTS[mint]?.decimals ?? 6;
  let modes = { order: 'ok', execute: 'ok' };
  /** @type {Array<{ query: Record<string, string>, headers: Record<string, string> }>} */
  const orders = [];
  /** @type {Array<{ body: any, headers: Record<string, string> }>} */
  const executes = [];
  /** orders handed out, by requestId */
  const kept = new Map();
  let nextId = 1;
  /** @type {Array<() => void>} */
  let waiting = [];
  const wake = () => { const now = waiting; waiting = []; for (const fn of now) fn(); };

  const json = (status, body) => ({ status, text: JSON.stringify(body) });

  function order(query) {
    const mode = modes.order;
    const { inputMint, outputMint, amount, taker } = query;
    if (mode === 'stall') return { stall: true };
    if (mode === 'not-json') return { status: 200, text: '<html>Bad gateway</html>' };
    if (mode === 'status-401') return json(401, { error: 'Unauthorized' });
    if (mode === 'status-429') return json(429, { error: 'Rate limit exceeded' });
    if (mode === 'status-500') return json(500, { error: 'Internal error' });
    if (mode === 'insufficient') return json(400, { errorMessage: 'Insufficient funds', errorCode: 1 });
    if (!inputMint || !outputMint || !/^\d+$/.test(amount || '') || !taker) return json(400, { error: 'Missing parameters' });
    const value = Number(amount) / 10 ** decimals(inputMint) * price(inputMint);
    let out = BigInt(Math.floor(value / price(outputMint) * 10 ** decimals(outputMint)));
    if (mode === 'price-off') out = BigInt(Math.floor(Number(out) * 1.0201));
    const transaction = buildSwapTransaction({ wallet: taker, inputMint, outputMint, amount, outAmount: out, mode });
    const requestId = 'req-' + nextId++;
    kept.set(requestId, { taker, inAmount: amount, outAmount: out.toString(), message: transaction.message.serialize() });
    const answer = {
      inputMint, outputMint: mode === 'other-mint' ? KEYS.vaultA.toBase58() : outputMint,
      inAmount: amount, outAmount: out.toString(), otherAmountThreshold: (out * 995n / 1000n).toString(),
      swapMode: 'ExactIn', slippageBps: mode === 'slippage' ? 501 : 50, priceImpactPct: '0.0001',
      routePlan: [{ swapInfo: { label: 'Fake pool', inputMint, outputMint }, percent: 100 }],
      taker, transaction: Buffer.from(transaction.serialize()).toString('base64'), requestId,
    };
    if (mode === 'no-transaction') delete answer.transaction;
    if (mode === 'no-request-id') delete answer.requestId;
    return json(200, answer);
  }

  function execute(body) {
    const mode = modes.execute;
    const known = body && kept.get(body.requestId);
    if (!known) return json(400, { error: 'Unknown requestId', code: -2 });
    let transaction;
    try {
      transaction = VersionedTransaction.deserialize(Buffer.from(String(body.signedTransaction), 'base64'));
    } catch {
      return json(400, { error: 'Invalid transaction', code: -3 });
    }
    const message = transaction.message.serialize();
    if (!Buffer.from(message).equals(Buffer.from(known.message))) return json(400, { error: 'Transaction changed', code: -4 });
    if (!signedBy(known.taker, message, transaction.signatures[0])) return json(400, { error: 'Invalid signature', code: -5 });
    const signature = transaction.signatures[0];
    const sigText = bs58(signature);
    if (mode === 'stall') return { stall: true };
    if (mode === 'lost') return { lost: true };
    if (mode === 'status-500') return json(500, { error: 'Internal error' });
    if (mode === 'status-400') return json(400, { error: 'Request expired' });
    if (mode === 'failed') return json(200, { status: 'Failed', signature: sigText, error: 'Slippage tolerance exceeded', code: -1005 });
    if (mode === 'unclear') return json(200, { status: 'Pending', signature: sigText });
    if (mode === 'no-amounts') return json(200, { status: 'Success', signature: sigText, code: 0 });
    if (mode === 'no-in-amount') return json(200, { status: 'Success', signature: sigText, code: 0, outputAmountResult: known.outAmount });
    if (mode === 'not-json') return { status: 200, text: 'upstream connect error' };
    return json(200, {
      status: 'Success', signature: sigText, slot: '1', code: 0,
      inputAmountResult: known.inAmount, outputAmountResult: known.outAmount,
      totalInputAmount: known.inAmount, totalOutputAmount: known.outAmount,
    });
  }

  /** @returns {{ status?: number, text?: string, stall?: boolean, lost?: boolean }} */
  function answer(method, url, headers, bodyText) {
    const path = url.pathname;
    if (method === 'GET' && path === '/swap/v2/order') {
      orders.push({ query: Object.fromEntries(url.searchParams), headers, url: url.pathname + url.search });
      const out = order(Object.fromEntries(url.searchParams));
      wake();
      return out;
    }
    if (method === 'POST' && path === '/swap/v2/execute') {
      let body = null;
      try { body = JSON.parse(bodyText); } catch { /* answered as unknown below */ }
      executes.push({ body, headers });
      const out = execute(body);
      wake();
      return out;
    }
    return json(404, { error: 'Not found' });
  }

  const CORS = {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Allow-Headers': 'content-type, x-api-key',
    'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  };

  /** node:http / node:https request handler. */
  async function handler(req, res) {
    if (req.method === 'OPTIONS') {
      res.writeHead(204, CORS);
      res.end();
      return;
    }
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const headers = Object.fromEntries(Object.entries(req.headers).map(([k, v]) => [k, String(v)]));
    const result = answer(req.method, new URL(req.url, 'https://api.jup.ag'), headers, Buffer.concat(chunks).toString('utf8'));
    if (result.stall) return; // the socket stays open until the client gives up
    if (result.lost) {
      // Cut off mid-answer: a socket closed before any byte makes Chromium send a POST again on a
      // fresh connection, which would be a second /execute of the same signed transaction.
      res.writeHead(200, { 'Content-Type': 'application/json', ...CORS });
      res.write('{"status":', () => req.socket.destroy());
      return;
    }
    res.writeHead(result.status, { 'Content-Type': 'application/json', ...CORS });
    res.end(result.text);
  }

  /** A fetch that hands each request straight to the fake. */
  async function fakeFetch(address, init = {}) {
    const url = new URL(String(address));
    const headers = Object.fromEntries(Object.entries(init.headers || {}).map(([k, v]) => [k.toLowerCase(), String(v)]));
    const signal = init.signal;
    if (signal?.aborted) throw new DOMException('aborted', 'AbortError');
    const result = answer(init.method || 'GET', url, headers, init.body === undefined ? '' : String(init.body));
    if (result.stall) {
      return new Promise((_, reject) => signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    }
    if (result.lost) throw new TypeError('fetch failed');
    return new Response(result.text, { status: result.status, headers: { 'content-type': 'application/json' } });
  }

  return {
    handler,
    fetch: fakeFetch,
    orders,
    executes,
    /** Resolves once `count` requests of that kind have arrived. @param {'orders'|'executes'} kind */
    arrived(kind, count) {
      const list = kind === 'orders' ? orders : executes;
      return new Promise((resolve) => {
        const check = () => { if (list.length >= count) resolve(undefined); else waiting.push(check); };
        check();
      });
    },
    /** @param {{ order?: string, execute?: string }} next */
    set(next) { modes = { ...modes, ...next }; },
  };
}

/**
 * The fake behind a TLS server on loopback, for a browser pointed at Jupiter's host.
 * @param {{ key: string|Buffer, cert: string|Buffer, prices?: Record<string, number> }} options
 */
export async function startJupiter({ key, cert, ...options }) {
  const fake = createJupiter(options);
  const server = https.createServer({ key, cert }, fake.handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(undefined)));
  const address = server.address();
  return {
    ...fake,
    port: typeof address === 'object' && address ? address.port : 0,
    // A stalled order keeps its socket open: close every connection, not only idle ones.
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(() => resolve(undefined)); }),
  };
}

const ALPHABET = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';
/** base58 of bytes, written apart from the app's own. */
function bs58(bytes) {
  let n = BigInt('0x' + (Buffer.from(bytes).toString('hex') || '0'));
  let out = '';
  while (n > 0n) { out = ALPHABET[Number(n % 58n)] + out; n /= 58n; }
  for (const b of bytes) { if (b !== 0) break; out = '1' + out; }
  return out;
}
