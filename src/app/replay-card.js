// The "Test your rules" card on Settings: fetches Kraken's one-minute candles of the ticked coins,
// one coin at a time, runs the replay over them with practice money and shows what the rules
// would have done. Nothing here can place an order.
//
// The replay itself runs in a worker, so the page never freezes under it; the note counts it along
// and Cancel ends the fetching or the replay at once.
//
// How the page calls it:
//   const card = mountReplayCard({ card: $('replayCard'), app, fetch: env.fetch, clock })
//   card.render()   on every redraw of the Settings tab (the button follows another tab taking over)
import { replay as runReplay, HOURS, MAX_COINS, GAP_PCT } from '../replay.js';
import { startReplayJob } from '../replay-worker.js';
import { KRAKEN_REST, krakenRestPair, parseKrakenRest } from '../candles.js';
import { WALLET_FEE_PCT, quoteOf } from './modes.js';
import { make, setText, syncList } from './view.js';
import { usd, signedUsd, pct, tone, plural } from './format.js';
import { tradeRow, tradeKey, fillTile } from './history.js';

/** @typedef {import('../replay.js').ReplayResult} ReplayResult */
/** @typedef {import('../engine/types.js').Trade} Trade */

/** Kraken answers about one request a second. */
export const GAP_MS = 1100;
/** Long enough for the "Replaying…" note to show before the replay holds the page. */
export const PAINT_MS = 30;
/** A coin's request is given up after this long. */
export const FETCH_MS = 10000;
/** Closed trades listed under the result, newest first. */
export const TRADES_SHOWN = 10;

export const TEXTS = Object.freeze({
  intro: `A rough guide: your rules, fake checks and auto judge included, run with practice money over Kraken’s one-minute candles of the last ${HOURS} hours for your ticked coins. A candle tells only where a minute opened, how low and high it went and where it closed, and has no bid and ask, so the replay assumes a ${GAP_PCT}% spread.`,
  button: 'Replay the last 12 hours',
  demo: 'The replay uses Kraken’s real prices. Choose Kraken live prices first.',
  bybit: 'The replay uses Kraken’s prices, so it works with Kraken live prices or with wallet trading.',
  noCoins: 'Tick some coins first.',
  rules: 'Fix the marked rules first.',
  replaying: 'Replaying…',
  cancel: 'Cancel',
  cancelled: 'Replay cancelled. Press “Replay the last 12 hours” to run it again.',
  noPrices: 'Kraken sent no prices. Check your internet and try again.',
  trades: 'Trades in the replay',
  nothingMoved: 'No coin moved enough for the rules to buy.',
});

// ---- what a press replays -----------------------------------------------------------------------

/**
 * What a press would replay now: the ticked coins with a pair, stock tokens left out, the first 20,
 * and a plain copy of the practice rules with the current mode's fee; or why it can't.
 * @param {{ mode: string, bot: any, settings: any, ruleErrors?: Record<string, string> }} page
 * @returns {{ refusal: string|null, coins: string[], settings: any }}
 */
export function replayPlan(page) {
  const no = (refusal) => ({ refusal, coins: [], settings: null });
  // The form shows other rules than the saved ones the replay would run.
  if (rulesMarked(page)) return no(TEXTS.rules);
  if (page.mode === 'demo') return no(TEXTS.demo);
  if (page.mode === 'bybit' || page.mode === 'real') return no(TEXTS.bybit);
  const bot = page.bot;
  const pairs = bot?.pairs || {};
  const ticked = bot?.allowed ? [...bot.allowed] : [];
  const coins = ticked.filter((s) => pairs[s] && !pairs[s].stock).slice(0, MAX_COINS);
  if (!coins.length) return no(TEXTS.noCoins);
  // The practice budget and per-trade amount whatever the mode: the replay never uses real money.
  const settings = { ...page.settings, feePct: page.mode === 'wallet' ? WALLET_FEE_PCT : page.settings.feePct };
  return { refusal: null, coins, settings };
}

/** @param {{ ruleErrors?: Record<string, string> }} page */
function rulesMarked(page) {
  return !!page.ruleErrors && Object.keys(page.ruleErrors).length > 0;
}

/** "Getting Kraken’s prices: 2 of 5 coins…" */
export function progressNote(n, of) {
  return 'Getting Kraken’s prices: ' + n + ' of ' + plural(of, 'coin') + '…';
}

