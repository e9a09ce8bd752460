// The wallet-trading card: what the bot will do with the wallet's money, the budget it gets, what
// still blocks the switch, switching on, and while on the pause box, the way back and the log.
import { make, setText, syncList, labelled } from './view.js';
import { usd, plural, coinName } from './format.js';
import { splitPerTrade } from '../engine/settings.js';
import { budgetFromWallet, MAX_BUY_USD, MIN_SOL_FOR_FEES } from '../wallet-trade.js';
import { untouched, logLines, unsureList } from './real-money.js';
import { walletTradeName } from './wallet-approval.js';
import { saysReal } from './wallet-swap-card.js';

export const TEXTS = Object.freeze({
  title: 'Bot trades with your wallet',
  hint: 'The bot buys and sells Solana coins (SOL, JUP, BONK and more) with real money from your wallet, using Jupiter. Your wallet app asks you to approve every trade. You can lose money.',
  wordLabel: 'Type REAL to switch it on',
  budgetSwitch: 'Set the budget to the USDC in my wallet',
  switchOn: 'Switch wallet trading on',
  reading: 'Reading your wallet…',
  back: 'Back to practice',
  clear: 'Clear',
  clearPause: 'Clear pause',
  locked: 'Locked until one test swap above works with this wallet.',
  usdcOnly: 'The bot buys with USDC. Your SOL pays the network fees.',
  needsLook: 'A trade needs a look.',
  onToast: 'Wallet trading is on. Tick your Solana coins on the Coins tab, then press “Start with real money”. You approve every trade in your wallet app.',
  onMessage: '🔴 REAL MONEY from your wallet is on in Zelk Bot. The bot is off until you start it, and you approve every trade.',
  backRefused: 'Sell or stop tracking your wallet trades first.',
  clearTitle: 'Clear this trade?',
  clearText: 'Do this only after you looked at your wallet. If the swap really went through, the coin or the USDC is in your wallet and Zelk Bot will not track it.',
  clearYes: 'Clear it',
  logTitle: 'What wallet trading did',
});

const OWN_HINT = ' Or untick “Set the budget to the USDC in my wallet” to use your own budget.';
export const BLOCKERS = Object.freeze({
  otherTab: 'Zelk Bot is open in another tab.',
  notReady: 'Connect your Solana wallet first.',
  locked: 'First make one test swap above that works. It proves that your wallet, Jupiter and Solana work together with Zelk Bot.',
  usdcError: 'Zelk Bot couldn’t read the USDC in your wallet. Press Refresh on the wallet card.' + OWN_HINT,
  usdcReading: 'Reading the USDC in your wallet…',
  noStorage: 'This browser isn’t saving data, so wallet trades could not be tracked.',
  rules: 'Fix the marked rules in Settings first.',
  realOn: 'Switch real money on Bybit EU off first.',
  word: 'Type REAL in the box to switch it on.',
});

/** The most the bot spends in all, in dollars. */
export const IN_ALL_MAX = 1000;
const WORD_MAX = 8;
const TOAST_ON_MS = 10000;
/** A forced read that hangs must not hold the switch for good (ms). */
export const READ_LIMIT_MS = 20000;
const TOAST_MS = 6000;

// ---- what the card says, from plain facts -------------------------------------------------------

/** The USDC amount of a wallet state when it was read, else null. @param {any} state */
export function walletUsdc(state) {
  return state?.namespace === 'solana' && state.usdcState === 'ok' && typeof state.usdc?.amount === 'number' ? state.usdc.amount : null;
}

/** The budget the wallet's USDC gives now ($1 to $1,000, whole cents down), or null. @param {any} state */
export function walletBudgetNow(state) {
  return budgetFromWallet(walletUsdc(state), 1, IN_ALL_MAX);
}

/**
 * Per trade a budget brings: following the budget, split over the open trades at once between $1
 * and $25; else the smallest of the owner's real per trade, the budget and $25.
 * @param {Record<string, any>} s the settings @param {number} budget
 */
