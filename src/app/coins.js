// The Coins tab: the pairs the feed delivered, searchable and filtered by kind, where the owner ticks
// the coins the bot may buy. The order is made only when asked for (or once more when most prices
// have come in), so rows never jump under a finger while boxes are ticked.
//
// How the page calls it:
//   const coins = mountCoins({ app, save, render, toast, showTab, walletSymbols,
//                              buyButton, openBuy, openCoin, lineWords, now })   once at start
//   coins.render()                     every redraw while the Coins tab shows
//   coins.markDirty()                  when the order must be made again
//   coins.setAllowed(symbol, on)       ticking one coin anywhere (movers, coin screen, alerts)
//   coins.alsoWatchButtons(container)  once; its render() on every redraw while Home shows
import { make, setText, syncList, avatar } from './view.js';
import { pct, tone, price, coinName, plural } from './format.js';
import { lineWords as radarLineWords, liquidCoins, moreLiquid } from './radar.js';
import { buyButtonState } from './market.js';

/** @typedef {import('../engine/types.js').Pair} Pair */
/** @typedef {import('../engine/types.js').Quote} Quote */
/** @typedef {'all'|'crypto'|'solana'|'stock'} CoinFilter */

/** At most this many rows are shown; a search finds the others. */
export const COIN_ROWS = 60;
/** "Tick only the top 10 by volume". */
export const TOP_PICK = 10;
/** Most prices are in when more than this share of the pairs have a stored quote. */
export const MOST_IN = 0.8;
const REFUSAL_MS = 6000;

export const COIN_WORDS = Object.freeze({
  head: 'Tick what the bot may buy. Tap a coin’s letter to see its chart, or press Buy to buy it with practice money.',
  headReal: 'Tick what the bot may buy. Tap a coin’s letter to see its chart, or press Buy to buy it with real money from your Bybit EU account.',
  headWallet: 'Tick what the bot may buy. Tap a coin’s letter to see its chart, or press Buy to swap USDC from your wallet for it, once you approve it in your wallet app.',
  waiting: 'Waiting for the coin list.',
  noMatch: 'No coin matches that search.',
  stockFlag: 'Stock token',
  skipped: 'Skipped now: thin volume or wide spread',
  noneLiquid: 'Nothing here passes your volume and spread rules right now.',
  noPrices: 'No prices yet. Try again in a moment.',
  noList: 'The coin list hasn’t arrived yet.',
  buyYourself: 'Buy a coin yourself',
});

export const STOCK_NOTES = Object.freeze({
  loading: 'Loading Kraken’s stock tokens…',
  none: 'Kraken’s price feed didn’t list any stock tokens.',
  failed: 'Couldn’t load Kraken’s stock tokens. The app tries again when it reconnects.',
  refused: 'Kraken refused prices for a stock token: ',
  ok: 'Stock tokens, such as AAPLx, follow share prices. Here you can scan them and practise on them. Kraken doesn’t let EU accounts trade them through its API. Many trade too little to pass your volume rule, so the bot skips those.',
});

const FILTERS = Object.freeze(['all', 'crypto', 'solana', 'stock']);
// Made on first use: the first Intl object on the page's thread starts its locale data.
let collatorMade = null;
const collator = { compare: (a, b) => (collatorMade ??= new Intl.Collator()).compare(a, b) };
const mapGet = (m, key) => (m instanceof Map ? m.get(key) : m?.[key]);

/** The wallet's coin names ("SOL", "JUP", …) from its pair symbols. @param {Iterable<string>} symbols */
export function walletNames(symbols) {
  return [...(symbols ?? [])].map(coinName);
}

/**
 * A Solana coin: not a stock token, and its coin name is one of the wallet's, whatever the exchange
 * calls the pair ("SOL/USD", "SOL/USDC").
 * @param {string} symbol @param {Pair|undefined} pair @param {Set<string>} names
 */
export function isSolanaCoin(symbol, pair, names) {
  return !pair?.stock && names.has(coinName(symbol).toUpperCase());
}

/**
 * The pairs in view, in the pairs' own order.
 * @param {Record<string, Pair>} pairs
 * @param {{ filter: string, wallet: boolean, walletSymbols: Iterable<string> }} o
 */
