// Publishes the page globals as frozen records, then starts the app.
import * as endpoints from './endpoints.js';
import * as engine from './engine.js';
import * as feeds from './feeds.js';
import * as candles from './candles.js';
import * as charts from './charts.js';
import * as bybit from './bybit.js';
import * as replay from './replay.js';
import * as walletTrade from './wallet-trade.js';
import { createExecutor, floorText, SPACING_MS, MAX_ORDER_USD } from './real-executor.js';
import { makeWalletExecutor } from './app/wallet-executor.js';
import { mountWalletTrading } from './app/wallet-trading.js';
import * as telegram from './telegram.js';
import { createSecretStore } from './secrets.js';
import { underHost, runToken, createHostSecrets, createRecordCopy, TEXTS as HOST_TEXTS } from './host.js';
import { createClock } from './clock.js';
import * as glass from './glass.js';
import { createKeepAlive, LOCK_NAME, hostAsk, readAwakeChoice, createPhoneBridge, AWAKE_KEY } from './awake.js';
import * as home from './app/home.js';
import { renderOpenTrades } from './app/open-trades.js';
import * as history from './app/history.js';
import * as radar from './app/radar.js';
import { renderMarketMap } from './app/market-map.js';
import { mountMarket, buyButtonState } from './app/market.js';
import { mountCoins } from './app/coins.js';
import { mountBuyBox, executorHalted } from './app/buy-box.js';
import { mountCoinScreen } from './app/coin-screen.js';
import { mountRulesForm, resetNoteText } from './app/rules-form.js';
import { mountReplayCard } from './app/replay-card.js';
import { mountBybitCard } from './app/bybit-account.js';
import { mountTelegramCard, buyMessage, saleMessage } from './app/telegram-card.js';
import { mountRealMoney } from './app/real-money.js';
import { mountWalletScreens } from './app/wallet-screens.js';
import { createStore, legacyToken, takeCopy } from './app/state.js';
import { clock as clockText } from './app/format.js';
import { app, env, render, save, handleEvents, startApp, wakeFeed, onStorage, needsLeaveConfirm, scheduleRender, currentEquity, VENUE, isRealMode, budgetFor,
  startMode, chooseSource, realTradesIn, notify, phoneAlert, reopened, livePrice } from './app/modes.js';
import { setText } from './app/view.js';
import * as layout from './app/layout.js';

const clock = createClock();
const hosted = underHost(location);
// Taken from the address at once, so the token leaves the address bar before anything else runs.
if (hosted) runToken();
/** The one protected store for credentials (the Telegram token, the Jupiter key). */
const secretStore = createSecretStore(hosted ? { host: createHostSecrets() } : {});
/** The wallet's trading screens, made at start-up; the wallet executor asks them for the key and the prompt. */
let walletTrading = null;

const globals = {
  ZelkEndpoints: endpoints,
  ZelkEngine: engine,
  ZelkFeeds: feeds,
  ZelkCandles: candles,
  ZelkCharts: charts,
  ZelkBybit: bybit,
  ZelkReplay: replay,
  ZelkReal: { createExecutor, floorText, SPACING_MS, MAX_ORDER_USD },
  ZelkWalletTrade: walletTrade,
  ZelkTelegram: telegram,
  ZelkClock: clock,
  ZelkGlass: glass,
  ZelkKeepAlive: { createKeepAlive, LOCK_NAME },
};
for (const [name, record] of Object.entries(globals)) {
  Object.defineProperty(globalThis, name, { value: Object.freeze({ ...record }), enumerable: true });
}

const $ = (id) => document.getElementById(id);
const reducedMotion = () => !!globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
const live = () => app.status === 'live' && !app.otherTab;

const rider = home.createRider({ redraw: () => env.views.drawRider(app), setTimer: (fn, ms) => setTimeout(fn, ms) });
let publicClient = null;
// Real money's own client: the trading key never mixes with the read-only one.
const realClient = bybit.createClient({ clock });
/** The coin views, made at start-up; they open each other's sheets through these. */
let coins = null;
let market = null;
/** @type {{ openBuy: (symbol: string) => void, render: () => void } | null} */
let buyBox = null;
/** @type {{ openCoin: (symbol: string) => void, render: () => void } | null} */
let coinScreen = null;
const openBuy = (symbol) => buyBox?.openBuy(symbol);
const openCoin = (symbol) => coinScreen?.openCoin(symbol);
const buyButton = (symbol) => buyButtonState(symbol, { bot: app.bot, executorHalted: executorHalted(app), otherTab: app.otherTab });

