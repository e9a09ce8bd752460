// Telegram: the Bot API client, the sending queue (the notifier) and the one-time linking code.
import { TELEGRAM_API } from './endpoints.js';

/** Each Bot API call, in ms. */
export const TIMEOUT_MS = 10000;
/** Longest text sent, in UTF-16 code units; longer texts are cut. */
export const MAX_TEXT = 4000;
/** Most texts the notifier keeps waiting; one more drops the oldest. */
export const QUEUE_MAX = 50;
/** Pause between two sends, in ms: Telegram allows about one message a second. */
export const SEND_GAP_MS = 1100;
/** Attempts per message, the first included. */
export const MAX_ATTEMPTS = 4;
/** First retry wait in ms; it doubles with each attempt (3, 6, 12 s). */
const RETRY_BASE_MS = 3000;
const DESCRIPTION_MAX = 200;

export const NOT_A_TOKEN = 'That isn’t a bot token. It looks like 123456789:AAF…, from @BotFather.';
export const UNREACHABLE = 'Couldn’t reach Telegram. Check your internet connection.';
export const NO_BOT_NAME = 'Telegram sent no bot name.';
const BAD_UPDATES = 'Telegram sent a reply the app couldn’t read.';

/** Sentences by Telegram's error code; any other code quotes Telegram's description. */
export const CODE_MESSAGES = Object.freeze({
  401: 'Telegram doesn’t recognise this token. Copy it again from @BotFather.',
  404: 'Telegram doesn’t recognise this token. Copy it again from @BotFather.',
  403: 'Your bot can’t message you. Open it in Telegram and press Start. Unblock it if you blocked it.',
  409: 'Another program is already using this bot. Make a new bot for Zelk Bot.',
  429: 'Telegram asked the app to slow down.',
});

export class TelegramError extends Error {
  /**
   * @param {number | 'bad_token' | 'unreachable' | 'bad_reply'} code Telegram's error_code, else the HTTP status, or a text code
   * @param {string} message the sentence shown to the owner
   * @param {number} [retryAfter] seconds Telegram asked to wait, 0 when none
   */
  constructor(code, message, retryAfter = 0) {
    super(message);
    this.name = 'TelegramError';
    this.code = code;
    this.retryAfter = retryAfter;
  }
}

/**
 * The sentence for a refusal by code.
 * @param {number} code
 * @param {unknown} [description] Telegram's own words
 */
export function messageFor(code, description) {
  if (Object.hasOwn(CODE_MESSAGES, code)) return CODE_MESSAGES[code];
  const words = typeof description === 'string' && description ? description.slice(0, DESCRIPTION_MAX) : 'unknown error';
  return `Telegram refused: ${words}`;
}

/**
 * A bot token as BotFather issues it: 5 to 20 digits, a colon, 30 to 80 of [A-Za-z0-9_-].
 * The token goes into the request address, so nothing else is let through.
 * @param {unknown} text
 */
export function looksLikeToken(text) {
  return typeof text === 'string' && /^[0-9]{5,20}:[A-Za-z0-9_-]{30,80}$/.test(text);
}

/**
 * A six-digit linking code, "100000" to "999999".
 * @param {{ getRandomValues: (array: Uint32Array) => Uint32Array }} [crypto]
 */
export function newCode(crypto = globalThis.crypto) {
  const [n] = crypto.getRandomValues(new Uint32Array(1));
  return String((n % 900000) + 100000);
}

/**
 * At most MAX_TEXT code units, never ending in half a surrogate pair (it would arrive as "�").
 * @param {string} text
 */
function cut(text) {
  if (text.length <= MAX_TEXT) return text;
  const last = text.charCodeAt(MAX_TEXT - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? MAX_TEXT - 1 : MAX_TEXT);
}

/** @param {unknown} name */
const isBotName = (name) => typeof name === 'string' && /^[A-Za-z0-9_]{3,64}$/.test(name);

/**
 * Whether a message is the one-time code from a private chat; "/start 123456" counts.
 * @param {any} message
 * @param {string} code
 */
