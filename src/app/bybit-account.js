// The read-only Bybit EU account card (Bybit EU practice mode) and its Home row.
import { BYBIT_SITE } from '../endpoints.js';
import { looksLikeKey, readAccount as readBybitAccount, BybitError, VIA_HELPER } from '../bybit.js';
import { make, setText, credentialBox, labelled } from './view.js';
import { usd, clock, lazyNumberFormat } from './format.js';

export const TEXTS = Object.freeze({
  title: 'Bybit EU account',
  intro: 'Connect to see your real balance and use your account’s fee. This key is read-only: it can’t place orders or move money. Real orders are a separate switch, under Real money.',
  howTo: 'How to make a read-only key',
  steps: Object.freeze([
    `Sign in at ${BYBIT_SITE}, open the profile menu, choose API, then Create New Key.`,
    'Choose System-Generated API Key, then API Transaction.',
    'Choose Read-Only and, under Unified Trading, tick Spot Trading. The app refuses a key that isn’t Read-Only.',
    'Confirm, then copy the key and the secret into the boxes below. Bybit shows the secret only once.',
  ]),
  ipNote: 'Bybit says a key with no IP restriction expires after 90 days.',
  keyLabel: 'API key',
  secretLabel: 'API secret',
  connect: 'Connect',
  checking: 'Checking…',
  neverSaved: 'The app never saves them, so reloading forgets them. Don’t send them to anyone, or paste them into a chat.',
  pasteBoth: 'Paste both the API key and the secret.',
  disconnected: 'Disconnected.',
  connectedChip: 'Connected, read-only',
  notConnected: 'Not connected',
  notGiven: 'Not given',
  noCoins: 'No coins in this account.',
  totalLabel: 'Account value',
  feeLabel: 'Your fee per trade',
  refresh: 'Refresh',
  disconnect: 'Disconnect',
  helpTitle: 'Bybit EU won’t connect?',
  helpViaHelper: 'Bybit EU connects through this app, so your browser can’t block it. If it won’t connect, check your internet. If your other websites load, Bybit EU may be blocking this network. Choose Kraken or Demo prices instead.',
  helpDirect: 'This page talks to Bybit EU straight from your browser, and some browsers, privacy add-ons and company networks block that. Allow this page in the add-on, or open Zelk Bot with its own program, RadaZav.exe, which connects for the browser. If your other websites load and Bybit EU still won’t, Bybit EU may be blocking this network. Choose Kraken or Demo prices instead.',
});

/** Coins shown on the card; the rest are counted. */
export const SHOWN_COINS = 8;

const AMOUNT = lazyNumberFormat({ maximumFractionDigits: 8 });
const FEE = lazyNumberFormat({ maximumFractionDigits: 4 });

/** The Home row of the connections card. */
export function homeRowTexts(connected) {
  return { title: TEXTS.title, text: 'See your real balance, read-only', chip: connected ? 'Connected' : TEXTS.notConnected };
}

/**
 * Builds the card inside ctx.card and returns its controls.
 * @param {{
 *   card: HTMLElement,
 *   client: { useKey: Function, forgetKey: Function, hasKey: () => boolean },
 *   page: { bybitFeePct: number | null },
 *   save: () => void,
 *   render?: () => void,
 *   otherTab?: () => boolean,
 *   viaHelper?: boolean,
 *   now?: () => number,
 *   readAccount?: (client: any) => Promise<{ totalUsd: number | null, coins: any[], feePct: number | null }>,
 * }} ctx
 */