function setUpCoinViews() {
  const list = mountCoins({ app, save: () => save(), render: scheduleRender, toast: layout.toast, showTab: layout.showTab, buyButton, openBuy, openCoin,
    walletSymbols: [...walletTrade.SYMBOLS] });
  coins = { list, radarButtons: list.alsoWatchButtons(() => $('radarActions')) };
  buyBox = mountBuyBox(/** @type {HTMLDialogElement} */ ($('buySheet')), { app, handleEvents, render, toast: layout.toast, now: () => Date.now(), walletSymbols: walletTrade.SYMBOLS });
  coinScreen = mountCoinScreen(/** @type {HTMLDialogElement} */ ($('coinSheet')), {
    app, candles, charts, save: () => save(), redraw: scheduleRender,
    openBuy, sell: (s) => layout.sellOne(s), setAllowed: (s, on) => list.setAllowed(s, on),
    // Real money's own client comes with its controls; until then the public one reads candles.
    bybitClient: () => (app.mode === 'real' ? realClient : bybitClient()),
    WebSocket: globalThis.WebSocket, fetch: (...a) => env.fetch(...a),
  });
  env.views.renderBuySheet = () => buyBox.render();
  env.views.renderCoinScreen = () => coinScreen.render();
  // Open trades, radar lanes and map tiles carry their coin in data-look.
  for (const box of [$('posList'), $('radarCard'), $('heat')]) {
    box?.addEventListener('click', (e) => {
      const look = /** @type {Element} */ (e.target).closest?.('[data-look]');
      if (look && !look.closest('[data-sell], [data-forget]')) openCoin(look.getAttribute('data-look'));
    });
  }
  market = mountMarket(
    { liveCard: $('liveCard'), alertList: $('alertList'), moreAlerts: $('moreAlerts'), moverList: $('moverList') },
    { openCoin, openBuy, setAllowed: (s, on) => list.setAllowed(s, on), save: () => save(), render: scheduleRender },
  );
}

