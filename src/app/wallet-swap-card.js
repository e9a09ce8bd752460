// The test swap card: one swap of $1 to $10 between USDC and SOL, which is also what unlocks wallet
// trading for the address it worked with. Every swap needs REAL typed again.
import { JUPITER_PORTAL } from '../endpoints.js';
import { make, setText, credentialBox, labelled } from './view.js';
import { usd } from './format.js';
import { swapShown, writeUnlock } from './wallet-unlock.js';

export const TEXTS = Object.freeze({
  title: 'Test swap with real money',
  chip: 'Real money',
  hint: 'Swap up to $10 between USDC and SOL with Jupiter, to check that everything works. Your wallet app asks you to approve it. Keep a bit more than 0.01 SOL in the wallet for the network fee. You can lose money.',
  usdcFact: 'Your USDC',
  priceFact: 'SOL price',
  amountLabel: 'Amount in dollars (1 to 10)',
  wordLabel: 'Type REAL to unlock the swap buttons',
  buy: 'Swap USDC to SOL',
  sell: 'Swap SOL to USDC',
  copySignature: 'Copy the signature',
  loading: 'Loading…',
  notAvailable: 'Not available',
  waitingPrice: 'Waiting for a live price…',
  keyFold: 'Jupiter key (only if Jupiter asks for one)',
  keyHint: `Get a free key at ${JUPITER_PORTAL}. It stays on this device and is sent only to Jupiter.`,
  keyLabel: 'Jupiter key',
  keyNotKept: 'This device could not store the key, so Zelk Bot keeps it only until you close it.',
  balancesSoon: ' Your balances update in a moment.',
  signatureCopied: 'Signature copied.',
  signatureByHand: 'Press and hold the signature in the message to copy it.',
});

export const STAGES = Object.freeze({
  quote: 'Asking Jupiter for a price…',
  approve: 'Open your wallet app and approve the swap. You have about a minute.',
  send: 'Sending it to Solana…',
});

export const REASONS = Object.freeze({
  working: 'Working…',
  noPrice: 'A swap needs a live SOL price. Wait for “Live prices” at the top, or choose Kraken or Bybit EU prices.',
  amount: 'Type an amount from $1 to $10.',
  word: 'Type REAL in the box to unlock the swap buttons.',
});

const UNEXPECTED = Object.freeze({
  ok: false, code: 'unexpected', message: 'Something unexpected stopped the swap. Check your wallet before you try again.', unknown: true, signature: null,
});

export const MIN_USD = 1;
export const MAX_USD = 10;
export const START_USD = 5;
export const WORD_MAX = 8;

/** The amount box as dollars from 1 to 10, or null. "10.005" is refused, "10" is not. @param {string} text */
export function swapAmount(text) {
  const t = String(text ?? '').trim();
  if (!t) return null;
  const n = Number(t);
  return Number.isFinite(n) && n >= MIN_USD - 1e-9 && n <= MAX_USD + 1e-9 ? n : null;
}

/** "real " and "Real" count; "REALLY" does not. @param {string} word */
export const saysReal = (word) => String(word ?? '').trim().toUpperCase() === 'REAL';

/**
 * Why the two buttons are off, the first that applies; null when both are on.
 * @param {{ busy: boolean, stage: string | null, solPrice: number | null, amount: string, word: string }} f
 */
export function swapStatus(f) {
  if (f.busy) return STAGES[f.stage ?? ''] ?? REASONS.working;
  if (!(f.solPrice && f.solPrice > 0)) return REASONS.noPrice;
  if (swapAmount(f.amount) === null) return REASONS.amount;
  if (!saysReal(f.word)) return REASONS.word;
  return null;
}