export function walletPerTrade(s, budget) {
  if (s.autoPerTrade) return splitPerTrade(budget, s.maxOpen, 1, MAX_BUY_USD) ?? Math.min(budget, MAX_BUY_USD);
  return Math.min(s.realPerTrade, budget, MAX_BUY_USD);
}

/**
 * The nine rules, in order, for the budget the trading gets.
 * @param {{ settings: Record<string, any>, budget: number, perTrade: number, ticked: string[], coins: string[] }} f
 *   ticked and coins as coin names
 */
export function walletBotRules({ settings: s, budget, perTrade, ticked, coins }) {
  const jump = s.buyOn === 'jump';
  const move = s.autoPct ? `${jump ? 'rises' : 'drops'} by its own Auto %` : jump ? `rises ${s.jumpPct}%` : `drops ${s.dipPct}%`;
  const over = !s.autoPerTrade && s.realPerTrade > MAX_BUY_USD
    ? ` (a wallet trade is $25 at most, though your rules say ${usd(s.realPerTrade)})` : '';
  const lines = [
    `It buys only the Solana coins you tick (now ${ticked.length ? ticked.join(', ') : 'none'}), with the USDC in this wallet, when one ${move} within ${s.windowMin} min: up to ${usd(perTrade)} a trade${over}, and no more than ${usd(budget)} in all.`,
    'Your wallet app asks you to approve every buy and every sale. If you don’t approve within about 75 seconds, nothing happens.',
    `The coins it can trade: ${coins.join(', ')}. Each is a Solana coin with Kraken prices, and Zelk Bot checks it on Solana before its first swap.`,
  ];
  const exits = [];
  if (s.stopLossOn) exits.push(`stop loss ${s.stopLossPct}%`);
  if (s.takeProfitOn) exits.push(`take profit ${s.takeProfitPct}%`);
  if (s.trailingOn) exits.push(`trailing stop ${s.trailingPct}%`);
  lines.push(exits.length
    ? `At your ${exits.join(', ')} it asks your wallet to sell. A sale you don’t approve is asked for again a minute later, so a stop loss works only while you are near your phone and Zelk Bot is open.`
    : 'No stop is on, so nothing limits how far a trade can fall.');
  lines.push(`It stops buying once you are down ${usd((budget * s.lossLimitPct) / 100)}.`);
  if (s.dailyLossPct > 0) lines.push(`It stops for the rest of the day once the wallet trades have lost ${usd((budget * s.dailyLossPct) / 100)} in one day.`);
  if (s.maxBuysPerHour > 0) lines.push(`It makes at most ${plural(s.maxBuysPerHour, 'buy')} per hour.`);
  lines.push('Each swap goes through Jupiter, so its price can be a little worse than Kraken’s. It pauses by itself, and tells you, if a swap is unclear or three swaps in a row fail.');
  lines.push('Keep about 0.01 SOL in the wallet for network fees. Start small, with a few dollars a trade.');
  return lines;
}

/**
 * The money line and the low-SOL warning, from the last wallet state (Solana only).
 * @param {any} state @param {number | null} solPrice @param {boolean} on
 * @returns {{ line: string, warning: string } | null}
 */
export function walletFunds(state, solPrice, on) {
  if (state?.namespace !== 'solana') return null;
  const usdc = state.usdcState === 'ok' && state.usdc ? `${state.usdc.text} USDC`
    : state.usdcState === 'error' ? 'USDC not readable' : 'USDC still loading';
  const solRead = state.balanceState === 'ok' && state.balance && typeof state.balance.amount === 'number';
  let sol = 'SOL still loading';
  if (solRead) {
    sol = `${state.balance.text} SOL`;
    if (solPrice && solPrice > 0) sol += ` (about ${usd(state.balance.amount * solPrice)})`;
  }
  const line = `${on ? 'In your wallet now: ' : 'In your wallet: '}${usdc} and ${sol}.`;
  const warning = solRead && state.balance.amount < MIN_SOL_FOR_FEES - 1e-12
    ? `Keep about 0.01 SOL in this wallet for the network fees. It has ${state.balance.text} SOL.` : '';
  return { line, warning };
}