function carriesCode(message, code) {
  if (!message || typeof message.text !== 'string') return false;
  const chat = message.chat;
  if (!chat || chat.type !== 'private' || !Number.isSafeInteger(chat.id)) return false;
  return message.text.trim().split(/\s+/).includes(code);
}

/**
 * @typedef {object} TelegramClient
 * @property {(token: string) => Promise<string>} botName the bot's user name (getMe)
 * @property {(token: string, code: string) => Promise<number | null>} findChat the private chat that sent the code, or null
 * @property {(token: string, chatId: number, text: string) => Promise<unknown>} send one text to one chat
 */

/**
 * @typedef {object} ClientOptions
 * @property {(url: string, init: RequestInit) => Promise<Response>} [fetch]
 * @property {string} [base] address of the Bot API, without a trailing "/"
 * @property {(fn: () => void, ms: number) => any} [setTimeout] the page's worker clock when it has one
 * @property {(id: any) => void} [clearTimeout]
 */

/** The worker clock keeps the time limit while the window is minimized; plain timers otherwise. */
function pageClock() {
  const clock = /** @type {any} */ (globalThis).ZelkClock;
  if (clock && typeof clock.setTimeout === 'function') return clock;
  return globalThis;
}

/** Pages of 100 updates read at most while looking for the code. */
const MAX_UPDATE_PAGES = 100;

/**
 * The Bot API client. It keeps no token; every call is given one. Clients never retry.
 * @param {ClientOptions} [options]
 * @returns {TelegramClient}
 */
export function createClient({ fetch, base = TELEGRAM_API, setTimeout, clearTimeout } = {}) {
  const doFetch = fetch || ((url, init) => globalThis.fetch(url, init));

  /**
   * One Bot API call; resolves to its result.
   * @param {string} token
   * @param {string} method
   * @param {Record<string, string>} [params]
   * @returns {Promise<any>}
   */
  async function call(token, method, params = {}) {
    if (!looksLikeToken(token)) throw new TelegramError('bad_token', NOT_A_TOKEN);
    const clock = setTimeout ? { setTimeout, clearTimeout } : pageClock();
    const abort = new AbortController();
    const timer = clock.setTimeout(() => abort.abort(), TIMEOUT_MS);
    let response;
    let data;
    try {
      // Errors raised here may carry the address, and the address holds the token: none is passed on.
      try {
        response = await doFetch(`${base}/bot${token}/${method}`, {
          method: 'POST',
          // A form body keeps this a simple request: no cross-origin pre-check.
          body: new URLSearchParams(params),
          cache: 'no-store',
          credentials: 'omit',
          referrerPolicy: 'no-referrer',
          signal: abort.signal,
        });
        data = JSON.parse(await response.text());
      } catch {
        throw new TelegramError('unreachable', UNREACHABLE);
      }
    } finally {
      if (clock.clearTimeout) clock.clearTimeout(timer);
    }
    if (!data || data.ok !== true) {
      const code = data && Number.isInteger(data.error_code) ? data.error_code : response.status;
      const wait = data && data.parameters ? data.parameters.retry_after : 0;
      const retryAfter = Number.isFinite(wait) && wait > 0 ? wait : 0;
      throw new TelegramError(code, messageFor(code, data && data.description), retryAfter);
    }
    return data.result;
  }

  return {
    async botName(token) {
      const me = await call(token, 'getMe');
      const name = me && me.username;
      if (!isBotName(name)) throw new TelegramError('bad_reply', NO_BOT_NAME);
      return name;
    },

    async findChat(token, code) {
      const wanted = String(code);
      /** @type {number | null} */
      let found = null;
      let offset = 0;
      // Telegram gives the oldest 100 updates not yet confirmed, and asking from past the last one
      // read confirms them: so the pages are read until none is new, and a code behind 100 other
      // updates is still seen.
      for (let page = 0; page < MAX_UPDATE_PAGES; page++) {
        /** @type {Record<string, string>} */
        const params = { limit: '100', allowed_updates: '["message"]' };
        if (offset > 0) params.offset = String(offset);
        let updates;
        try {
          updates = await call(token, 'getUpdates', params);
          if (!Array.isArray(updates)) throw new TelegramError('bad_reply', BAD_UPDATES);
        } catch (error) {
          if (found !== null) return found;
          throw error;
        }
        let last = offset - 1;
        for (const update of updates) {
          if (!update || !Number.isSafeInteger(update.update_id) || update.update_id < offset) continue;
          // Oldest first, so a later match is the owner's newer message.
          if (carriesCode(update.message, wanted)) found = update.message.chat.id;
          if (update.update_id > last) last = update.update_id;
        }
        if (last < offset) break;
        offset = last + 1;
      }
      return found;
    },

    async send(token, chatId, text) {
      if (!Number.isSafeInteger(chatId)) throw new TypeError('send needs a chat ID that is a safe integer.');
      return call(token, 'sendMessage', { chat_id: String(chatId), text: cut(String(text)) });
    },
  };
}