/** The two facts. @param {any} state the wallet state @param {{ price: number } | null} sol @param {string} venue */
export function swapFacts(state, sol, venue) {
  const usdc = state?.usdcState === 'ok' && state.usdc ? `${state.usdc.text} USDC`
    : state?.usdcState === 'error' ? TEXTS.notAvailable : TEXTS.loading;
  const price = sol ? `${usd(sol.price)} (${venue})` : TEXTS.waitingPrice;
  return { usdc, price };
}

/**
 * What the result line shows; nothing while a swap runs.
 * @param {any} result @param {boolean} busy
 * @returns {{ good: string, bad: string, unsure: boolean, signature: string | null } | null}
 */
export function swapResultView(result, busy) {
  if (busy || !result) return null;
  const signature = typeof result.signature === 'string' && result.signature ? result.signature : null;
  if (result.ok) return { good: String(result.message ?? '') + TEXTS.balancesSoon, bad: '', unsure: false, signature };
  return { good: '', bad: String(result.message ?? ''), unsure: !!result.unknown, signature };
}

/**
 * @param {{
 *   card: HTMLElement,
 *   kit: () => any,
 *   state: () => any,
 *   solPrice: () => { price: number, symbol: string } | null,
 *   venue: () => string,
 *   keys: ReturnType<typeof import('./wallet-key.js').createKeyHolder>,
 *   storage: () => Storage | null | undefined,
 *   hasCode: () => boolean,
 *   toast: (text: string, ms?: number) => void,
 *   copy: (text: string) => Promise<boolean>,
 *   swapped: () => void,
 *   now?: () => number,
 * }} ctx
 */