/**
 * What blocks the switch, first that applies; null when nothing does.
 * @param {{ otherTab: boolean, ready: boolean, unlocked: boolean, fromWallet: boolean, state: any,
 *   storageWorks: boolean, ruleErrors: number, realOn: boolean, word: string }} f
 */
export function walletBotBlocker(f) {
  if (f.otherTab) return BLOCKERS.otherTab;
  if (!f.ready) return BLOCKERS.notReady;
  if (!f.unlocked) return BLOCKERS.locked;
  if (f.fromWallet) {
    const usdc = walletUsdc(f.state);
    if (usdc === null) return f.state?.usdcState === 'error' || f.state?.balanceState === 'error' ? BLOCKERS.usdcError : BLOCKERS.usdcReading;
    if (walletBudgetNow(f.state) === null) {
      return `Your wallet has ${usd(usdc)} in USDC. The bot buys with USDC, so it needs at least $1.00. Add USDC to this wallet (the test swap above can turn some SOL into USDC).${OWN_HINT}`;
    }
  }
  if (!f.storageWorks) return BLOCKERS.noStorage;
  if (f.ruleErrors > 0) return BLOCKERS.rules;
  if (f.realOn) return BLOCKERS.realOn;
  if (!saysReal(f.word)) return BLOCKERS.word;
  return null;
}

/** @param {{ on: boolean, paused: boolean, unlocked: boolean }} f @returns {{ text: string, tone: string }} */
export function walletChip(f) {
  if (f.on && f.paused) return { text: 'Paused', tone: 'bad' };
  if (f.on) return { text: 'On', tone: 'real' };
  if (f.unlocked) return { text: 'Ready', tone: 'good' };
  return { text: 'Locked', tone: '' };
}

/** @param {{ running: boolean, budget: number, open: number }} f */
export function walletOnLine(f) {
  let text = f.running ? 'Wallet trading is on and the bot is running.'
    : 'Wallet trading is on. Its own budget and per trade, from $1, are in Trading rules above. Then press “Start with real money” on Home to let the bot buy.';
  text += ` Its budget: ${usd(f.budget)}.`;
  if (f.open > 0) text += ` Open wallet trades: ${f.open}.`;
  return text;
}

/**
 * The budget switch's note.
 * @param {{ fromWallet: boolean, budget: number | null, perTrade: number | null, settings: Record<string, any> }} f
 */
export function walletBudgetNote(f) {
  const s = f.settings;
  if (!f.fromWallet) return `Your own budget stands: ${usd(s.realBudget)} (Money, in Trading rules).`;
  if (f.budget === null || f.perTrade === null) return TEXTS.usdcOnly;
  const how = s.autoPerTrade
    ? `: the budget split over the ${plural(s.maxOpen, 'trade')} it may hold at once (at most $25.00 a buy). `
    : ' (your own per trade, at most the budget). ';
  return `Your budget will be ${usd(f.budget)}: all the USDC in this wallet (at most $1,000.00), and ${usd(f.perTrade)} a trade${how}${TEXTS.usdcOnly}`;
}

/** @param {{ at: number } | null} unlock @param {boolean} unlocked */
export function walletLockLine(unlock, unlocked) {
  return unlocked && unlock ? `Unlocked by your test swap on ${new Date(unlock.at).toLocaleDateString()}.` : TEXTS.locked;
}

/** Sentence case for a trade name that starts a row. @param {string} text */
const opening = (text) => text.charAt(0).toUpperCase() + text.slice(1);

/**
 * The pause box while paused or while trades are unsure; null when neither.
 * @param {string | null} pause @param {any[]} orders the bot's waiting orders
 */