export function coinsInView(pairs, { filter, wallet, walletSymbols }) {
  const all = Object.keys(pairs ?? {});
  if (wallet) {
    const mine = new Set(walletSymbols ?? []);
    return all.filter((s) => mine.has(s));
  }
  const names = new Set(walletNames(walletSymbols).map((n) => n.toUpperCase()));
  if (filter === 'stock') return all.filter((s) => !!pairs[s]?.stock);
  if (filter === 'crypto') return all.filter((s) => !pairs[s]?.stock);
  if (filter === 'solana') return all.filter((s) => isSolanaCoin(s, pairs[s], names));
  return all;
}

/**
 * The filter bar: which buttons show, their words, and the filter in force (a filter whose kind
 * has vanished falls back to "all").
 * @param {Record<string, Pair>} pairs
 * @param {{ filter: string, wallet: boolean, walletSymbols: Iterable<string> }} o
 */
export function filterBar(pairs, { filter, wallet, walletSymbols }) {
  const names = new Set(walletNames(walletSymbols).map((n) => n.toUpperCase()));
  let stock = 0;
  let solana = 0;
  for (const [symbol, pair] of Object.entries(pairs ?? {})) {
    if (pair?.stock) stock += 1;
    else if (isSolanaCoin(symbol, pair, names)) solana += 1;
  }
  let now = FILTERS.includes(filter) ? filter : 'all';
  if ((now === 'stock' || now === 'crypto') && stock === 0) now = 'all';
  if (now === 'solana' && solana === 0) now = 'all';
  return {
    hidden: wallet || (stock === 0 && solana === 0),
    filter: /** @type {CoinFilter} */ (now),
    crypto: { hidden: stock === 0 },
    stock: { hidden: stock === 0, text: `Stock tokens (${stock})` },
    solana: { hidden: solana === 0, text: `Solana (${solana})` },
  };
}

/** The note on stock tokens, Kraken practice only; '' for none. @param {string} mode @param {any} stockState */
export function stockNoteText(mode, stockState) {
  if (mode !== 'live' || !stockState) return '';
  const state = stockState.state;
  if (state === 'refused') return STOCK_NOTES.refused + String(stockState.error ?? '');
  return Object.prototype.hasOwnProperty.call(STOCK_NOTES, state) ? STOCK_NOTES[state] : '';
}

/** Stored quotes for more than 80 % of the pairs. @param {any} bot */
export function mostPricesIn(bot) {
  const symbols = Object.keys(bot?.pairs ?? {});
  if (!symbols.length) return false;
  let priced = 0;
  for (const s of symbols) if (mapGet(bot.quotes, s)) priced += 1;
  return priced > symbols.length * MOST_IN;
}

const volumeOf = (bot, symbol) => {
  const v = mapGet(bot.quotes, symbol)?.volumeUsd;
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
};

/**
 * The shown order: matches of the search (in the coin name, any letter case); the exact name first,
 * then ticked coins, then by 24-hour volume, then by symbol. The first 60.
 * @param {string[]} symbols the coins in view
 * @param {any} bot reads `allowed` and `quotes`
 * @param {string} search
 * @returns {{ order: string[], matches: number }}
 */
export function orderCoins(symbols, bot, search) {
  const want = String(search ?? '').trim().toUpperCase();
  const allowed = bot.allowed ?? new Set();
  const rows = [];
  for (const symbol of symbols) {
    const name = coinName(symbol).toUpperCase();
    if (!name.includes(want)) continue;
    rows.push({ symbol, exact: want !== '' && name === want, ticked: allowed.has(symbol), volume: volumeOf(bot, symbol) });
  }
  rows.sort((a, b) => (Number(b.exact) - Number(a.exact)) || (Number(b.ticked) - Number(a.ticked))
    || (b.volume - a.volume) || collator.compare(a.symbol, b.symbol));
  return { order: rows.slice(0, COIN_ROWS).map((r) => r.symbol), matches: rows.length };
}

/**
 * Keeps the shown order between redraws: made again only when marked, or once more when the last
 * order was made before most prices were in and now they are.
 */