Object.assign(env, {
  // The engine's record, with the wallet's coins that the books and the coin lists check.
  engine: { ...engine, isWalletCoin: walletTrade.isWalletCoin },
  feeds,
  candles,
  charts,
  clock,
  store: createStore(() => globalThis.localStorage),
  copy: hosted ? createRecordCopy({ tell: (text) => layout.toast(text, 12000) }) : null,
  locks: navigator.locks ?? null,
  toast: layout.toast,
  feedMakers: {
    live: (h) => feeds.createKrakenFeed({ ...h, clock }),
    wallet: (h) => feeds.createKrakenFeed({ ...h, clock }),
    demo: (h) => feeds.createDemoFeed({ onPairs: h.onPairs, onQuote: h.onQuote, onStatus: h.onStatus, clock }),
    bybit: (h) => bybit.createFeed({ client: bybitClient(), cashLike: feeds.CASH_LIKE, onPairs: h.onPairs, onQuote: h.onQuote, onStatus: h.onStatus, clock }),
    real: (h) => bybit.createFeed({ client: realClient, cashLike: feeds.CASH_LIKE, onPairs: h.onPairs, onQuote: h.onQuote, onStatus: h.onStatus, clock }),
  },
  executorMakers: {
    real: (cb) => {
      const ex = createExecutor({
        client: realClient, bot: cb.bot, sleep: (ms) => clock.sleep(ms),
        onEvents: cb.onEvents, onChange: cb.onChange, onHalt: cb.onHalt,
        canSend: (order) => { const r = cb.maySend(order); return r && r.ok === false ? r.message : null; },
      });
      // The banner asks for `paused`; it is the same record as `halted`.
      return Object.assign(ex, { paused: ex.halted });
    },
    wallet: (cb) => makeWalletExecutor(cb, {
      swapKeyText: () => walletTrading?.swapKeyText() ?? '',
      askApproval: (order) => walletTrading?.askApproval(order),
    }),
  },
  views: {
    homeShows: () => layout.homeShows(),
    drawRider: (a) => { const el = $('rider'); if (el) rider.draw(el, { base: home.riderBase(a.bot), ride: a.ride, now: Date.now() }); },
    riderPlays: (_a, state, tone) => rider.plays(state, tone ?? null, Date.now()),
    renderFeed: () => layout.renderFeed(),
    renderBanner: () => layout.renderBanner(),
    renderMoneyNote: () => layout.renderMoneyNote(),
    renderAccount: (a) => home.renderAccount($('hero'), { bot: a.bot, otherTab: a.otherTab, live: live(), executorPaused: executorHalted(a) }),
    renderPositions: (a) => renderOpenTrades({ list: $('posList'), sellAll: $('sellAllBtn'), title: $('openTitle') }, { bot: a.bot, otherTab: a.otherTab, live: live(), now: Date.now() }),
    renderCoinBadge: () => layout.renderCoinBadge(),
    renderEquity: (a) => home.renderEquity($('equityChart'), {
      points: currentEquity(), live: live(), otherTab: a.otherTab, equity: a.bot.summary().equity,
      start: a.bot.account.startBalance, range: a.equityRange, now: Date.now(), ranges: $('ranges'),
    }),
    applyTheme: () => layout.applyTheme(),
    applyRide: () => layout.applyRide(),
    firstTab: () => layout.firstTab(),
    closeSheets: () => { for (const id of ['buySheet', 'coinSheet']) /** @type {HTMLDialogElement} */ ($(id))?.close?.(); },
    closeBuySheet: () => /** @type {HTMLDialogElement} */ ($('buySheet'))?.close?.(),
    closeSourceSheet: () => /** @type {HTMLDialogElement} */ ($('sourceSheet'))?.close?.(),
    clearDrawn: () => {
      $('posList')?.replaceChildren();
      for (const id of ['alertList', 'moverList', 'heat', 'coinList']) $(id)?.replaceChildren();
      history.clearHistory($('tab-history'));
      market?.clear();
    },
    renderRadar: (a) => {
      const card = $('radarCard');
      const input = { bot: a.bot, live: live(), now: Date.now(), demo: a.mode === 'demo' };
      radar.renderRadar(card, input);
      radar.renderWaiting(card, input);
      coins?.radarButtons.render();
    },
    renderScanner: (a) => {
      market?.render({ bot: a.bot, live: live(), liveSince: a.liveSince, otherTab: a.otherTab, executorHalted: executorHalted(a), mode: a.mode, now: Date.now() });
      renderMarketMap($('heat'), { bot: a.bot, live: live(), now: Date.now() });
    },
    renderCoins: () => coins?.list.render(),
    attachGlass: () => {
      glass.attach(document.querySelector('nav.tabs'), { selected: 'aria-selected', dock: true });
      for (const id of ['ranges', 'coinFilter', 'themeChoice', 'coinLengths']) { const el = $(id); if (el) glass.attach(el); }
    },
    renderHistory: (a) => history.renderHistory($('tab-history'), a.bot.account, Date.now(), { stockOf: (s) => !!a.bot.pairs?.[s]?.stock }),
    bybitPublicClient: () => bybitClient(),
  },
});

function bybitClient() {
  if (!publicClient) publicClient = bybit.createClient({ clock });
  return publicClient;
}

/**
 * Telegram: the card owns the link and its token; the notifier sends the page's news through it.
 * Runs after the saved record is read, so a saved link gets its token back from the protected store.
 * @param {string | null} oldToken a token an old record held in plain text
 */
function setUpTelegram(oldToken) {
  const client = telegram.createClient({ setTimeout: (fn, ms) => clock.setTimeout(fn, ms), clearTimeout: (id) => clock.clearTimeout(id) });
  /** @type {ReturnType<typeof mountTelegramCard>} */
  let card = null;
  const notifier = telegram.createNotifier({
    send: (text) => card.deliver(text),
    onResult: (failure) => card.noteResult(failure),
    wait: (ms) => clock.sleep(ms),
  });
  card = mountTelegramCard({
    card: $('tgCard'), client, notifier, secrets: secretStore, hosted, page: app, legacyToken: oldToken,
    save: () => save(), render, newCode: () => telegram.newCode(), real: () => isRealMode(app.mode), otherTab: () => app.otherTab,
  });
  const venue = () => VENUE[app.mode];
  Object.assign(env.news, {
    notify: (text) => notifier.add(text),
    buy: (ev, real) => notifier.add(buyMessage(ev, { real, venue: venue(), settingsWindowMin: app.settings?.windowMin })),
    sell: (ev, real) => notifier.add(saleMessage(ev, { real, venue: venue(), worth: app.bot ? app.bot.summary().equity : 0 })),
    dropQueue: () => notifier.clear(),
  });
  const row = document.querySelector('[data-go="tgCard"]');
  env.views.renderTelegram = () => {
    card.render();
    if (row) layout.fillGoRow(row, card.homeRow());
  };
}