export function walletPauseBox(pause, orders) {
  const unsure = orders.filter((o) => o.state === 'unknown');
  if (pause === null && !unsure.length) return null;
  return {
    first: pause !== null ? `Paused: ${pause}` : TEXTS.needsLook,
    rows: unsure.map((o) => ({
      id: o.id,
      text: `${opening(walletTradeName(o))}: not sure what happened${o.signature ? ` (signature ${o.signature})` : ''}`,
    })),
    clearPause: pause !== null,
  };
}

// ---- the card -----------------------------------------------------------------------------------

/**
 * @param {{
 *   card: HTMLElement,
 *   app: any,
 *   kit: () => any,
 *   state: () => any,
 *   ready: () => boolean,
 *   unlock: () => { address: string, signature: string, at: number } | null,
 *   unlocked: () => boolean,
 *   hasCode: () => boolean,
 *   solPrice: () => number | null,
 *   symbols: readonly string[],
 *   isWalletCoin: (symbol: string) => boolean,
 *   createAccount: (budget: number) => any,
 *   save: () => void,
 *   render: () => void,
 *   startMode: (mode: string) => void,
 *   chooseSource: (mode: string) => void,
 *   realTradesIn: (mode: string) => number,
 *   clearPause: () => void,
 *   toast: (text: string, ms?: number) => void,
 *   ask: (title: string, text: string, yes?: string) => Promise<boolean>,
 *   notify: (text: string) => void,
 *   showTab: (name: string) => void,
 *   now?: () => number,
 *   sleep?: (ms: number) => Promise<void>,
 * }} ctx
 */
