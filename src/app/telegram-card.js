// The Telegram card (linking a chat, the test, unlinking), its Home row, and the texts the bot sends.
import { TELEGRAM_LINK } from '../endpoints.js';
import { TELEGRAM_TOKEN } from '../secrets.js';
import { looksLikeToken } from '../telegram.js';
import { make, setText, credentialBox, labelled } from './view.js';
import { usd, signedUsd, pct, price, clock, coinName, REASON_WORDS, lazyNumberFormat } from './format.js';

export const TEXTS = Object.freeze({
  title: 'Telegram messages',
  on: 'On',
  off: 'Off',
  homeOn: 'Connected',
  homeText: 'Get a message when it buys or sells',
  notLinked: 'Get a message on Telegram when it buys or sells.',
  demoNotSent: 'Demo trades aren’t sent.',
  setUp: 'Set up your bot',
  setUpSteps: Object.freeze([
    'Open @BotFather in Telegram. It has a blue tick.',
    'Send /newbot and answer its questions.',
    'Paste the token it replies with into the box Bot token, then press Continue.',
  ]),
  savedHere: 'The token is saved in this browser. Don’t share it with anyone.',
  savedByHost: 'The token is kept in this computer’s protected store for your account. Don’t share it with anyone.',
  tokenLabel: 'Bot token',
  continue: 'Continue',
  openLink: 'Open this link in Telegram and press Start:',
  noStart: 'No Start button? Send the bot this code:',
  pressedStart: 'I pressed Start',
  sendTest: 'Send a test',
  disconnect: 'Disconnect',
  nothingYet: 'Nothing from you yet. Open the link, press Start, wait a few seconds, then press this again.',
  firstSent: 'A first message was sent.',
  notSent: 'The last message wasn’t sent. ',
  noToken: 'The bot token isn’t saved in this browser any more, so Telegram messages are off. Set up your bot again.',
  notKept: 'This browser couldn’t keep the bot token, so messages stop when this page is reloaded.',
  notKeptByHost: 'Zelk Bot couldn’t keep the bot token in this computer’s protected store, so messages stop when this page is reloaded. Link the bot again; if it keeps failing, restart Zelk Bot.',
  noTokenByHost: 'The bot token isn’t kept on this computer any more, so Telegram messages are off. Set up your bot again.',
});

const EPS = 0.000000001;
const PLAIN = lazyNumberFormat({ maximumFractionDigits: 2 });
const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const two = (v) => Math.abs(v).toFixed(2);
const at = '@';

// ---- what is sent -------------------------------------------------------------------------------

/** @param {boolean} real */
export function firstMessage(real) {
  return `✅ Zelk Bot is linked. I’ll message you when it buys or sells with ${real ? 'real' : 'practice'} money. Keep the app page open.`;
}

/** @param {boolean} real */
export function testMessage(real) {
  return `👋 Test from Zelk Bot. ${real ? 'Real' : 'Practice'} buys and sells will show up here.`;
}

/**
 * Why the bot bought, from the buy's alert.
 * @param {any} ev a `buy` event
 * @param {number} [settingsWindowMin] for an alert that doesn't carry its window
 */
function buyReason(ev, settingsWindowMin) {
  const alert = ev.alert;
  if (ev.position?.manual || !alert) return 'You pressed Buy.';
  if (alert.kind === 'jump') return `It rose ${two(alert.pct)}% within ${PLAIN.format(alert.windowMin ?? settingsWindowMin)} min.`;
  const dropped = `Bought low: it dropped ${two(alert.pct)}%`;
  return isNumber(alert.turnPct) && alert.turnPct >= 0.005 - EPS ? `${dropped}, then climbed ${two(alert.turnPct)}% from the bottom.` : `${dropped}.`;
}

/**
 * The four lines sent for a buy: what, for how much, the sell levels, and why.
 * @param {any} ev a `buy` event: { position, alert? }
 * @param {{ real: boolean, venue: string, settingsWindowMin?: number }} o venue: "Kraken" or "Bybit EU"
 */