function setUpRealMoney() {
  const real = mountRealMoney({
    card: $('realCard'), strip: $('realStrip'), app, client: realClient, checkTradeKey: bybit.checkTradeKey, engine,
    save: () => save(), render, startMode, chooseSource, realTradesIn, notify,
    toast: layout.toast, ask: layout.ask, showTab: layout.showTab, goToCard: layout.goToCard, stopBot: layout.stopBuying,
    walletStrip: () => walletTrading?.walletStrip() ?? null,
  });
  const row = document.querySelector('[data-go="realCard"]');
  // Orders the host forwarded that the saved record doesn't know: the browser died before saving.
  real.compareJournal();
  Object.assign(env.views, {
    renderReal: () => {
      real.render();
      if (row) layout.fillGoRow(row, real.homeRow());
    },
    realHalted: (_a, halted) => real.realHalted(halted),
    clearPause: () => real.clearRealPause(),
  });
  setUpWalletTrading(real);
}

/** @param {ReturnType<typeof mountRealMoney>} real the pause and strip it shares */
function setUpWalletTrading(real) {
  const storage = () => { try { return globalThis.localStorage; } catch { return null; } };
  walletTrading = mountWalletTrading({
    doc: document, win: globalThis, app, swapCard: $('swapCard'), botCard: $('walletBotCard'), strip: $('realStrip'),
    secrets: secretStore, storage, livePrice: (symbol) => livePrice(symbol), venue: () => VENUE[app.mode],
    symbols: walletTrade.SYMBOLS, isWalletCoin: walletTrade.isWalletCoin, createAccount: engine.createAccount,
    save: () => save(), render, scheduleRender, startMode, chooseSource, realTradesIn, clearPause: () => real.clearRealPause(),
    toast: layout.toast, ask: layout.ask, notify, phoneAlert, showTab: layout.showTab, goToCard: layout.goToCard,
    setInterval: (fn, ms) => clock.setInterval(fn, ms), sleep: (ms) => clock.sleep(ms), reducedMotion,
  });
  const drawReal = env.views.renderReal;
  env.views.renderReal = (...a) => {
    // The wallet code may have started since the last redraw: its states are followed from then on.
    walletTrading.attach();
    drawReal(...a);
  };
  const drawSettings = env.views.renderSettings;
  env.views.renderSettings = (...a) => {
    drawSettings(...a);
    walletTrading.render();
  };
}

function setUpKeepAlive() {
  const storage = (() => { try { return globalThis.localStorage; } catch { return null; } })();
  let wanted = storage ? readAwakeChoice(storage) : true;
  const box = /** @type {HTMLInputElement} */ ($('keepAwake'));
  box.checked = wanted;
  box.addEventListener('change', () => {
    wanted = box.checked;
    try { storage?.setItem(AWAKE_KEY, wanted ? 'on' : 'off'); } catch { /* the choice holds until the page closes */ }
  });
  app.keepAlive = createKeepAlive({ locks: navigator.locks ?? null, ask: hostAsk(location), awakeWanted: () => wanted });
  app.keepAlive.probe().then((yes) => { if (yes) $('awakeCard').hidden = false; }).catch(() => {});
  app.phone = createPhoneBridge({ bridge: /** @type {any} */ (globalThis).RadaZavAndroid, redraw: render, setTimeout: (fn, ms) => clock.setTimeout(fn, ms) });
  app.phone.lookAtPhone();
}