export function createOrderKeeper() {
  let order = /** @type {string[]} */ ([]);
  let matches = 0;
  let madeWithPrices = false;
  return {
    /**
     * @param {{ dirty: boolean, bot: any, symbols: string[], search: string }} o
     * @returns {{ order: string[], matches: number, made: boolean }}
     */
    take({ dirty, bot, symbols, search }) {
      const mostIn = mostPricesIn(bot);
      const made = dirty || (!madeWithPrices && mostIn);
      if (made) {
        ({ order, matches } = orderCoins(symbols, bot, search));
        madeWithPrices = mostIn;
      }
      return { order, matches, made };
    },
  };
}

/** The line under the list; '' for none. @param {{ pairsKnown: boolean, shown: number, matches: number }} o */
export function listNoteText({ pairsKnown, shown, matches }) {
  if (!pairsKnown) return COIN_WORDS.waiting;
  if (matches === 0) return COIN_WORDS.noMatch;
  if (matches > shown) return `Showing ${shown} of ${matches}. Search to find the others.`;
  return '';
}

/** The Auto % line in words: no decimals from 10 %, one below ("2.4%"). @param {number} p */
export const defaultLineWords = (p) => radarLineWords(p);

/**
 * A coin's flags, joined by ". ".
 * @param {string} symbol
 * @param {any} bot
 * @param {{ now: number, lineWords?: (p: number) => string }} o
 */
export function coinFlags(symbol, bot, { now, lineWords = defaultLineWords }) {
  const flags = [];
  const stock = !!bot.pairs?.[symbol]?.stock;
  if (stock) flags.push(COIN_WORDS.stockFlag);
  const quote = mapGet(bot.quotes, symbol);
  if (quote && !bot.passesFilters(quote)) flags.push(COIN_WORDS.skipped);
  const s = bot.settings;
  if (s.autoPct && !stock && bot.allowed?.has(symbol)) {
    const jump = s.buyOn === 'jump';
    const sign = jump ? '+' : '-';
    const line = typeof bot.autoLine === 'function' ? bot.autoLine(symbol, now) : null;
    flags.push(line ? 'Its Auto %: ' + sign + lineWords(line.pct)
      : 'Auto % is still learning it (your ' + sign + (jump ? s.jumpPct : s.dipPct) + '% for now)');
  }
  return flags.join('. ');
}

/**
 * The tab's header, saying what Buy really spends in this mode.
 * @param {any} bot reads `real` and `venue`
 */
export function coinHead(bot) {
  if (!bot?.real) return COIN_WORDS.head;
  return bot.venue === 'wallet' ? COIN_WORDS.headWallet : COIN_WORDS.headReal;
}

/**
 * One row's words and marks.
 * @param {string} symbol
 * @param {any} bot
 * @param {{ now: number, lineWords?: (p: number) => string }} o
 */
export function coinRowView(symbol, bot, o) {
  const coin = coinName(symbol);
  const quote = mapGet(bot.quotes, symbol);
  const change = quote?.change24h;
  return {
    coin,
    stock: !!bot.pairs?.[symbol]?.stock,
    ticked: !!bot.allowed?.has(symbol),
    tickLabel: 'Let the bot buy ' + coin,
    lookLabel: 'Open the ' + coin + ' chart',
    flags: coinFlags(symbol, bot, o),
    price: quote ? price(quote.mid) : '—',
    change: pct(change),
    tone: tone(change),
  };
}

/**
 * "Tick only the top 10 by volume" over the coins in view.
 * @param {any} bot @param {string[]} symbols
 * @returns {{ chosen: string[] } | { message: string }}
 */
export function topPick(bot, symbols) {
  const passing = symbols
    .map((symbol) => ({ symbol, quote: mapGet(bot.quotes, symbol) }))
    .filter((r) => r.quote && bot.passesFilters(r.quote));
  if (!passing.length) return { message: (bot.quotes?.size ?? Object.keys(bot.quotes ?? {}).length) > 0 ? COIN_WORDS.noneLiquid : COIN_WORDS.noPrices };
  passing.sort((a, b) => (volumeOf(bot, b.symbol) - volumeOf(bot, a.symbol)) || collator.compare(a.symbol, b.symbol));
  return { chosen: passing.slice(0, TOP_PICK).map((r) => r.symbol) };
}

