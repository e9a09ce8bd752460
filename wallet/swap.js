// One swap of real money between USDC and a listed Solana coin through Jupiter: the plan, the order and its
// checks, the inspection of every instruction (swap-check.js), the wallet's signature, one send, and the lock
// that follows an unclear send. No screen code: the outside world is only the fetch, clock, timers and store
// it is given.
import { PublicKey, VersionedTransaction } from '@solana/web3.js';
import { JUPITER_API, JUPITER_PORTAL } from '../src/endpoints.js';
import { NOTHING_SENT, SwapProblem } from './swap-problem.js';
import { EXTRA_LAMPORTS, PROGRAMS, SOL_MINT, USDC_MINT, inspect, usdcAccount } from './swap-check.js';

export { EXTRA_LAMPORTS, PROGRAMS, SOL_MINT, SwapProblem, USDC_MINT, inspect, usdcAccount };

export const JUPITER = JUPITER_API;
const USDC_DECIMALS = 6;

/** @param {string} mint @param {number} decimals */
const coin = (mint, decimals) => Object.freeze({ mint, decimals });

/** Coin name → mint and decimals, in the order the screens list them. */
export const COINS = Object.freeze({
  SOL: coin(SOL_MINT, 9),
  JUP: coin('JUPyiwrYJFskUPiHa7hkeR8VUtAeFoSYbKedZNsDvCN', 6),
  BONK: coin('DezXAZ8z7PnrnRJjz3wXBoRgixCa6xjnB7YaB1pPB263', 5),
  WIF: coin('EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm', 6),
  PYTH: coin('HZ1JovNiVvGrGNiiYvEozEVgZ58xaU3RKwX8eACQBCt3', 6),
  JTO: coin('jtojtomepa8beP8AuQc6eXt5FriJwfFMwQx2v2f9mCL', 9),
  RAY: coin('4k3Dyjzvzp8eMZWUXbBCjEvwSkkk59S5iCNLY3QrkX6R', 6),
  RENDER: coin('rndrizKT3MK1iimdxRdWabcF7Zg7AR5T4nud4EkHBof', 8),
  HNT: coin('hntyVP6YFm1Hg25TN9WGLqM12b8TQmcknKrdu1oxWux', 8),
  W: coin('85VBFQZC9TZkfaptBWjvUw7YbZjy52A6mjtPGjstQAmQ', 6),
  TRUMP: coin('6p6xgHyF7AeE6TZkSmFsko444wqoP15icUSqi2jfGiPN', 6),
  PENGU: coin('2zMMhcVQEXDtdE6vsFS7S7D5oUodfJHE8vd1gnBouauv', 6),
  POPCAT: coin('7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr', 9),
  FARTCOIN: coin('9BB6NFEcjBCtnNLFko2FqVQBq8HHM13kCyYcdQbgpump', 6),
  MEW: coin('MEW1gQWJ3nEXg2qgERiKu7FAFj79PHvQVREQUzScPP5', 5),
  PNUT: coin('2qEHjDLDLbuBgRYvsxhc5D6uDWAivNFZGan56P1tpump', 6),
  GOAT: coin('CzLSujWBLFsSjncfkh59rUFqvafWcY5tzedWJSuypump', 6),
  MOODENG: coin('ED5nyyWEzpPPiWimP8vYm7sD7TD3LAt3Q3gRTWHzPJBY', 6),
  MELANIA: coin('FUAfBo2jgks6gB4Z4LfZkqSZgzNucisEHqnNebaRxM1P', 6),
  GIGA: coin('63LfDmNb3MQ8mw9MtZ2To9bEA2M71kZUUGq5tiJxcqj9', 5),
  PONKE: coin('5z3EqYQo9HiCEs3R84RCDMu2n7anpDMxRhdK8PSWmrRC', 9),
  ORCA: coin('orcaEKTdK7LKz57vaAYr9QeNsVEPfiu6QeMU1kektZE', 6),
  GRASS: coin('Grass7B4RdKfBCjTKgSqnXkqjwiGvQyFbuSCUJr3XXjs', 9),
  DRIFT: coin('DriFtupJYLTosbwoN8koMbEYSx54aFAVLddWsbksjwg7', 6),
  KMNO: coin('KMNo3nJsBXfcpJTVhZcXLW7RmTwTt4GVFE7suUBo9sS', 6),
});