export function buyMessage(ev, { real, venue, settingsWindowMin }) {
  const p = ev.position || {};
  const levels = [];
  if (isNumber(p.stopPrice)) levels.push('Stop loss ' + price(p.stopPrice));
  if (isNumber(p.takePrice)) levels.push('Take profit ' + price(p.takePrice));
  if (isNumber(p.trailPct)) levels.push(`Trailing stop ${PLAIN.format(p.trailPct)}%`);
  return [
    (real ? '🔴 REAL BUY: ' : '🟢 PRACTICE BUY: ') + coinName(p.symbol),
    `${usd(p.spend)} at ${price(p.entryPrice)} (${venue} prices)`,
    levels.length ? levels.join(' · ') : 'No automatic sell',
    buyReason(ev, settingsWindowMin),
  ].join('\n');
}

/**
 * The three lines sent for a sale: what and why, the result, and what the account is worth now.
 * @param {any} ev a `sell` event: { trade }
 * @param {{ real: boolean, venue: string, worth: number }} o worth: the account's current value in dollars
 */
export function saleMessage(ev, { real, venue, worth }) {
  const t = ev.trade || {};
  const words = REASON_WORDS[t.reason] ?? String(t.reason ?? '');
  return [
    `${t.pnl > 0 ? '💰' : '🔻'} ${real ? 'REAL' : 'PRACTICE'} SELL: ${coinName(t.symbol)} (${words})`,
    `Result ${signedUsd(t.pnl)} (${pct(t.pnlPct)}) after fees`,
    (real ? 'Bot budget now ' : `${venue} practice account now `) + usd(worth),
  ].join('\n');
}

// ---- what the card and Home say -----------------------------------------------------------------

/**
 * The card's status line.
 * @param {{ chatId: number, botName: string } | null} link
 * @param {boolean} real real money of either kind is on
 * @param {string} [note] how the last message went
 */
export function statusLine(link, real, note = '') {
  if (!link) return TEXTS.notLinked;
  const line = `Linked to ${at}${link.botName}. It messages you about each ${real ? 'real' : 'practice'} buy and sell while this window is open. ${TEXTS.demoNotSent}`;
  return note ? `${line} ${note}` : line;
}

/** @param {{ botName: string } | null} link */
export function homeRowTexts(link) {
  return {
    title: TEXTS.title,
    text: link ? `Messages come from ${at}${link.botName}` : TEXTS.homeText,
    chip: link ? TEXTS.homeOn : TEXTS.off,
  };
}

/** The start link for a bot and code, and what it shows: the host and the bot's name, no scheme. */
export function startLink(botName, code) {
  const base = new URL(TELEGRAM_LINK);
  return { href: `${base.origin}/${botName}?start=${code}`, text: `${base.host}/${botName}` };
}

/** The sentence of a failure: a client's error carries it; anything else is shown as it stands. */
const messageOf = (failure) => (failure && typeof failure.message === 'string' && failure.message ? failure.message : String(failure));

/** A refusal of the page's own, shaped like the client's errors. */
function refusal(code, message) {
  const error = new Error(message);
  error.name = 'TelegramError';
  return Object.assign(error, { code, retryAfter: 0 });
}

// ---- the card -----------------------------------------------------------------------------------

/**
 * @typedef {object} TelegramCardContext
 * @property {HTMLElement} card
 * @property {{ botName: (token: string) => Promise<string>, findChat: (token: string, code: string) => Promise<number|null>,
 *   send: (token: string, chatId: number, text: string) => Promise<unknown> }} client
 * @property {{ clear: () => void }} notifier
 * @property {{ get: (name: string) => Promise<string|null>, set: (name: string, text: string) => Promise<boolean>,
 *   remove: (name: string) => Promise<boolean> }} secrets
 * @property {{ telegram: { chatId: number, botName: string, unmoved?: string } | null }} page holds the link, which is saved
 *   (`unmoved`: an old record's plain token, written back until the protected store has it)
 * @property {() => void} save
 * @property {() => string} newCode
 * @property {() => boolean} [real] real money of either kind is on
 * @property {boolean} [hosted] the desktop host keeps the token (else this browser does)
 * @property {() => boolean} [otherTab]
 * @property {() => void} [render]
 * @property {() => number} [now]
 * @property {string | null} [legacyToken] a token found in plain text in an old saved record
 */