export function mountSwapCard(ctx) {
  const now = ctx.now ?? Date.now;
  let busy = false;
  /** @type {string | null} */
  let stage = null;
  /** @type {any} */
  let result = null;

  const card = ctx.card;
  card.replaceChildren();
  card.classList.add('swap-card');
  const head = make('div', 'card-head');
  head.append(make('h2', 'card-title', TEXTS.title), make('span', 'chip real-chip', TEXTS.chip));
  const facts = make('dl', 'figures');
  const usdcFact = make('dd', 'swap-usdc');
  const priceFact = make('dd', 'swap-price');
  facts.append(make('dt', '', TEXTS.usdcFact), usdcFact, make('dt', '', TEXTS.priceFact), priceFact);
  const amountBox = /** @type {HTMLInputElement} */ (make('input', 'swap-amount'));
  amountBox.type = 'number';
  amountBox.step = '0.01';
  amountBox.min = String(MIN_USD);
  amountBox.max = String(MAX_USD);
  amountBox.value = String(START_USD);
  amountBox.setAttribute('inputmode', 'decimal');
  const wordBox = /** @type {HTMLInputElement} */ (make('input', 'swap-word word-box'));
  wordBox.type = 'text';
  wordBox.maxLength = WORD_MAX;
  for (const [k, v] of [['autocomplete', 'off'], ['spellcheck', 'false'], ['autocapitalize', 'characters']]) wordBox.setAttribute(k, v);
  const status = make('p', 'note swap-status');
  status.setAttribute('role', 'status');
  const buyBtn = button(TEXTS.buy, 'btn danger swap-buy');
  const sellBtn = button(TEXTS.sell, 'btn danger swap-sell');
  const actions = make('div', 'actions');
  actions.append(buyBtn, sellBtn);
  const goodLine = make('p', 'note good swap-result');
  const badLine = make('p', 'card-error swap-error');
  badLine.setAttribute('role', 'alert');
  const copyBtn = button(TEXTS.copySignature, 'btn quiet swap-copy');

  const fold = make('details', 'fold swap-key');
  const keyBox = credentialBox('password', 'swap-key-box');
  const keyNote = make('p', 'note swap-key-note', TEXTS.keyNotKept);
  keyNote.hidden = true;
  fold.append(make('summary', '', TEXTS.keyFold), make('p', 'note', TEXTS.keyHint), labelled(TEXTS.keyLabel, keyBox), keyNote);

  card.append(head, make('p', 'card-intro', TEXTS.hint), facts, labelled(TEXTS.amountLabel, amountBox),
    labelled(TEXTS.wordLabel, wordBox), status, actions, goodLine, badLine, copyBtn, fold);

  amountBox.addEventListener('input', () => draw());
  wordBox.addEventListener('input', () => draw());
  buyBtn.addEventListener('click', () => { startSwap('buy'); });
  sellBtn.addEventListener('click', () => { startSwap('sell'); });
  copyBtn.addEventListener('click', () => { copySignature(); });
  keyBox.addEventListener('change', () => { changeKey(); });
  ctx.keys.load().then((k) => { if (!keyBox.value && k) keyBox.value = k; }).catch(() => {});

  /** @param {string} text @param {string} cls */
  function button(text, cls) {
    const b = /** @type {HTMLButtonElement} */ (make('button', cls, text));
    b.type = 'button';
    return b;
  }

  async function changeKey() {
    const ok = await ctx.keys.change(keyBox.value);
    keyBox.value = ctx.keys.text();
    keyNote.hidden = ok;
  }

  const shown = () => ctx.hasCode() && swapShown(ctx.state(), ctx.kit());

  /** @param {'buy' | 'sell'} side */
  async function startSwap(side) {
    const kit = ctx.kit();
    if (busy || typeof kit?.swap !== 'function') return null;
    const sol = ctx.solPrice();
    busy = true;
    stage = 'quote';
    result = null;
    draw();
    let got;
    try {
      got = await kit.swap({
        side, usd: Number(amountBox.value), refPrice: sol ? sol.price : null, apiKey: ctx.keys.text(),
        onStage: (s) => { stage = s; draw(); },
      });
    } catch {
      got = null;
    }
    result = got && typeof got === 'object' ? got : { ...UNEXPECTED };
    busy = false;
    stage = null;
    if (result.ok && typeof result.address === 'string' && result.address) {
      // A refused write leaves trading locked: the trading card asks for a test swap again.
      writeUnlock(ctx.storage, { address: result.address, signature: typeof result.signature === 'string' ? result.signature : '', at: now() });
    }
    wordBox.value = '';
    draw();
    ctx.swapped();
    return result;
  }

  async function copySignature() {
    const sig = result?.signature;
    if (typeof sig !== 'string' || !sig) return;
    ctx.toast(await ctx.copy(sig) ? TEXTS.signatureCopied : TEXTS.signatureByHand);
  }

  function lockedResult() {
    let text = null;
    try { text = ctx.kit()?.swapLock?.() ?? null; } catch { text = null; }
    return typeof text === 'string' && text ? { ok: false, message: text, unknown: true, signature: null } : null;
  }

  function draw() {
    const show = shown();
    card.hidden = !show;
    if (!show) {
      if (!busy) result = null;
      return;
    }
    const sol = ctx.solPrice();
    const f = swapFacts(ctx.state(), sol, ctx.venue());
    setText(usdcFact, f.usdc);
    setText(priceFact, f.price);
    const why = swapStatus({ busy, stage, solPrice: sol ? sol.price : null, amount: amountBox.value, word: wordBox.value });
    setText(status, why ?? '');
    status.hidden = !why;
    status.classList.toggle('busy', busy);
    buyBtn.disabled = !!why;
    sellBtn.disabled = !!why;
    // A send cut off by a reload left a lock: said before the owner presses anything.
    const r = swapResultView(result ?? lockedResult(), busy);
    setText(goodLine, r?.good ?? '');
    goodLine.hidden = !r?.good;
    setText(badLine, r?.bad ?? '');
    badLine.hidden = !r?.bad;
    badLine.classList.toggle('unsure', !!r?.unsure);
    copyBtn.hidden = !r?.signature;
  }

  draw();
  return { render: draw, startSwap, shown, busy: () => busy, result: () => result, wordBox, amountBox, keyBox };
}