export const MAX_USD = 10;
export const EXIT_FACTOR = 4;
export const PRICE_BAND = 0.02;
export const TIMEOUTS = Object.freeze({ orderMs: 15000, approveMs: 75000, executeMs: 60000, lockMs: 180000 });
const MAX_SLIPPAGE_BPS = 500;
const MINUTE_MS = 60000;
// Values at a limit count as reaching it.
const EPS = 0.000000001;
const CENT_EPS = 0.000001;

// ---- small encodings -------------------------------------------------------------------------------------

const B58 = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';

/** Bytes → base58 (Bitcoin alphabet), each leading zero byte written "1". */
export function base58(bytes) {
  const input = Uint8Array.from(bytes);
  let zeros = 0;
  while (zeros < input.length && input[zeros] === 0) zeros++;
  // Base-58 digits, least significant first.
  const digits = [];
  for (let i = zeros; i < input.length; i++) {
    let carry = input[i];
    for (let j = 0; j < digits.length; j++) {
      carry += digits[j] << 8;
      digits[j] = carry % 58;
      carry = (carry / 58) | 0;
    }
    while (carry) { digits.push(carry % 58); carry = (carry / 58) | 0; }
  }
  let out = '1'.repeat(zeros);
  for (let i = digits.length - 1; i >= 0; i--) out += B58[digits[i]];
  return out;
}

/** @param {Uint8Array|ArrayLike<number>} bytes */
export function toBase64(bytes) {
  const input = Uint8Array.from(bytes);
  let text = '';
  for (let i = 0; i < input.length; i += 0x8000) text += String.fromCharCode(...input.subarray(i, i + 0x8000));
  return btoa(text);
}