/** "Tick all" over the coins in view. @param {any} bot @param {string[]} symbols */
export function allPick(bot, symbols) {
  if (!Object.keys(bot?.pairs ?? {}).length) return { message: COIN_WORDS.noList };
  return { chosen: [...symbols] };
}

/**
 * A quick pick replaces the ticks in view with its choice; ticks out of view stay. In place, so
 * everything holding the bot's set sees the change.
 * @param {Set<string>} allowed @param {string[]} inView @param {string[]} chosen
 */
export function replaceTicks(allowed, inView, chosen) {
  for (const s of inView) allowed.delete(s);
  for (const s of chosen) allowed.add(s);
  return allowed;
}

/**
 * Ticks or unticks one coin in the bot's set; with wallet trading only wallet coins may be ticked.
 * @param {any} bot @param {string} symbol @param {boolean} on
 * @param {{ wallet: boolean, walletSymbols: string[] }} o
 * @returns {{ ok: true } | { ok: false, message: string }}
 */
export function tickCoin(bot, symbol, on, { wallet, walletSymbols }) {
  if (on && wallet && !(walletSymbols ?? []).includes(symbol)) return { ok: false, message: walletRefusal(walletNames(walletSymbols)) };
  if (on) bot.allowed.add(symbol);
  else bot.allowed.delete(symbol);
  return { ok: true };
}

/** Ticking a coin that isn't a wallet coin, with wallet trading. @param {string[]} names */
export const walletRefusal = (names) => 'With wallet trading the bot buys only the Solana coins on its list: ' + names.join(', ') + '.';
/** "Also watch" with wallet trading. @param {string[]} names */
export const walletWatchText = (names) => 'With wallet trading, tick the Solana coins you want on the Coins tab: ' + names.join(', ') + '.';

/**
 * The two buttons under the radar: "Also watch" (liquid coins not ticked, never on the demo market)
 * and "Buy a coin yourself" (while prices are live).
 * @param {any} bot @param {{ mode: string, live: boolean }} o
 */
export function alsoWatchView(bot, { mode, live }) {
  const more = bot ? moreLiquid(bot, mode === 'demo') : 0;
  return {
    alsoShown: live && more > 0,
    alsoText: 'Also watch ' + plural(more, 'more liquid coin'),
    buyShown: live,
  };
}

// ---- on screen ----------------------------------------------------------------------------------

/**
 * @typedef {object} CoinsCtx
 * @property {any} app the page state: bot, mode, status, otherTab, stockState, coinFilter, coinSearch, coinsDirty
 * @property {() => void} save
 * @property {() => void} render asks for a page redraw
 * @property {(text: string, ms?: number) => void} toast
 * @property {(tab: string) => void} [showTab]
 * @property {string[]} walletSymbols the pairs wallet trading may trade ("SOL/USD", …)
 * @property {(symbol: string) => { text: string, disabled: boolean, label?: string }} [buyButton]
 * @property {(symbol: string) => void} [openBuy]
 * @property {(symbol: string) => void} [openCoin]
 * @property {(pct: number) => string} [lineWords]
 * @property {() => number} [now]
 * @property {Document} [doc]
 */

/**
 * Builds the tab's own parts inside the existing section and wires its controls.
 * @param {CoinsCtx} ctx
 */