/** "Replaying… 40%": the share of the replayed prices done. */
export function replayingNote(done, total) {
  return TEXTS.replaying + ' ' + Math.min(100, Math.floor((done * 100) / Math.max(1, total))) + '%';
}

/** "1 coin could not be loaded and is left out."; nothing when every coin came. */
export function missedNote(missed) {
  if (!missed) return '';
  return plural(missed, 'coin') + ' could not be loaded and ' + (missed === 1 ? 'is' : 'are') + ' left out.';
}

/**
 * One coin's candles from Kraken's public OHLC endpoint; none when the request fails or Kraken
 * says no. Kraken sends its last 720 one-minute candles when no start is given.
 * @param {string} symbol
 * @param {{ fetch: typeof fetch, clock: { setTimeout: Function, clearTimeout: Function }, signal?: AbortSignal }} io
 * @returns {Promise<import('../candles.js').Candle[]>}
 */
export async function fetchCandles(symbol, { fetch, clock, signal }) {
  const query = new URLSearchParams({ pair: krakenRestPair(symbol), interval: '1' });
  const stop = new AbortController();
  // Cancel ends the request under way too.
  if (signal) {
    if (signal.aborted) return [];
    signal.addEventListener('abort', () => stop.abort(), { once: true });
  }
  // The worker clock keeps the limit while the window is minimized.
  const timer = clock.setTimeout(() => stop.abort(), FETCH_MS);
  try {
    const res = await fetch(`${KRAKEN_REST}?${query}`, {
      method: 'GET', cache: 'no-store', credentials: 'omit', referrerPolicy: 'no-referrer', signal: stop.signal,
    });
    if (!res.ok) return [];
    return parseKrakenRest(await res.json());
  } catch {
    return [];
  } finally {
    clock.clearTimeout(timer);
  }
}

// ---- the run ------------------------------------------------------------------------------------

/**
 * @typedef {object} ReplayState
 * @property {boolean} busy
 * @property {string} note
 * @property {ReplayResult|null} result
 * @property {string|null} refusedIn the mode a refusal note was given in
 */

/**
 * The card's run, apart from the DOM: one replay at a time, none once another tab took over.
 * `run` replays at once on the page (tests); `startJob` starts one in the worker (the default).
 * @param {{ app: any, fetch: typeof fetch,
 *   clock: { sleep: (ms: number) => Promise<void>, setTimeout: Function, clearTimeout: Function },
 *   onChange?: () => void, run?: typeof runReplay, startJob?: typeof startReplayJob }} ctx
 */
export function createReplayer(ctx) {
  const { app, clock } = ctx;
  const onChange = ctx.onChange || (() => {});
  const startJob = ctx.startJob || (ctx.run ? atOnce(ctx.run) : startReplayJob);
  /** @type {ReplayState} */
  const state = { busy: false, note: '', result: null, refusedIn: null };
  const tell = (note) => { state.note = note; onChange(); };
  // The press under way; Cancel moves it on, so whatever that press still awaits changes nothing.
  let current = 0;
  /** @type {AbortController|null} */
  let fetching = null;
  /** @type {import('../replay-worker.js').ReplayJob|null} */
  let job = null;

  async function press() {
    if (state.busy || app.otherTab) return;
    const plan = replayPlan(app);
    if (plan.refusal !== null) {
      // The old result would read as an answer to this press.
      state.result = null;
      state.refusedIn = app.mode;
      tell(plan.refusal);
      return;
    }
    const mine = ++current;
    const live = () => mine === current;
    state.busy = true;
    state.refusedIn = null;
    state.result = null;
    fetching = new AbortController();
    const signal = fetching.signal;
    // The coins' quotes and pair details come from the bot the press was made under.
    const bot = app.bot;
    /** @type {Record<string, { candles: any[], volumeUsd: number }>} */
    const coins = {};
    /** @type {Record<string, any>} */
    const pairs = {};
    let missed = 0;
    let result = null;
    try {
      const total = plan.coins.length;
      for (let i = 0; i < total; i++) {
        const symbol = plan.coins[i];
        tell(progressNote(i + 1, total));
        if (i > 0) await clock.sleep(GAP_MS);
        if (!live()) return;
        const candles = await fetchCandles(symbol, { fetch: ctx.fetch, clock, signal });
        if (!live()) return;
        if (!candles.length) { missed++; continue; }
        const volumeUsd = Number(quoteOf(bot, symbol)?.volumeUsd);
        coins[symbol] = { candles, volumeUsd: Number.isFinite(volumeUsd) ? volumeUsd : 0 };
        if (bot?.pairs?.[symbol]) pairs[symbol] = bot.pairs[symbol];
      }
      fetching = null;
      tell(TEXTS.replaying);
      await clock.sleep(PAINT_MS);
      if (!live()) return;
      job = startJob({ settings: plan.settings, coins, pairs }, {
        clock,
        onProgress: (done, of) => { if (live()) tell(replayingNote(done, of)); },
      });
      result = await job.done;
    } catch (err) {
      console.error('The replay failed:', err);
      result = null;
    }
    if (!live()) return;
    job = null;
    state.busy = false;
    state.result = result || null;
    tell(result ? missedNote(missed) : TEXTS.noPrices);
  }

  /** Ends the press under way at once: nothing of it is kept. */
  function cancel() {
    if (!state.busy) return;
    current++;
    if (fetching) fetching.abort();
    if (job) job.cancel();
    fetching = null;
    job = null;
    state.busy = false;
    state.result = null;
    tell(TEXTS.cancelled);
  }

  return { state, press, cancel };
}