/** Standard base64 → bytes; anything else throws. */
export function fromBase64(text) {
  if (typeof text !== 'string' || text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) {
    throw new TypeError('not base64');
  }
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

/**
 * A raw integer amount as display text: 1234567 at 6 decimals keeping 4 reads "1.2345"; 5000000 reads "5".
 * @param {bigint|number|string} raw @param {number} decimals @param {number} [keep] fraction digits kept
 */
export function formatUnits(raw, decimals, keep) {
  let digits = BigInt(raw).toString();
  const negative = digits.startsWith('-');
  if (negative) digits = digits.slice(1);
  digits = digits.padStart(decimals + 1, '0');
  const whole = digits.slice(0, digits.length - decimals).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  let fraction = digits.slice(digits.length - decimals);
  if (keep !== undefined) fraction = fraction.slice(0, Math.max(0, keep));
  fraction = fraction.replace(/0+$/, '');
  return (negative ? '-' : '') + whole + (fraction ? '.' + fraction : '');
}

/** A {read, write} pair over one value in memory; write(null) removes it. */
export function memoryStore(initial = null) {
  let value = initial;
  return { read: () => value, write: (next) => { value = next ?? null; } };
}

/** Short text of an error or reason: its message, else its reason, else itself; one line, at most 140 characters. */
function shortText(value) {
  if (value === null || value === undefined) return '';
  let text = value;
  if (typeof value === 'object') text = value.message ?? value.reason ?? value;
  if (typeof text === 'object') {
    try { text = JSON.stringify(text); } catch { text = String(text); }
  }
  return String(text).replace(/\s+/g, ' ').trim().slice(0, 140);
}

/** The first of the answer's fields that gives a short text, or ''. */
function reasonOf(answer, ...fields) {
  if (!answer || typeof answer !== 'object') return '';
  for (const field of fields) {
    const text = shortText(answer[field]);
    if (text) return text;
  }
  return '';
}

/** An exact non-negative integer from a JSON number or a text of digits, else null. */
function exactInteger(value) {
  if (typeof value === 'number') return Number.isSafeInteger(value) && value >= 0 ? BigInt(value) : null;
  if (typeof value === 'string' && /^\d+$/.test(value)) return BigInt(value);
  return null;
}

function isSolanaAddress(text) {
  if (typeof text !== 'string' || !/^[1-9A-HJ-NP-Za-km-z]{32,44}$/.test(text)) return false;
  try { return new PublicKey(text).toBase58() === text; } catch { return false; }
}

// ---- the plan ------------------------------------------------------------------------------------------------

const roundCents = (dollars) => Math.floor(dollars * 100 + 0.5 + CENT_EPS);
const noPrice = (coin) => new SwapProblem(
  'Zelk Bot has no live ' + coin + ' price right now, so it will not swap. Wait a few seconds and try again.', 'price');
const inputProblem = (message) => new SwapProblem(message, 'input');

/** Coin units of a sale as an exact integer; text that is not a whole number counts as 0. */
function readUnits(units) {
  if (typeof units === 'bigint') return units;
  if (typeof units === 'number') return Number.isSafeInteger(units) ? BigInt(units) : 0n;
  const text = String(units).trim();
  return /^-?\d+$/.test(text) ? BigInt(text) : 0n;
}

/**
 * The swap's plan, made before anything leaves. A buy pays USDC for the coin; a sale pays the coin for USDC.
 * @param {any} request @param {number} [cap] the swapper's largest buy in dollars
 */
export function makePlan(request, cap) {
  const r = request || {};
  const capUsd = typeof cap === 'number' && Number.isFinite(cap) && cap > 0 ? cap : MAX_USD;
  const limit = typeof r.limitUsd === 'number' && Number.isFinite(r.limitUsd) && r.limitUsd > 0
    ? Math.min(r.limitUsd, capUsd) : capUsd;
  if (r.side !== 'buy' && r.side !== 'sell') throw inputProblem('Choose which way to swap.');
  const side = r.side;
  const coin = r.coin === undefined || r.coin === null ? 'SOL' : String(r.coin);
  if (!Object.hasOwn(COINS, coin)) throw inputProblem('Zelk Bot does not swap this coin.');
  const { mint, decimals } = COINS[coin];
  const price = r.refPrice;
  const priced = typeof price === 'number' && Number.isFinite(price) && price > 0;
  const base = side === 'buy'
    ? { side, coin, inputMint: USDC_MINT, outputMint: mint, inSymbol: 'USDC', outSymbol: coin,
      inDecimals: USDC_DECIMALS, outDecimals: decimals }
    : { side, coin, inputMint: mint, outputMint: USDC_MINT, inSymbol: coin, outSymbol: 'USDC',
      inDecimals: decimals, outDecimals: USDC_DECIMALS };
  const lamportsOf = (amountIn) => (side === 'sell' && mint === SOL_MINT ? amountIn : 0n);

  const units = r.units ?? r.lamports;
  if (side === 'sell' && units !== undefined && units !== null) {
    const amountIn = readUnits(units);
    if (amountIn <= 0n) throw inputProblem('There is no ' + coin + ' to sell in this trade.');
    if (!priced) throw noPrice(coin);
    const worth = Number(amountIn) / 10 ** decimals * price;
    const cents = roundCents(worth);
    if (cents < 1) throw inputProblem('This trade is worth less than a cent, too little to swap.');
    const most = limit * EXIT_FACTOR;
    if (cents > most * 100 + CENT_EPS) {
      throw inputProblem('This sale is worth more than $' + most + ', more than a trade of the bot can be.');
    }
    return { ...base, cents, amountIn, expectedOut: worth * 1000000, inLamports: lamportsOf(amountIn) };
  }

  const usd = r.usd;
  if (typeof usd !== 'number' || !Number.isFinite(usd) || usd <= 0) throw inputProblem('Type an amount in dollars first.');
  const cents = roundCents(usd);
  if (cents < 100) throw inputProblem('The smallest swap is $1.');
  if (cents > limit * 100 + CENT_EPS) throw inputProblem('The biggest swap is $' + limit + '. Pick a smaller amount.');
  if (!priced) throw noPrice(coin);
  if (side === 'buy') {
    return { ...base, cents, amountIn: BigInt(cents) * 10000n, expectedOut: cents * 10 ** (decimals - 2) / price, inLamports: 0n };
  }
  const coinUnits = Math.floor(cents * 10 ** (decimals - 2) / price);
  if (!(coinUnits > 0)) throw inputProblem('That amount is too small at this price.');
  const amountIn = BigInt(coinUnits);
  return { ...base, cents, amountIn, expectedOut: cents * 10000, inLamports: lamportsOf(amountIn) };
}

// ---- the order -----------------------------------------------------------------------------------------------

function refusedQuote(reason, inSymbol) {
  const head = /insufficient|not enough|balance/i.test(reason)
    ? 'Your wallet does not have enough ' + inSymbol + ' for this swap.'
    : 'Jupiter could not make this swap.';
  // Jupiter's own reason often ends in a full stop already.
  const said = reason.replace(/\.+$/, '');
  return new SwapProblem(head + (said ? ' Jupiter says: ' + said + '.' : '') + NOTHING_SENT, 'quote');
}

const quoteProblem = (text) => new SwapProblem(text + NOTHING_SENT, 'quote');

/**
 * Checks Jupiter's order against the plan and reads its transaction.
 * @returns {{ bytes: Uint8Array, out: bigint, transaction: VersionedTransaction }}
 */
export function checkOrder(answer, plan) {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) {
    throw quoteProblem('Jupiter gave an answer Zelk Bot could not read.');
  }
  const present = (v) => v !== undefined && v !== null && v !== '';
  if (present(answer.errorCode) || present(answer.errorMessage) || present(answer.error)) {
    throw refusedQuote(reasonOf(answer, 'errorMessage', 'error'), plan.inSymbol);
  }
  const nonEmpty = (v) => typeof v === 'string' && v.length > 0;
  if (!nonEmpty(answer.transaction) || !nonEmpty(answer.requestId)) {
    throw quoteProblem('Jupiter did not give a transaction for this swap.');
  }
  const out = exactInteger(answer.outAmount);
  if (out === null || out <= 0n) throw quoteProblem('Jupiter did not say how much you would get.');
  const asked = { inAmount: plan.amountIn, inputMint: plan.inputMint, outputMint: plan.outputMint, swapMode: 'ExactIn' };
  for (const [field, want] of Object.entries(asked)) {
    if (answer[field] !== undefined && answer[field] !== null && String(answer[field]) !== String(want)) {
      throw quoteProblem('Jupiter answered with a different swap than the one asked for.');
    }
  }
  const bps = answer.slippageBps;
  if (bps !== undefined && bps !== null && !(typeof bps === 'number' && bps <= MAX_SLIPPAGE_BPS)) {
    throw quoteProblem('Jupiter allows the price to move too much in this swap.');
  }
  if (Math.abs(Number(out) - plan.expectedOut) / plan.expectedOut > PRICE_BAND + EPS) {
    throw new SwapProblem('The price from Jupiter is more than 2% away from the live price, so Zelk Bot stopped. '
      + 'Try again in a moment.' + NOTHING_SENT, 'price', { quoted: out.toString() });
  }
  let bytes;
  let transaction;
  try {
    bytes = fromBase64(answer.transaction);
    transaction = VersionedTransaction.deserialize(bytes);
  } catch {
    throw quoteProblem('The transaction from Jupiter could not be read.');
  }
  return { bytes, out, transaction };
}