export function mountBybitCard(ctx) {
  const viaHelper = ctx.viaHelper ?? VIA_HELPER;
  const now = ctx.now || Date.now;
  const read = ctx.readAccount || readBybitAccount;
  const otherTab = ctx.otherTab || (() => false);
  const redraw = ctx.render || (() => {});

  /** @type {{ totalUsd: number | null, coins: any[], feePct: number | null, at: number } | null} */
  let reading = null;
  let error = '';
  let busy = false;
  /** @type {object | null} the reading whose coins are drawn */
  let drawn = null;

  const card = ctx.card;
  card.replaceChildren();
  const head = make('div', 'card-head');
  head.append(make('h2', 'card-title', TEXTS.title));
  const chip = make('span', 'chip', TEXTS.notConnected);
  head.append(chip);
  card.append(head, make('p', 'card-intro', TEXTS.intro));

  const errorLine = make('p', 'card-error');
  errorLine.setAttribute('role', 'alert');
  errorLine.hidden = true;
  card.append(errorLine);

  const shown = make('div', 'bybit-reading');
  shown.hidden = true;
  const figures = make('dl', 'figures');
  const total = make('dd', 'bybit-total');
  const fee = make('dd', 'bybit-fee');
  figures.append(make('dt', '', TEXTS.totalLabel), total, make('dt', '', TEXTS.feeLabel), fee);
  const readAt = make('p', 'note bybit-read-at');
  const coinList = make('ul', 'bybit-coins');
  const more = make('p', 'note bybit-more');
  const actions = make('div', 'actions');
  const refreshBtn = /** @type {HTMLButtonElement} */ (make('button', 'btn', TEXTS.refresh));
  refreshBtn.type = 'button';
  const disconnectBtn = /** @type {HTMLButtonElement} */ (make('button', 'btn quiet', TEXTS.disconnect));
  disconnectBtn.type = 'button';
  actions.append(refreshBtn, disconnectBtn);
  shown.append(figures, readAt, coinList, more, actions);
  card.append(shown);

  const form = /** @type {HTMLFormElement} */ (make('form', 'bybit-form'));
  form.setAttribute('autocomplete', 'off');
  const howTo = make('details', 'fold');
  const steps = make('ol', 'steps');
  for (const step of TEXTS.steps) steps.append(make('li', '', step));
  howTo.append(make('summary', '', TEXTS.howTo), steps, make('p', 'note', TEXTS.ipNote));
  const keyBox = credentialBox('text', 'bybit-key');
  const secretBox = credentialBox('password', 'bybit-secret');
  const connectBtn = /** @type {HTMLButtonElement} */ (make('button', 'btn primary', TEXTS.connect));
  connectBtn.type = 'submit';
  form.append(howTo, labelled(TEXTS.keyLabel, keyBox), labelled(TEXTS.secretLabel, secretBox), connectBtn, make('p', 'note', TEXTS.neverSaved));
  card.append(form);

  const help = /** @type {HTMLDetailsElement} */ (make('details', 'fold bybit-help'));
  help.append(make('summary', '', TEXTS.helpTitle), make('p', '', viaHelper ? TEXTS.helpViaHelper : TEXTS.helpDirect));
  card.append(help);

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    connect();
  });
  refreshBtn.addEventListener('click', () => { look(); });
  disconnectBtn.addEventListener('click', () => disconnect());

  function connected() {
    return reading !== null && ctx.client.hasKey();
  }

  function connect() {
    if (busy || otherTab()) return;
    const key = keyBox.value.trim();
    const secret = secretBox.value.trim();
    if (!looksLikeKey(key) || !looksLikeKey(secret)) {
      error = TEXTS.pasteBoth;
      draw();
      return;
    }
    ctx.client.useKey(key, secret);
    return look();
  }

  async function look() {
    if (busy || otherTab()) return;
    busy = true;
    error = '';
    draw();
    redraw();
    try {
      const result = await read(ctx.client);
      // Disconnect may have run while the reading was under way.
      if (!ctx.client.hasKey()) throw new BybitError('no_key', TEXTS.disconnected);
      reading = { totalUsd: result.totalUsd, coins: result.coins, feePct: result.feePct, at: now() };
      if (result.feePct !== null && result.feePct !== undefined) ctx.page.bybitFeePct = result.feePct;
      keyBox.value = '';
      secretBox.value = '';
    } catch (failure) {
      // A look that fails after Disconnect has nothing to say: the owner let go of the key.
      const code = ctx.client.hasKey() ? failure && failure.code : 'no_key';
      if (code !== 'no_key') error = failure && failure.message ? failure.message : String(failure);
      // A refused key is dropped at once; a lost connection or too many requests keep a key that already worked.
      if (!reading || (code !== 'unreachable' && code !== 10006)) {
        ctx.client.forgetKey();
        reading = null;
      }
      if (code === 'unreachable' && !viaHelper) help.open = true;
    } finally {
      busy = false;
    }
    ctx.save();
    draw();
    redraw();
  }

  function disconnect() {
    ctx.client.forgetKey();
    reading = null;
    ctx.page.bybitFeePct = null;
    error = '';
    keyBox.value = '';
    secretBox.value = '';
    ctx.save();
    draw();
    redraw();
  }

  function draw() {
    const on = connected();
    setText(chip, on ? TEXTS.connectedChip : TEXTS.notConnected);
    chip.classList.toggle('on', on);
    setText(errorLine, error);
    errorLine.hidden = !error;
    shown.hidden = !on;
    form.hidden = on;
    setText(connectBtn, busy ? TEXTS.checking : TEXTS.connect);
    connectBtn.disabled = busy;
    refreshBtn.disabled = busy;
    if (!on) return;
    setText(total, reading.totalUsd === null ? TEXTS.notGiven : usd(reading.totalUsd));
    setText(fee, reading.feePct === null ? TEXTS.notGiven : `${FEE.format(reading.feePct)}%`);
    setText(readAt, `Read at ${clock(reading.at, now())}. Practice trades never change it. Real trades do.`);
    if (drawn !== reading) drawCoins();
  }

  function drawCoins() {
    drawn = reading;
    const coins = reading.coins;
    const rows = coins.slice(0, SHOWN_COINS).map((c) => {
      const row = make('li', 'coin-row');
      const worth = Number.isFinite(c.usd) ? ` (about ${usd(c.usd)})` : '';
      row.append(make('span', 'coin-name', c.coin), ' ', make('span', 'coin-amount', AMOUNT.format(c.amount) + worth));
      return row;
    });
    coinList.replaceChildren(...rows);
    const left = coins.length - SHOWN_COINS;
    setText(more, coins.length === 0 ? TEXTS.noCoins : left > 0 ? `And ${left} more.` : '');
    more.hidden = coins.length > 0 && left <= 0;
  }

  draw();

  return {
    connect,
    look,
    disconnect,
    /** Brings the card up to date; cheap enough for every redraw. */
    render: draw,
    connected,
    busy: () => busy,
    reading: () => reading,
    error: () => error,
    homeRow: () => homeRowTexts(connected()),
  };
}