export function mountTradeCard(ctx) {
  const app = ctx.app;
  const now = ctx.now ?? Date.now;
  const sleep = ctx.sleep ?? ((ms) => new Promise((r) => { setTimeout(r, ms); }));
  let reading = false;
  let rulesDrawn = '';
  let fundsDrawn = '';
  let pauseDrawn = '';

  const on = () => app.mode === 'wallet' && !!app.bot?.real;
  const pauseOf = () => {
    const h = on() && typeof app.executor?.halted === 'function' ? app.executor.halted() : null;
    return h ? String(h.message ?? '') : null;
  };
  const fromWallet = () => app.walletBudget !== 'own';

  // ---- building ----
  const card = ctx.card;
  card.replaceChildren();
  card.classList.add('wallet-bot-card');
  const head = make('div', 'card-head');
  const chip = make('span', 'chip wallet-bot-chip');
  head.append(make('h2', 'card-title', TEXTS.title), chip);
  const rulesList = make('ol', 'wallet-rules');
  const fundsLine = make('p', 'wallet-funds');
  const solWarning = make('p', 'note bad wallet-sol-warning');

  const offPart = make('div', 'wallet-off');
  const budgetBox = /** @type {HTMLInputElement} */ (make('input', 'wallet-budget-switch'));
  budgetBox.type = 'checkbox';
  const budgetLabel = make('label', 'wallet-budget-check');
  budgetLabel.append(budgetBox, make('span', '', TEXTS.budgetSwitch));
  const budgetNote = make('p', 'note wallet-budget-note');
  const lockLine = make('p', 'note wallet-lock');
  const wordBox = /** @type {HTMLInputElement} */ (make('input', 'wallet-word word-box'));
  wordBox.type = 'text';
  wordBox.maxLength = WORD_MAX;
  for (const [k, v] of [['autocomplete', 'off'], ['spellcheck', 'false'], ['autocapitalize', 'characters']]) wordBox.setAttribute(k, v);
  const whyLine = make('p', 'note wallet-why');
  whyLine.setAttribute('role', 'status');
  const switchBtn = button(TEXTS.switchOn, 'btn danger wallet-switch');
  offPart.append(budgetLabel, budgetNote, lockLine, labelled(TEXTS.wordLabel, wordBox), whyLine, switchBtn);

  const onPart = make('div', 'wallet-on');
  const onLine = make('p', 'wallet-on-line');
  const pausePart = make('div', 'wallet-pause');
  pausePart.setAttribute('role', 'status');
  // Shown only once there is a pause or an unsure trade.
  pausePart.hidden = true;
  const backBtn = button(TEXTS.back, 'btn wallet-back');
  const logPart = make('div', 'wallet-log');
  const logList = make('ol', 'wallet-log-list');
  logPart.append(make('h3', 'real-log-title', TEXTS.logTitle), logList);
  onPart.append(onLine, pausePart, backBtn, logPart);

  card.append(head, make('p', 'card-intro', TEXTS.hint), rulesList, fundsLine, solWarning, offPart, onPart);

  wordBox.addEventListener('input', () => draw());
  budgetBox.addEventListener('change', () => {
    app.walletBudget = budgetBox.checked ? 'wallet' : 'own';
    ctx.save();
    draw();
  });
  switchBtn.addEventListener('click', () => { switchWalletOn(); });
  backBtn.addEventListener('click', () => back());

  /** @param {string} text @param {string} cls */
  function button(text, cls) {
    const b = /** @type {HTMLButtonElement} */ (make('button', cls, text));
    b.type = 'button';
    return b;
  }

  // ---- facts ----

  function blocker() {
    return walletBotBlocker({
      otherTab: !!app.otherTab,
      ready: ctx.ready(),
      unlocked: ctx.unlocked(),
      fromWallet: fromWallet(),
      state: ctx.state(),
      storageWorks: app.storageWorks !== false,
      ruleErrors: Object.keys(app.ruleErrors || {}).length,
      realOn: app.mode === 'real' && !!app.bot?.real,
      word: wordBox.value,
    });
  }

  /** The budget trading gets: the wallet's USDC while off and taking it, else the real budget up to $1,000. */
  function budgetNow() {
    const own = Math.min(app.settings.realBudget, IN_ALL_MAX);
    if (on() || !fromWallet()) return own;
    return walletBudgetNow(ctx.state()) ?? own;
  }

  function tickedNames() {
    const list = on() ? [...(app.bot.allowed ?? [])] : [...(app.books?.wallet?.allowed ?? [])];
    const keep = new Set(list.filter(ctx.isWalletCoin));
    return ctx.symbols.filter((s) => keep.has(s)).map(coinName);
  }

  // ---- actions ----

  async function switchWalletOn() {
    if (reading || on()) return false;
    if (blocker()) { draw(); return false; }
    if (fromWallet()) {
      reading = true;
      draw();
      try {
        await Promise.race([ctx.kit()?.refreshBalance?.(), sleep(READ_LIMIT_MS)]);
      } catch { /* the blockers below look at what was read */ }
      reading = false;
      if (blocker() || on()) { draw(); return false; }
      const budget = /** @type {number} */ (walletBudgetNow(ctx.state()));
      app.settings.realBudget = budget;
      app.settings.realPerTrade = walletPerTrade(app.settings, budget);
    }
    ctx.save();
    if (app.storageWorks === false) { ctx.render(); draw(); return false; }
    const book = app.books.wallet;
    const budget = app.settings.realBudget;
    if (untouched(book.account) && !(book.orders?.length) && book.account.startBalance !== budget) {
      book.account = ctx.createAccount(budget);
      if (Array.isArray(book.equity)) book.equity.length = 0;
      else book.equity = [];
    }
    ctx.startMode('wallet');
    ctx.save();
    wordBox.value = '';
    ctx.showTab('home');
    ctx.toast(TEXTS.onToast, TOAST_ON_MS);
    ctx.notify(TEXTS.onMessage);
    ctx.render();
    draw();
    return true;
  }

  function back() {
    if (ctx.realTradesIn('wallet') > 0) {
      ctx.toast(TEXTS.backRefused, TOAST_MS);
      return;
    }
    ctx.chooseSource(app.lastSource);
    draw();
  }

  const mayAct = () => on() && !!app.executor && !app.otherTab;

  function clearPause() {
    if (!mayAct()) return;
    ctx.clearPause();
    draw();
  }

  /** @param {string} id */
  async function clearTrade(id) {
    if (!mayAct()) return;
    const bot = app.bot;
    const yes = await ctx.ask(TEXTS.clearTitle, TEXTS.clearText, TEXTS.clearYes);
    // Anything may have happened while the box was open.
    if (!yes || !mayAct() || app.bot !== bot || !bot.orders?.has?.(id)) return;
    app.executor.drop(id);
    ctx.save();
    ctx.render();
    draw();
  }

  // ---- drawing ----

  function draw() {
    const isOn = on();
    card.hidden = !(ctx.hasCode() && (isOn || ctx.ready()));
    if (card.hidden || !app.settings) return;
    const pause = pauseOf();
    const unlocked = ctx.unlocked();
    const c = walletChip({ on: isOn, paused: pause !== null, unlocked });
    setText(chip, c.text);
    for (const tone of ['good', 'bad', 'real']) chip.classList.toggle(tone, c.tone === tone);

    const budget = budgetNow();
    const perTrade = walletPerTrade(app.settings, budget);
    const rules = walletBotRules({ settings: app.settings, budget, perTrade, ticked: tickedNames(), coins: ctx.symbols.map(coinName) });
    const rKey = rules.join('\n');
    if (rKey !== rulesDrawn) {
      rulesDrawn = rKey;
      rulesList.replaceChildren(...rules.map((r) => make('li', '', r)));
    }
    const funds = walletFunds(ctx.state(), ctx.solPrice(), isOn);
    const fKey = funds ? funds.line + '|' + funds.warning : '';
    if (fKey !== fundsDrawn) {
      fundsDrawn = fKey;
      setText(fundsLine, funds?.line ?? '');
      setText(solWarning, funds?.warning ?? '');
    }
    fundsLine.hidden = !funds;
    solWarning.hidden = !funds?.warning;

    offPart.hidden = isOn;
    onPart.hidden = !isOn;
    if (isOn) drawOn(budget, pause);
    else drawOff(unlocked);
  }

  /** @param {boolean} unlocked */
  function drawOff(unlocked) {
    const wallet = fromWallet();
    budgetBox.checked = wallet;
    const budget = walletBudgetNow(ctx.state());
    setText(budgetNote, walletBudgetNote({
      fromWallet: wallet, budget, perTrade: budget === null ? null : walletPerTrade(app.settings, budget), settings: app.settings,
    }));
    setText(lockLine, walletLockLine(ctx.unlock(), unlocked));
    const why = reading ? TEXTS.reading : blocker();
    setText(whyLine, why ?? '');
    whyLine.hidden = !why;
    switchBtn.disabled = reading || !!why;
  }

  /** @param {number} budget @param {string | null} pause */
  function drawOn(budget, pause) {
    setText(onLine, walletOnLine({ running: !!app.bot.running, budget, open: ctx.realTradesIn('wallet') }));
    const orders = typeof app.bot.pendingOrders === 'function' ? app.bot.pendingOrders() : [];
    const box = walletPauseBox(pause, orders);
    const key = box ? JSON.stringify(box) : '';
    if (key !== pauseDrawn) {
      pauseDrawn = key;
      pausePart.hidden = !box;
      pausePart.replaceChildren();
      if (box) {
        pausePart.append(make('p', 'real-pause-line', box.first));
        if (box.rows.length) pausePart.append(unsureList(box.rows, TEXTS.clear, clearTrade));
        if (box.clearPause) {
          const b = button(TEXTS.clearPause, 'btn primary wallet-clear-pause');
          b.addEventListener('click', () => clearPause());
          pausePart.append(b);
        }
      }
    }
    const entries = typeof app.executor?.log === 'function' ? app.executor.log() : [];
    const lines = logLines(entries, now());
    logPart.hidden = lines.length === 0;
    syncList(logList, lines, (l) => l.key, () => make('li', 'real-log-row'), (row, l) => {
      setText(row, l.text);
      row.className = `real-log-row ${l.kind}`;
    });
  }

  draw();
  return { render: draw, switchWalletOn, back, clearTrade, blocker, wordBox, budgetBox, reading: () => reading };
}