/**
 * Builds the card inside ctx.card. The token lives in this closure and in the protected store only.
 * @param {TelegramCardContext} ctx
 */
export function mountTelegramCard(ctx) {
  const now = ctx.now || Date.now;
  const otherTab = ctx.otherTab || (() => false);
  const real = ctx.real || (() => false);
  const redraw = ctx.render || (() => {});
  const page = ctx.page;

  /** @type {string | null} */
  let token = null;
  /** @type {{ token: string, botName: string, code: string } | null} */
  let pending = null;
  let note = '';
  let error = '';
  let busy = false;

  const card = ctx.card;
  card.replaceChildren();
  const head = make('div', 'card-head');
  const chip = make('span', 'chip', TEXTS.off);
  head.append(make('h2', 'card-title', TEXTS.title), chip);
  const status = make('p', 'tg-status');
  const errorLine = make('p', 'card-error');
  errorLine.setAttribute('role', 'alert');
  errorLine.hidden = true;
  card.append(head, status, errorLine);

  const form = /** @type {HTMLFormElement} */ (make('form', 'tg-form'));
  form.setAttribute('autocomplete', 'off');
  const fold = make('details', 'fold');
  const steps = make('ol', 'steps');
  for (const text of TEXTS.setUpSteps) steps.append(make('li', '', text));
  fold.append(make('summary', '', TEXTS.setUp), steps, make('p', 'note', ctx.hosted ? TEXTS.savedByHost : TEXTS.savedHere));
  const tokenBox = credentialBox('password', 'tg-token');
  const label = labelled(TEXTS.tokenLabel, tokenBox);
  const continueBtn = button('btn primary tg-continue', TEXTS.continue, 'submit');
  form.append(fold, label, continueBtn);

  const startStep = make('div', 'tg-start');
  const link = /** @type {HTMLAnchorElement} */ (make('a', 'tg-link'));
  link.target = '_blank';
  link.rel = 'noopener noreferrer';
  const openLine = make('p', '', TEXTS.openLink + ' ');
  openLine.append(link);
  const code = make('strong', 'tg-code');
  const codeLine = make('p', '', TEXTS.noStart + ' ');
  codeLine.append(code);
  const startBtn = button('btn primary tg-pressed', TEXTS.pressedStart);
  startStep.append(openLine, codeLine, startBtn);

  const actions = make('div', 'actions tg-actions');
  const testBtn = button('btn tg-test', TEXTS.sendTest);
  const disconnectBtn = button('btn quiet tg-disconnect', TEXTS.disconnect);
  actions.append(testBtn, disconnectBtn);
  card.append(form, startStep, actions);

  form.addEventListener('submit', (event) => { event.preventDefault(); proceed(); });
  startBtn.addEventListener('click', () => { pressedStart(); });
  testBtn.addEventListener('click', () => { sendTest(); });
  disconnectBtn.addEventListener('click', () => disconnect());

  /** @param {string} cls @param {string} text @param {'button'|'submit'} [type] */
  function button(cls, text, type = 'button') {
    const b = /** @type {HTMLButtonElement} */ (make('button', cls, text));
    b.type = type;
    return b;
  }

  /** One linking step at a time, none once another tab took over; a failure shows under the card. */
  async function step(run) {
    if (busy || otherTab()) return;
    busy = true;
    error = '';
    draw();
    try {
      await run();
    } catch (failure) {
      error = messageOf(failure);
    } finally {
      busy = false;
    }
    draw();
    redraw();
  }

  function proceed() {
    return step(async () => {
      pending = null;
      const typed = tokenBox.value.trim();
      // Asking for the name also checks the token's form before it goes anywhere.
      const botName = await ctx.client.botName(typed);
      pending = { token: typed, botName, code: ctx.newCode() };
    });
  }

  function pressedStart() {
    if (!pending) return;
    return step(async () => {
      const p = pending;
      const chatId = await ctx.client.findChat(p.token, p.code);
      if (chatId === null || chatId === undefined) throw refusal('no_chat', TEXTS.nothingYet);
      // A tab that gave way meanwhile can save no link, and the protected store is the new tab's.
      if (otherTab()) return;
      await ctx.client.send(p.token, chatId, firstMessage(real()));
      if (otherTab()) return;
      // The token is kept before the link exists, so no save (the beat's included) writes a link without it.
      const kept = await ctx.secrets.set(TELEGRAM_TOKEN, p.token);
      token = p.token;
      page.telegram = { chatId, botName: p.botName };
      pending = null;
      note = TEXTS.firstSent;
      tokenBox.value = '';
      if (!kept) error = ctx.hosted ? TEXTS.notKeptByHost : TEXTS.notKept;
      ctx.save();
    });
  }

  function sendTest() {
    if (!page.telegram) return;
    return step(async () => {
      await deliver(testMessage(real()));
      note = `Test sent at ${clock(now(), now())}.`;
    });
  }

  function disconnect() {
    if (busy || otherTab()) return;
    page.telegram = null;
    pending = null;
    token = null;
    note = '';
    error = '';
    tokenBox.value = '';
    ctx.notifier.clear();
    ctx.secrets.remove(TELEGRAM_TOKEN).catch(() => {});
    ctx.save();
    draw();
    redraw();
  }

  /**
   * Sends one text to the linked chat; the notifier's way out.
   * @param {string} text
   */
  async function deliver(text) {
    await ready;
    const linked = page.telegram;
    if (!linked) throw refusal('no_link', TEXTS.notLinked);
    if (!token) throw refusal('no_token', ctx.hosted ? TEXTS.noTokenByHost : TEXTS.noToken);
    return ctx.client.send(token, linked.chatId, text);
  }

  /** How the notifier's last message went: its failure, or null when it was sent. */
  function noteResult(failure) {
    if (!page.telegram) return;
    note = failure ? TEXTS.notSent + messageOf(failure) : `Last message sent at ${clock(now(), now())}.`;
    draw();
    redraw();
  }

  function draw() {
    const linked = page.telegram;
    const blocked = busy || otherTab();
    setText(chip, linked ? TEXTS.on : TEXTS.off);
    chip.classList.toggle('on', !!linked);
    setText(status, statusLine(linked, real(), note));
    setText(errorLine, error);
    errorLine.hidden = !error;
    form.hidden = !!linked;
    continueBtn.disabled = blocked;
    startStep.hidden = !pending || !!linked;
    startBtn.disabled = blocked;
    if (pending) {
      const to = startLink(pending.botName, pending.code);
      if (link.href !== to.href) link.href = to.href;
      setText(link, to.text);
      setText(code, pending.code);
    }
    actions.hidden = !linked;
    testBtn.disabled = blocked;
  }

  // A link saved earlier gets its token back from the protected store; an old record's plain token moves there.
  const ready = (async () => {
    if (!page.telegram) return;
    if (ctx.legacyToken) {
      token = ctx.legacyToken;
      page.telegram.unmoved = token;
      // A store that can't take it leaves the record as it was: messages still go after a reload.
      if (!(await ctx.secrets.set(TELEGRAM_TOKEN, token))) return;
      // Only now may the record be written without it.
      if (page.telegram) delete page.telegram.unmoved;
      ctx.save();
      return;
    }
    const kept = await ctx.secrets.get(TELEGRAM_TOKEN);
    // Disconnect or a new link may have come first.
    if (token !== null || !page.telegram) return;
    if (looksLikeToken(kept)) {
      token = kept;
      return;
    }
    // A link without its token could send nothing while the card says On: it is not kept.
    page.telegram = null;
    error = ctx.hosted ? TEXTS.noTokenByHost : TEXTS.noToken;
    ctx.save();
  })().catch(() => {}).finally(() => { draw(); redraw(); });

  draw();

  return {
    proceed,
    pressedStart,
    sendTest,
    disconnect,
    deliver,
    noteResult,
    /** Settles once a saved link has its token back (or has none). */
    ready,
    /** Brings the card up to date; cheap enough for every redraw. */
    render: draw,
    linked: () => !!page.telegram,
    busy: () => busy,
    error: () => error,
    note: () => note,
    pending: () => (pending ? { botName: pending.botName, code: pending.code } : null),
    homeRow: () => homeRowTexts(page.telegram),
  };
}