// ---- the swapper ---------------------------------------------------------------------------------------------

/** The key header, only for a key that looks like one. */
function keyHeaders(apiKey) {
  const key = typeof apiKey === 'string' ? apiKey.trim() : '';
  return /^[A-Za-z0-9_.-]{8,200}$/.test(key) ? { 'x-api-key': key } : {};
}

/** What the wallet's failure to sign means for the owner. */
function signingProblem(error) {
  if (error instanceof SwapProblem) return error;
  const code = error && typeof error === 'object' ? Number(error.code) : NaN;
  const text = shortText(error);
  if (code === 5000 || code === 4001 || /reject|denied|declin|cancel|refus/i.test(text)) {
    return new SwapProblem('You did not approve it in the wallet.' + NOTHING_SENT, 'rejected');
  }
  if (/not supported/i.test(text)) {
    return new SwapProblem('This wallet does not let Zelk Bot ask it to sign a swap.' + NOTHING_SENT, 'unsupported');
  }
  if (/expired|timeout|timed out/i.test(text)) {
    return new SwapProblem('The wallet did not answer in time.' + NOTHING_SENT, 'timeout');
  }
  return new SwapProblem('The wallet could not sign it' + (text ? ' (' + text + ')' : '') + '.' + NOTHING_SENT, 'wallet');
}

