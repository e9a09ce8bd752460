// A Telegram Bot API stand-in: getMe, getUpdates and sendMessage for one bot, as a plain
// node:http / node:https request handler, with Telegram's JSON shapes and failures on demand.
//
//   import { createTelegramFake } from '../fakes/telegram.mjs';
//   const telegram = createTelegramFake({ token: TOKEN, botName: 'zelk_test_bot' });
//   https.createServer(tls, telegram.handler).listen(0, '127.0.0.1');
//   telegram.pushMessage({ chatId: 42, text: '/start 123456' });
//   telegram.failNext(429, { ok: false, error_code: 429, description: 'Too Many Requests: retry after 5', parameters: { retry_after: 5 } });
//   telegram.sent;   // [{ chatId: 42, text: '…' }]

const TEXT_LIMIT = 4096;

/**
 * @param {{ token: string, botName?: string }} options
 */
export function createTelegramFake({ token, botName = 'zelk_test_bot' }) {
  if (typeof token !== 'string' || !token) throw new TypeError('createTelegramFake needs a token.');
  const botId = Number(token.split(':')[0]) || 1;
  /** @type {any[]} updates, oldest first */
  const updates = [];
  /** @type {Map<number, any>} chats that have written to the bot, by ID */
  const chats = new Map();
  /** @type {Array<{ chatId: number, text: string }>} */
  const sent = [];
  /** @type {Array<{ status: number, body: unknown }>} canned answers, used first */
  const failures = [];
  let updateId = 100000;
  let messageId = 1;

  function answer(res, status, body) {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    // Telegram lets any origin read its answers; the page depends on that.
    res.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    res.end(text);
  }
  const ok = (res, result) => answer(res, 200, { ok: true, result });
  const refuse = (res, code, description) => answer(res, code, { ok: false, error_code: code, description });

  /** Reads the parameters as Telegram does: the query string, then a form or JSON body. */
  async function readParams(req) {
    const url = new URL(req.url, 'http://fake');
    const params = Object.fromEntries(url.searchParams);
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const body = Buffer.concat(chunks).toString('utf8');
    const type = String(req.headers['content-type'] || '');
    if (type.startsWith('application/json') && body) Object.assign(params, JSON.parse(body));
    else if (body) Object.assign(params, Object.fromEntries(new URLSearchParams(body)));
    return { path: url.pathname, params };
  }

  function getUpdates(res, params) {
    const offset = Number(params.offset) || 0;
    const limit = Math.min(Math.max(Number(params.limit) || 100, 1), 100);
    let allowed = null;
    if (params.allowed_updates) {
      allowed = typeof params.allowed_updates === 'string' ? JSON.parse(params.allowed_updates) : params.allowed_updates;
    }
    // A positive offset confirms everything before it, as on Telegram.
    if (offset > 0) while (updates.length && updates[0].update_id < offset) updates.shift();
    const list = updates.filter((u) => !allowed || allowed.length === 0 || allowed.some((kind) => kind in u));
    ok(res, list.slice(0, limit));
  }

  function sendMessage(res, params) {
    const chatId = Number(params.chat_id);
    const text = params.text === undefined ? '' : String(params.text);
    if (!params.chat_id || !Number.isSafeInteger(chatId)) return refuse(res, 400, 'Bad Request: chat_id is empty');
    if (!text.trim()) return refuse(res, 400, 'Bad Request: message text is empty');
    if (text.length > TEXT_LIMIT) return refuse(res, 400, 'Bad Request: message is too long');
    const chat = chats.get(chatId);
    if (!chat) return refuse(res, 400, 'Bad Request: chat not found');
    sent.push({ chatId, text });
    ok(res, { message_id: messageId++, from: me(), chat, date: Math.floor(Date.now() / 1000), text });
  }

  const me = () => ({ id: botId, is_bot: true, first_name: 'Zelk test', username: botName });

  async function handle(req, res) {
    if (req.method === 'OPTIONS') {
      res.writeHead(204, { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Methods': 'GET, POST', 'Access-Control-Allow-Headers': 'Content-Type' });
      res.end();
      return;
    }
    let request;
    try {
      request = await readParams(req);
    } catch {
      return refuse(res, 400, 'Bad Request: can\'t parse request');
    }
    const canned = failures.shift();
    if (canned) return answer(res, canned.status, canned.body);
    const match = /^\/bot([^/]*)\/([A-Za-z]+)$/.exec(request.path);
    if (!match) return refuse(res, 404, 'Not Found');
    if (match[1] !== token) return refuse(res, 401, 'Unauthorized');
    switch (match[2]) {
      case 'getMe': return ok(res, me());
      case 'getUpdates': return getUpdates(res, request.params);
      case 'sendMessage': return sendMessage(res, request.params);
      default: return refuse(res, 404, 'Not Found');
    }
  }

  return {
    /** @param {import('node:http').IncomingMessage} req @param {import('node:http').ServerResponse} res */
    handler(req, res) {
      handle(req, res).catch(() => {
        if (!res.headersSent) refuse(res, 500, 'Internal Server Error');
      });
    },

    /**
     * A message to the bot, as if sent in Telegram; a private chat can be messaged back from then on.
     * @param {{ chatId: number, type?: 'private' | 'group' | 'supergroup' | 'channel', text?: string }} message
     * @returns the update as getUpdates lists it
     */
    pushMessage({ chatId, type = 'private', text }) {
      const chat = type === 'private'
        ? { id: chatId, first_name: 'Owner', type }
        : { id: chatId, title: 'A group', type };
      if (type === 'private') chats.set(chatId, chat);
      const message = { message_id: messageId++, from: { id: Math.abs(chatId), is_bot: false, first_name: 'Owner' }, chat, date: Math.floor(Date.now() / 1000) };
      if (text !== undefined) message.text = text;
      const update = { update_id: updateId++, message };
      updates.push(update);
      return update;
    },

    sent,

    /**
     * The next request, whatever it is, gets this answer; calls queue up.
     * @param {number} status
     * @param {unknown} [body] an object is sent as JSON, a string as it stands
     */
    failNext(status, body = { ok: false, error_code: status, description: `Error ${status}` }) {
      failures.push({ status, body });
    },
  };
}