/**
 * @typedef {object} NotifierOptions
 * @property {(text: string) => Promise<unknown>} send sends one message
 * @property {(error: any) => void} [onResult] after each message: its last failure, or null when sent
 * @property {(ms: number) => Promise<unknown>} wait a pause on the worker clock
 */

/**
 * @typedef {object} Notifier
 * @property {(text: string) => void} add queues a text and starts sending
 * @property {() => void} clear drops every waiting text; a message being sent makes no further attempts
 * @property {number} waiting how many texts wait
 */

/** Only a lost line or Telegram's own "slow down" is worth another attempt. */
const retryable = (error) => !!error && (error.code === 'unreachable' || error.code === 429);

/**
 * The wait before the next attempt: Telegram's own when it named one, else 3, 6, 12 s.
 * @param {any} error
 * @param {number} attempt 0 for the first
 */
export function retryWait(error, attempt) {
  return error && error.retryAfter > 0 ? error.retryAfter * 1000 : RETRY_BASE_MS * 2 ** attempt;
}

/**
 * The sending queue: one loop at a time, texts that pile up merged, about one message a second.
 * @param {NotifierOptions} options
 * @returns {Notifier}
 */
export function createNotifier({ send, onResult = () => {}, wait }) {
  if (typeof send !== 'function' || typeof wait !== 'function') throw new TypeError('createNotifier needs send and wait.');
  /** @type {string[]} */
  const queue = [];
  let busy = false;
  // Bumped by clear(), so a message from before it stops retrying.
  let generation = 0;

  /** @param {string} message @returns {Promise<any>} the last failure, or null */
  async function deliver(message) {
    const mine = generation;
    let last = null;
    for (let attempt = 0; attempt < MAX_ATTEMPTS; attempt++) {
      try {
        await send(message);
        return null;
      } catch (error) {
        last = error;
      }
      if (!retryable(last) || attempt === MAX_ATTEMPTS - 1) break;
      await wait(retryWait(last, attempt));
      if (generation !== mine) break;
    }
    return last;
  }

  async function run() {
    if (busy) return;
    busy = true;
    try {
      while (queue.length > 0) {
        let message = queue.shift();
        while (queue.length > 0 && message.length + queue[0].length + 2 <= MAX_TEXT) {
          message += '\n\n' + queue.shift();
        }
        const outcome = await deliver(message);
        try {
          onResult(outcome);
        } catch {
          // A failing listener must not stall the messages behind it.
        }
        if (queue.length > 0) await wait(SEND_GAP_MS);
      }
    } finally {
      busy = false;
    }
  }

  return {
    add(text) {
      queue.push(String(text));
      if (queue.length > QUEUE_MAX) queue.shift();
      // Only a failing wait ends the loop early; the texts stay for the next add.
      run().catch(() => {});
    },
    clear() {
      queue.length = 0;
      generation++;
    },
    get waiting() {
      return queue.length;
    },
  };
}