/**
 * A replay run at once on the page, as a job.
 * @param {typeof runReplay} run
 * @returns {typeof startReplayJob}
 */
function atOnce(run) {
  return (input) => {
    const job = {
      done: Promise.resolve().then(() => run(input)),
      cancelled: false,
      inWorker: false,
      cancel() { job.cancelled = true; },
    };
    return job;
  };
}

// ---- the result ---------------------------------------------------------------------------------

const two = (n) => String(n).padStart(2, '0');
const hhmm = (t) => { const d = new Date(t); return two(d.getHours()) + ':' + two(d.getMinutes()); };

/**
 * The parts of the skip sentence, in order: the reasons counted together, and the words for one
 * and for more.
 * @type {ReadonlyArray<[string[], string, string]>}
 */
const SKIP_PARTS = Object.freeze([
  [['fake_low'], 'fake low', 'fake lows'],
  [['fake_jump'], 'fake jump', 'fake jumps'],
  [['too_fast'], 'drop that went back up too fast', 'drops that went back up too fast'],
  [['not_low'], 'drop that was not cheaper than 15 min before', 'drops that were not cheaper than 15 min before'],
  [['judge_wiggle', 'judge_new'], 'move the auto judge said no to', 'moves the auto judge said no to'],
  [['max_open', 'cooldown', 'holding', 'daily_limit', 'streak_pause', 'rate_limit', 'loss_limit'],
    'move skipped while a safety rule or the open-trade limit said wait', 'moves skipped while a safety rule or the open-trade limit said wait'],
]);

/**
 * "Skipped: 2 fake lows, 1 move the auto judge said no to."; with nothing to tell, nothing after a
 * buy, else that no coin moved enough. Other reasons are counted but not told.
 * @param {Record<string, number>} skipped
 * @param {number} buys
 */
export function skipSentence(skipped, buys) {
  const parts = [];
  for (const [reasons, one, more] of SKIP_PARTS) {
    const n = reasons.reduce((sum, r) => sum + (Number(skipped?.[r]) || 0), 0);
    if (n > 0) parts.push(n + ' ' + (n === 1 ? one : more));
  }
  if (parts.length) return 'Skipped: ' + parts.join(', ') + '.';
  return buys > 0 ? '' : TEXTS.nothingMoved;
}

/**
 * Everything the result shows, apart from the DOM.
 * @param {ReplayResult} r
 */