export function mountCoins(ctx) {
  const doc = ctx.doc ?? document;
  const $ = (id) => doc.getElementById(id);
  const app = ctx.app;
  const now = ctx.now ?? (() => Date.now());
  const lineWords = ctx.lineWords ?? defaultLineWords;
  const openBuy = ctx.openBuy ?? (() => {});
  const openCoin = ctx.openCoin ?? (() => {});
  const keeper = createOrderKeeper();
  const list = $('coinList');
  const search = /** @type {HTMLInputElement} */ ($('coinSearch'));
  const bar = $('coinFilter');
  const wallet = () => app.mode === 'wallet';
  const names = () => walletNames(ctx.walletSymbols);
  // The page's own button state knows whether the real-money executor is halted; without it, never.
  const buyButton = (symbol) => (ctx.buyButton ? ctx.buyButton(symbol) : buyButtonState(symbol, { bot: app.bot, otherTab: app.otherTab }));

  const card = list.closest('.card') ?? list.parentElement;
  const head = card.querySelector('.coin-head') ?? make('p', 'coin-head note', COIN_WORDS.head);
  if (!head.parentElement) card.prepend(head);
  const note = make('p', 'coin-note note');
  list.after(note);

  const markDirty = () => { app.coinsDirty = true; };

  /** Ticks or unticks one coin; false when wallet trading refuses it. */
  function setAllowed(symbol, on) {
    const bot = app.bot;
    if (!bot) return false;
    const r = tickCoin(bot, symbol, !!on, { wallet: wallet(), walletSymbols: ctx.walletSymbols });
    if (r.ok === false) { ctx.toast(r.message, REFUSAL_MS); return false; }
    ctx.save();
    ctx.render();
    return true;
  }

  const inView = () => coinsInView(app.bot?.pairs ?? {}, { filter: app.coinFilter, wallet: wallet(), walletSymbols: ctx.walletSymbols });

  function quickPick(which) {
    const bot = app.bot;
    if (!bot) return;
    const symbols = inView();
    const r = which === 'top' ? topPick(bot, symbols) : which === 'all' ? allPick(bot, symbols) : { chosen: [] };
    if ('message' in r) { ctx.toast(r.message); return; }
    replaceTicks(bot.allowed, symbols, r.chosen);
    markDirty();
    ctx.save();
    ctx.render();
  }

  bar.addEventListener('click', (e) => {
    const b = /** @type {Element} */ (e.target).closest?.('[data-filter]');
    if (!b) return;
    app.coinFilter = b.getAttribute('data-filter');
    markDirty();
    ctx.render();
  });
  search.addEventListener('input', () => {
    app.coinSearch = search.value;
    markDirty();
    ctx.render();
  });
  $('pickTop').addEventListener('click', () => quickPick('top'));
  $('pickAll').addEventListener('click', () => quickPick('all'));
  $('pickNone').addEventListener('click', () => quickPick('none'));
  list.addEventListener('change', (e) => {
    const box = /** @type {HTMLInputElement} */ (e.target);
    const symbol = box.closest?.('[data-coin]')?.getAttribute('data-coin');
    if (!symbol || !box.classList.contains('coin-tick')) return;
    if (!setAllowed(symbol, box.checked)) box.checked = !!app.bot?.allowed?.has(symbol);
  });
  list.addEventListener('click', (e) => {
    const t = /** @type {Element} */ (e.target);
    const symbol = t.closest?.('[data-coin]')?.getAttribute('data-coin');
    if (!symbol) return;
    // The name opens the chart as the badge does; the badge stays the keyboard's way in.
    if (t.closest('.coin-look') || t.closest('.coin-sym')) openCoin(symbol);
    else if (t.closest('.coin-buy')) openBuy(symbol);
  });

  function createRow(symbol) {
    const row = make('div', 'coin-row');
    row.setAttribute('data-coin', symbol);
    const tick = /** @type {HTMLInputElement} */ (make('input', 'coin-tick'));
    tick.type = 'checkbox';
    const look = make('button', 'coin-look');
    look.setAttribute('type', 'button');
    const text = make('div', 'coin-text');
    text.append(make('span', 'coin-sym'), make('span', 'coin-flags'));
    const buy = make('button', 'coin-buy');
    buy.setAttribute('type', 'button');
    row.append(tick, look, text, make('span', 'coin-price num'), make('span', 'pill coin-change'), buy);
    return row;
  }

  function updateRow(row, symbol) {
    const v = coinRowView(symbol, app.bot, { now: now(), lineWords });
    const tick = /** @type {HTMLInputElement} */ (row.querySelector('.coin-tick'));
    if (tick.checked !== v.ticked) tick.checked = v.ticked;
    if (tick.getAttribute('aria-label') !== v.tickLabel) tick.setAttribute('aria-label', v.tickLabel);
    const look = row.querySelector('.coin-look');
    const badge = look.firstElementChild;
    if (!badge || badge.classList.contains('stock') !== v.stock) look.replaceChildren(avatar(v.coin, v.stock));
    if (look.getAttribute('aria-label') !== v.lookLabel) look.setAttribute('aria-label', v.lookLabel);
    setText(row.querySelector('.coin-sym'), v.coin);
    const flags = /** @type {HTMLElement} */ (row.querySelector('.coin-flags'));
    setText(flags, v.flags);
    flags.hidden = !v.flags;
    setText(row.querySelector('.coin-price'), v.price);
    const change = row.querySelector('.coin-change');
    setText(change, v.change);
    change.classList.toggle('up', v.tone === 'up');
    change.classList.toggle('down', v.tone === 'down');
    const b = buyButton(symbol);
    const buy = /** @type {HTMLButtonElement} */ (row.querySelector('.coin-buy'));
    setText(buy, b.text);
    if (buy.disabled !== !!b.disabled) buy.disabled = !!b.disabled;
    const label = b.label ?? '';
    if (label && buy.getAttribute('aria-label') !== label) buy.setAttribute('aria-label', label);
    else if (!label) buy.removeAttribute('aria-label');
  }

  function drawBar(pairs) {
    const f = filterBar(pairs, { filter: app.coinFilter, wallet: wallet(), walletSymbols: ctx.walletSymbols });
    if (f.filter !== app.coinFilter) { app.coinFilter = f.filter; markDirty(); }
    bar.hidden = f.hidden;
    for (const b of /** @type {NodeListOf<HTMLElement>} */ (bar.querySelectorAll('[data-filter]'))) {
      const kind = b.getAttribute('data-filter');
      const part = kind === 'all' ? null : f[kind];
      b.hidden = !!part?.hidden;
      if (part?.text) setText(b, part.text);
      b.setAttribute('aria-pressed', String(kind === f.filter));
    }
  }

  function render() {
    const bot = app.bot;
    if (!bot) return;
    const pairs = bot.pairs ?? {};
    drawBar(pairs);
    setText(head, coinHead(bot));
    // Ticking every coin at once is too easy a mistake with real money.
    const pickAll = /** @type {HTMLElement} */ ($('pickAll'));
    if (pickAll.hidden !== !!bot.real) pickAll.hidden = !!bot.real;
    const stock = /** @type {HTMLElement} */ ($('stockNote'));
    const stockText = stockNoteText(app.mode, app.stockState);
    setText(stock, stockText);
    stock.hidden = !stockText;
    if (search.value !== app.coinSearch) search.value = app.coinSearch;
    const { order, matches } = keeper.take({ dirty: !!app.coinsDirty, bot, symbols: inView(), search: app.coinSearch });
    app.coinsDirty = false;
    // A pair gone since the order was made leaves no row behind.
    const rows = order.filter((s) => pairs[s] !== undefined);
    syncList(list, rows, (s) => s, createRow, updateRow);
    const text = listNoteText({ pairsKnown: Object.keys(pairs).length > 0, shown: rows.length, matches });
    setText(note, text);
    note.hidden = !text;
  }

  /** @param {Element | (() => Element | null)} container an element, or a getter for one drawn later */
  function alsoWatchButtons(container) {
    const also = make('button', 'also-watch');
    also.setAttribute('type', 'button');
    const buy = make('button', 'buy-yourself', COIN_WORDS.buyYourself);
    buy.setAttribute('type', 'button');
    const box = make('div', 'radar-buttons');
    box.append(also, buy);
    const place = () => {
      const into = typeof container === 'function' ? container() : container;
      if (into && box.parentElement !== into) into.append(box);
    };
    place();

    also.addEventListener('click', () => {
      const bot = app.bot;
      if (app.otherTab || !bot) return;
      if (wallet()) { ctx.toast(walletWatchText(names()), REFUSAL_MS); return; }
      for (const s of liquidCoins(bot)) bot.allowed.add(s);
      markDirty();
      ctx.save();
      ctx.render();
      ctx.toast('The bot now watches ' + plural(bot.watching().length, 'coin') + '.');
    });
    buy.addEventListener('click', () => {
      if (app.otherTab) return;
      ctx.showTab?.('coins');
      search.focus();
    });

    return {
      render() {
        place();
        const v = alsoWatchView(app.bot, { mode: app.mode, live: app.status === 'live' && !app.otherTab });
        also.hidden = !v.alsoShown;
        setText(also, v.alsoText);
        buy.hidden = !v.buyShown;
        box.hidden = also.hidden && buy.hidden;
      },
    };
  }

  return { render, markDirty, setAllowed, alsoWatchButtons };
}