function listen() {
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') return;
    app.phone?.lookAtPhone();
    wakeFeed();
    render();
  });
  addEventListener('online', wakeFeed);
  addEventListener('pageshow', (e) => { if (/** @type {PageTransitionEvent} */ (e).persisted) { reopened(); wakeFeed(); } });
  document.addEventListener('resume', wakeFeed);
  addEventListener('storage', (e) => onStorage(e.key, e.newValue));
  addEventListener('pagehide', () => save(true));
  addEventListener('beforeunload', (e) => {
    if (!needsLeaveConfirm()) return;
    e.preventDefault();
    e.returnValue = '';
  });
}

/**
 * Under the host, its copy of the record replaces a missing or older one in this origin's storage
 * (after a change of port the storage is another origin's). The copy is then read, checked and
 * repaired exactly as the page's own record.
 * @returns {Promise<number | null>} when the copy taken was saved
 */
async function takeBackCopy() {
  if (!env.copy) return null;
  const copy = await env.copy.fetchCopy();
  const at = takeCopy(env.store.readText(), copy);
  if (at === null || !env.store.writeText(copy)) return null;
  return at;
}

async function start() {
  // The script runs, so the notice (for a page whose script never runs) stays out of sight while the
  // start waits for the host; it goes for good as the last step, and comes back if the start fails.
  const notice = $('notRunning');
  if (notice) notice.hidden = true;
  layout.wireLayout();
  // The host's copy is asked for at once and waited for only where the record is first read, so the
  // screens are built meanwhile.
  const copyTaken = takeBackCopy();
  home.renderPromo($('promo'), { reducedMotion: reducedMotion() });
  layout.whenShown('rules', () => {
    for (const tile of document.querySelectorAll('#rideChoice [data-ride]')) {
      const still = tile.querySelector('.ride-still');
      still?.replaceChildren(home.riderFigure(tile.getAttribute('data-ride')));
    }
  });
  const bybitCard = mountBybitCard({ card: $('bybitCard'), client: bybitClient(), page: app, save: () => save(), render, otherTab: () => app.otherTab });
  const bybitRow = document.querySelector('[data-go="bybitCard"]');
  env.views.renderBybit = () => {
    // The read-only view belongs to Bybit EU prices; its Home shortcut goes with it.
    const shown = app.mode === 'bybit';
    $('bybitCard').hidden = !shown;
    bybitCard.render();
    if (bybitRow) {
      /** @type {HTMLElement} */ (bybitRow).hidden = !shown;
      layout.fillGoRow(bybitRow, bybitCard.homeRow());
    }
  };
  // Heard prices: the coin screen's candles where the exchange has none.
  app.recorder = candles.recorder();
  setUpCoinViews();
  const rules = mountRulesForm({
    form: $('rules'), app, engine, save: () => save(), render: scheduleRender, now: () => Date.now(),
    resort: () => { radar.resortRadar($('radarCard')); market?.resort(); },
    clearChart: () => { const box = $('equityChart'); if (box) charts.clear(box); },
  });
  const replayCard = mountReplayCard({ card: $('replayCard'), app, fetch: (...a) => env.fetch(...a), clock });
  const wallet = mountWalletScreens({
    doc: document, win: globalThis, card: $('walletCard'),
    pairSheet: $('pairSheet'), toast: layout.toast, walletMode: () => app.mode === 'wallet',
  });
  env.views.fillRules = () => rules.fill();
  env.views.revealRule = (key, still) => rules.reveal(key, still);
  env.views.renderSettings = () => {
    layout.renderSettings();
    rules.render();
    replayCard.render();
    wallet.restoreWallet();
    wallet.renderWalletCard();
    setText($('resetNote'), resetNoteText({ real: isRealMode(app.mode), account: app.bot.account, budget: budgetFor(app.mode) }));
  };
  const broughtBack = await copyTaken;
  const oldToken = legacyToken(env.store.readStore());
  startApp({ onSetUp: setUpKeepAlive });
  setUpTelegram(oldToken);
  setUpRealMoney();
  listen();
  if (broughtBack !== null) layout.toast(HOST_TEXTS.broughtBack(clockText(broughtBack, Date.now())), 12000);
  scheduleRender();
  // Last start-up step: the page is running, so the "not running" notice goes.
  notice?.remove();
}

start().catch((err) => {
  console.error('Zelk Bot could not start:', err);
  const notice = $('notRunning');
  if (notice) notice.hidden = false;
});