export function resultView(r) {
  const hours = Math.max(1, Math.round((r.to - r.from) / 3600000));
  const line = 'From ' + hhmm(r.from) + ' to ' + hhmm(r.to) + ' (' + plural(hours, 'hour') + '), ' + plural(r.coins, 'coin') + ', '
    + usd(r.budget) + ' of practice money and up to ' + usd(r.perTrade) + ' a trade.';
  const sold = r.sold.length;
  const closed = r.wins + r.losses;
  const openPnl = r.open.reduce((sum, p) => sum + p.pnl, 0);
  const tiles = [
    { label: 'Result after fees', value: signedUsd(r.netUsd), tone: tone(r.netUsd), sub: pct(r.netPct) + ' of the budget' },
    { label: 'Buys', value: String(r.buys), tone: '', sub: sold ? plural(sold, 'sale') : 'No sales' },
    closed
      ? { label: 'Trades won', value: r.wins + ' of ' + closed, tone: '', sub: r.losses + ' lost' }
      : { label: 'Trades won', value: 'None closed', tone: '', sub: '' },
    { label: 'Still open', value: String(r.open.length), tone: '', sub: signedUsd(openPnl) + ' if sold now' },
  ];
  return {
    line,
    tiles,
    trades: r.sold.slice(-TRADES_SHOWN).reverse(),
    skip: skipSentence(r.skipped, r.buys),
  };
}

// ---- drawing ------------------------------------------------------------------------------------

/**
 * Builds the card's content under its heading and returns its controls.
 * @param {{ card: HTMLElement, app: any, fetch: typeof fetch,
 *   clock: { sleep: (ms: number) => Promise<void>, setTimeout: Function, clearTimeout: Function },
 *   now?: () => number, run?: typeof runReplay, startJob?: typeof startReplayJob }} ctx
 */
export function mountReplayCard(ctx) {
  const { card, app } = ctx;
  const now = ctx.now || (() => Date.now());

  const intro = make('p', 'note replay-intro', TEXTS.intro);
  const button = /** @type {HTMLButtonElement} */ (make('button', 'btn primary replay-run', TEXTS.button));
  button.type = 'button';
  const stop = /** @type {HTMLButtonElement} */ (make('button', 'btn replay-cancel', TEXTS.cancel));
  stop.type = 'button';
  const note = make('p', 'replay-note');
  note.setAttribute('aria-live', 'polite');
  const box = make('div', 'replay-result');
  const line = make('p', 'replay-line');
  const tiles = make('div', 'figures replay-tiles');
  const tileParts = [0, 1, 2, 3].map(() => {
    const cell = make('div', 'figure');
    const label = make('span', 'fig-label');
    const value = make('b', 'num');
    const sub = make('small', 'fig-sub');
    cell.append(label, value, sub);
    tiles.append(cell);
    return { label, value, sub };
  });
  const tradesTitle = make('h3', 'replay-trades-title', TEXTS.trades);
  const list = make('div', 'hist-list replay-list');
  const skip = make('p', 'note replay-skip');
  box.append(line, tiles, tradesTitle, list, skip);
  card.append(intro, button, stop, note, box);

  const replayer = createReplayer({ app, fetch: ctx.fetch, clock: ctx.clock, run: ctx.run, startJob: ctx.startJob, onChange: () => draw() });
  const { state } = replayer;
  button.addEventListener('click', () => { replayer.press(); });
  stop.addEventListener('click', () => { replayer.cancel(); });

  /** @type {ReplayResult|null} */
  let drawn = null;

  function draw() {
    // A refusal answers the mode it was given in; after a change of mode, or once the marked
    // rules are fixed, it no longer holds.
    if (state.refusedIn !== null && (state.refusedIn !== app.mode || (state.note === TEXTS.rules && !rulesMarked(app)))) {
      state.refusedIn = null;
      state.note = '';
    }
    button.disabled = state.busy || !!app.otherTab;
    stop.hidden = !state.busy;
    setText(note, state.note);
    note.hidden = !state.note;
    box.hidden = !state.result;
    if (state.result === drawn) return;
    drawn = state.result;
    if (!drawn) return;
    const v = resultView(drawn);
    setText(line, v.line);
    v.tiles.forEach((t, i) => fillTile(tileParts[i], t));
    tradesTitle.hidden = v.trades.length === 0;
    const at = now();
    // Rows are kept only within one result: another run may close a trade at the same times with
    // other amounts, and a kept row would show the old ones.
    syncList(list, [], tradeKey, () => make('div'), () => {});
    syncList(list, v.trades, tradeKey, (t) => tradeRow(t, at, false), () => {});
    setText(skip, v.skip);
    skip.hidden = !v.skip;
  }

  draw();
  return { render: draw, press: () => replayer.press(), cancel: () => replayer.cancel(), state };
}