const sameBytes = (a, b) => a.length === b.length && a.every((byte, i) => byte === b[i]);

/** Digits an amount shows: 4 for 6-decimal tokens, else at most 6. */
const shownDigits = (decimals) => (decimals === 6 ? 4 : Math.min(decimals, 6));

/**
 * What a live swap lock says to the owner, with the minutes it still lasts.
 * @param {{ at: number, signature?: string }} record @param {number} lockMs @param {number} t now
 */
export function lockText(record, lockMs, t) {
  const signature = typeof record.signature === 'string' && record.signature ? record.signature : null;
  const minutes = Math.max(1, Math.ceil((record.at + lockMs - t) / MINUTE_MS));
  return 'Zelk Bot is not sure whether the last swap went through'
    + (signature ? ' (its signature is ' + signature + ')' : '') + '. Check your wallet first. New swaps wait about '
    + minutes + ' more minute' + (minutes === 1 ? '' : 's') + '.';
}

/**
 * @param {{ fetch?: typeof fetch, now?: () => number, setTimeout?: Function, clearTimeout?: Function,
 *   store?: { read: () => any, write: (value: any) => void }, timeouts?: Partial<typeof TIMEOUTS>,
 *   base?: string, maxUsd?: number }} [options]
 */
export function createSwapper(options = {}) {
  const doFetch = options.fetch ?? ((...args) => globalThis.fetch(...args));
  const now = options.now ?? Date.now;
  const setTimer = options.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms));
  const clearTimer = options.clearTimeout ?? ((id) => globalThis.clearTimeout(id));
  const store = options.store ?? memoryStore();
  const timeouts = { ...TIMEOUTS, ...(options.timeouts || {}) };
  const base = options.base ?? JUPITER;
  const maxUsd = options.maxUsd ?? MAX_USD;
  let running = false;

  function readStore() {
    try { return store.read(); } catch { return null; }
  }
  // A storage failure must not stop the swap's own answer.
  function writeStore(value) {
    try { store.write(value); } catch { /* the lock then lasts only in this answer */ }
  }

  /** The live swap lock (or an unfinished send's mark), removing one that has run out. */
  function liveLock() {
    const record = readStore();
    if (!record || typeof record !== 'object' || typeof record.at !== 'number' || !Number.isFinite(record.at)) return null;
    const t = now();
    // A clock set back must not stretch the lock beyond its three minutes.
    if (record.at > t) {
      const moved = { ...record, at: t };
      writeStore(moved);
      return moved;
    }
    if (t - record.at >= timeouts.lockMs) {
      writeStore(null);
      return null;
    }
    return record;
  }

  function lockProblem(record) {
    const signature = typeof record.signature === 'string' && record.signature ? record.signature : null;
    return new SwapProblem(lockText(record, timeouts.lockMs, now()), 'locked', { unknown: true, signature });
  }

  /** Runs work(signal) with the request, its text and its JSON bounded together by ms. */
  function bounded(ms, work) {
    const control = new AbortController();
    return new Promise((resolve, reject) => {
      const timer = setTimer(() => {
        control.abort();
        reject(new Error('timed out'));
      }, ms);
      Promise.resolve().then(() => work(control.signal)).then(
        (value) => { clearTimer(timer); resolve(value); },
        (error) => { clearTimer(timer); reject(error); });
    });
  }

  async function readAnswer(response) {
    const text = await response.text();
    let json = null;
    try { json = JSON.parse(text); } catch { /* counts as no JSON */ }
    return { status: response.status, json };
  }

  async function askOrder(plan, wallet, apiKey) {
    const url = base + '/order?inputMint=' + plan.inputMint + '&outputMint=' + plan.outputMint
      + '&amount=' + plan.amountIn.toString() + '&taker=' + wallet + '&excludeRouters=jupiterz';
    let answer;
    try {
      answer = await bounded(timeouts.orderMs, async (signal) =>
        readAnswer(await doFetch(url, { method: 'GET', headers: keyHeaders(apiKey), signal })));
    } catch {
      throw new SwapProblem('Zelk Bot could not reach Jupiter. Check the internet and try again.' + NOTHING_SENT, 'network');
    }
    const { status, json } = answer;
    if (status === 401 || status === 403) {
      throw new SwapProblem('Jupiter wants an API key. Get a free key at ' + JUPITER_PORTAL
        + ', paste it in the Jupiter key box, and try again.' + NOTHING_SENT, 'key');
    }
    if (status === 429) {
      throw new SwapProblem('Jupiter says there are too many requests. Wait a minute and try again.' + NOTHING_SENT, 'busy');
    }
    if (status >= 500) {
      throw new SwapProblem('Jupiter is not working right now (error ' + status + '). Try again later.' + NOTHING_SENT, 'network');
    }
    if (status < 200 || status > 299) {
      throw refusedQuote(reasonOf(json, 'errorMessage', 'error', 'message') || 'error ' + status, plan.inSymbol);
    }
    return json;
  }

  async function askSignature(transaction, sign) {
    let timer;
    const asked = now();
    const late = new Promise((_, reject) => {
      timer = setTimer(() => reject(new SwapProblem('The wallet did not answer in time.' + NOTHING_SENT, 'timeout')),
        timeouts.approveMs);
    });
    let signed;
    try {
      signed = await Promise.race([Promise.resolve().then(() => sign(transaction)), late]);
    } catch (error) {
      throw signingProblem(error);
    } finally {
      clearTimer(timer);
    }
    if (now() - asked > timeouts.approveMs) {
      throw new SwapProblem('The approval came too late, so the price may have changed. Try again.' + NOTHING_SENT, 'late');
    }
    return signed;
  }

  /** The signed transaction must be the one inspected, really signed by the wallet. */
  function checkSigned(signed, kept) {
    const unusable = () => new SwapProblem('The wallet gave back something Zelk Bot could not use.' + NOTHING_SENT, 'wallet');
    if (!signed || typeof signed !== 'object' || !signed.message || !Array.isArray(signed.signatures)
      || typeof signed.message.serialize !== 'function') throw unusable();
    let bytes;
    try { bytes = Uint8Array.from(signed.message.serialize()); } catch { throw unusable(); }
    if (!sameBytes(bytes, kept)) {
      throw new SwapProblem('The wallet changed the transaction while signing it, so Zelk Bot did not send it.'
        + NOTHING_SENT, 'changed');
    }
    const first = signed.signatures[0];
    if (!first || typeof first.length !== 'number' || first.length !== 64 || !Array.from(first).some((b) => b !== 0)) {
      throw new SwapProblem('The wallet did not sign the transaction.' + NOTHING_SENT, 'unsigned');
    }
    let wire;
    try { wire = Uint8Array.from(signed.serialize()); } catch { throw unusable(); }
    return { signature: base58(first), wire };
  }

  /** The one execute request; every outcome that does not say clearly what happened is unknown. */
  async function send(order, signature, wire, apiKey) {
    const unclear = (why) => {
      writeStore({ at: now(), signature });
      return new SwapProblem('Zelk Bot is not sure whether this swap went through (' + why + '). Do not try again yet. '
        + 'Check your wallet first. Its signature is ' + signature + '.', 'unknown', { unknown: true, signature });
    };
    // A clear answer removes only this send's own mark, never a lock another page wrote since.
    const settled = () => {
      const record = readStore();
      if (record && record.sending === true && record.signature === signature) writeStore(null);
    };
    // Written before the request leaves, so a page closed mid-send still locks new swaps.
    writeStore({ at: now(), signature, sending: true });
    let answer;
    try {
      answer = await bounded(timeouts.executeMs, async (signal) => readAnswer(await doFetch(base + '/execute', {
        method: 'POST',
        headers: { 'content-type': 'application/json', ...keyHeaders(apiKey) },
        body: JSON.stringify({ signedTransaction: toBase64(wire), requestId: order.requestId }),
        signal,
      })));
    } catch {
      throw unclear('no answer from Jupiter');
    }
    const { status, json } = answer;
    if (status >= 500) throw unclear('Jupiter had an error ' + status);
    if (status < 200 || status > 299) {
      settled();
      const reason = reasonOf(json, 'errorMessage', 'error', 'message');
      throw new SwapProblem('Jupiter did not accept the swap' + (reason ? ' (' + reason + ')' : '') + '. Nothing was swapped.',
        'refused');
    }
    if (!json || typeof json !== 'object' || Array.isArray(json)) throw unclear('an unreadable answer from Jupiter');
    if (json.status === 'Failed') {
      settled();
      let reason = reasonOf(json, 'error', 'errorMessage');
      if (!reason && json.code !== undefined && json.code !== null) reason = 'code ' + shortText(json.code);
      throw new SwapProblem('The swap did not go through' + (reason ? ' (' + reason + ')' : '') + '. Nothing was swapped.',
        'failed', { signature });
    }
    if (json.status !== 'Success') throw unclear('an unclear answer from Jupiter');
    settled();
    return json;
  }

  function success(plan, order, signature, answer) {
    const reported = (...fields) => {
      for (const field of fields) {
        const value = exactInteger(answer[field]);
        if (value !== null) return value;
      }
      return null;
    };
    const inGiven = reported('inputAmountResult', 'totalInputAmount');
    const outGiven = reported('outputAmountResult', 'totalOutputAmount');
    const inRaw = inGiven ?? plan.amountIn;
    const outRaw = outGiven ?? exactInteger(order.outAmount);
    const inText = formatUnits(inRaw, plan.inDecimals, shownDigits(plan.inDecimals));
    const outText = formatUnits(outRaw, plan.outDecimals, shownDigits(plan.outDecimals));
    return {
      ok: true, signature, side: plan.side, coin: plan.coin, inText, outText,
      inSymbol: plan.inSymbol, outSymbol: plan.outSymbol, exact: inGiven !== null && outGiven !== null,
      inRaw: inRaw.toString(), outRaw: outRaw.toString(), inDecimals: plan.inDecimals, outDecimals: plan.outDecimals,
      message: 'Done. Swapped ' + inText + ' ' + plan.inSymbol + ' for ' + (outGiven === null ? 'about ' : '')
        + outText + ' ' + plan.outSymbol + '.',
    };
  }

  async function swapOnce(request) {
    const stage = (name) => {
      try { if (typeof request.onStage === 'function') request.onStage(name); } catch { /* the caller's problem */ }
    };
    if (!isSolanaAddress(request.wallet)) throw inputProblem('The wallet address is not valid.');
    if (typeof request.sign !== 'function') throw inputProblem('The wallet cannot sign right now.');
    const plan = makePlan(request, maxUsd);
    const held = liveLock();
    if (held) throw lockProblem(held);

    stage('quote');
    const order = await askOrder(plan, request.wallet, request.apiKey);
    const { transaction } = checkOrder(order, plan);
    inspect(transaction, request.wallet, plan);

    const kept = Uint8Array.from(transaction.message.serialize());
    stage('approve');
    const signed = await askSignature(transaction, request.sign);
    const { signature, wire } = checkSigned(signed, kept);

    stage('send');
    let answer;
    try {
      answer = await send(order, signature, wire, request.apiKey);
    } catch (error) {
      if (error instanceof SwapProblem) throw error;
      // The request may have left: never say otherwise.
      writeStore({ at: now(), signature });
      throw new SwapProblem('Zelk Bot is not sure whether this swap went through (' + shortText(error) + '). Do not try '
        + 'again yet. Check your wallet first. Its signature is ' + signature + '.', 'unknown', { unknown: true, signature });
    }
    return success(plan, order, signature, answer);
  }

  /** One swap; every outcome is a result, never an exception. */
  async function run(request) {
    if (running) return failure(new SwapProblem('A swap is already running. Wait for it to finish.', 'busy'));
    running = true;
    try {
      return await swapOnce(request || {});
    } catch (error) {
      if (error instanceof SwapProblem) return failure(error);
      return failure(new SwapProblem('Something unexpected stopped the swap (' + shortText(error) + ').' + NOTHING_SENT,
        'unexpected', { unknown: false }));
    } finally {
      running = false;
    }
  }

  return { run, busy: () => running, lock: liveLock, lockText: () => { const l = liveLock(); return l ? lockText(l, timeouts.lockMs, now()) : null; } };
}

function failure(problem) {
  return {
    ok: false, code: problem.code, message: problem.message, unknown: problem.unknown === true,
    signature: typeof problem.signature === 'string' ? problem.signature : null,
    ...(problem.quoted === undefined ? {} : { quoted: problem.quoted }),
  };
}
