import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Readable } from 'node:stream';
import {
  createClient, createNotifier, TelegramError, looksLikeToken, newCode, messageFor, retryWait,
  NOT_A_TOKEN, UNREACHABLE, NO_BOT_NAME, TIMEOUT_MS, MAX_TEXT, QUEUE_MAX, SEND_GAP_MS, MAX_ATTEMPTS,
} from '../../src/telegram.js';
import { createTelegramFake } from '../fakes/telegram.mjs';

const TOKEN = '123456789:AAF' + 'x'.repeat(32);
const flush = () => new Promise((resolve) => setImmediate(resolve));

/** A fetch that records each call and answers with the next reply: { status, body } or an Error. */
function fakeFetch(...replies) {
  const calls = [];
  const fetch = async (url, init) => {
    calls.push({ url, init });
    const reply = replies.length > 1 ? replies.shift() : replies[0];
    if (reply instanceof Error) throw reply;
    const { status = 200, body } = reply;
    return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
  };
  return { fetch, calls };
}

// Timers that never fire by themselves; a test fires the pending one when it wants.
function manualTimers() {
  const pending = new Map();
  let next = 1;
  return {
    pending,
    setTimeout: (fn, ms) => { pending.set(next, { fn, ms }); return next++; },
    clearTimeout: (id) => { pending.delete(id); },
  };
}

function client(fetch, timers = manualTimers()) {
  return createClient({ fetch: fetch.fetch, base: 'https://tg.test', setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout });
}

const ok = (result) => ({ body: { ok: true, result } });

test('looksLikeToken lets through only the exact bot token form', () => {
  // text, accepted
  const cases = [
    [TOKEN, true],
    ['12345:' + 'a'.repeat(30), true],
    ['1'.repeat(20) + ':' + 'A_-9'.repeat(20), true],
    ['1234:' + 'a'.repeat(30), false],
    ['1'.repeat(21) + ':' + 'a'.repeat(30), false],
    ['12345:' + 'a'.repeat(29), false],
    ['12345:' + 'a'.repeat(81), false],
    [' ' + TOKEN, false],
    [TOKEN + '\n', false],
    [TOKEN.replace('xx', 'x/'), false],
    [TOKEN.replace('xx', 'x?'), false],
    [TOKEN + ':x', false],
    ['١٢٣٤٥:' + 'a'.repeat(30), false],
    ['', false],
    [null, false],
    [123456789, false],
  ];
  for (const [text, accepted] of cases) assert.equal(looksLikeToken(text), accepted, JSON.stringify(text));
});

test('newCode maps the 32-bit random number into 100000 to 999999', () => {
  // random number, code
  const cases = [[0, '100000'], [899999, '999999'], [900000, '100000'], [0xffffffff, String((0xffffffff % 900000) + 100000)]];
  for (const [n, code] of cases) {
    const crypto = { getRandomValues: (array) => { array[0] = n; return array; } };
    assert.equal(newCode(crypto), code);
  }
  assert.match(newCode(), /^[1-9][0-9]{5}$/);
});

test('messageFor gives the sentence by code and quotes at most 200 characters of anything else', () => {
  assert.equal(messageFor(401), 'Telegram doesn’t recognise this token. Copy it again from @BotFather.');
  assert.equal(messageFor(404, 'Not Found'), messageFor(401));
  assert.equal(messageFor(403), 'Your bot can’t message you. Open it in Telegram and press Start. Unblock it if you blocked it.');
  assert.equal(messageFor(409), 'Another program is already using this bot. Make a new bot for Zelk Bot.');
  assert.equal(messageFor(429, 'Too Many Requests: retry after 7'), 'Telegram asked the app to slow down.');
  assert.equal(messageFor(400, 'Bad Request: chat not found'), 'Telegram refused: Bad Request: chat not found');
  assert.equal(messageFor(400, 'd'.repeat(300)), 'Telegram refused: ' + 'd'.repeat(200));
  assert.equal(messageFor(500), 'Telegram refused: unknown error');
  assert.equal(messageFor(500, ''), 'Telegram refused: unknown error');
  assert.equal(NOT_A_TOKEN, 'That isn’t a bot token. It looks like 123456789:AAF…, from @BotFather.');
});

test('a call POSTs the form to /bot<token>/<method> without cache, cookies or referrer', async () => {
  const f = fakeFetch(ok([]));
  const timers = manualTimers();
  await client(f, timers).findChat(TOKEN, '123456');
  assert.equal(f.calls.length, 1);
  const { url, init } = f.calls[0];
  assert.equal(url, `https://tg.test/bot${TOKEN}/getUpdates`);
  assert.equal(init.method, 'POST');
  assert.ok(init.body instanceof URLSearchParams, 'a form body needs no cross-origin pre-check');
  assert.deepEqual([...init.body], [['limit', '100'], ['allowed_updates', '["message"]']]);
  assert.equal(init.cache, 'no-store');
  assert.equal(init.credentials, 'omit');
  assert.equal(init.referrerPolicy, 'no-referrer');
  assert.ok(init.signal instanceof AbortSignal);
  assert.equal(timers.pending.size, 0, 'the time limit is cleared once the answer is in');
});

test('send passes the chat ID as decimal text and cuts the text to MAX_TEXT code units', async () => {
  const f = fakeFetch(ok({ message_id: 1 }));
  const c = client(f);
  // text, what is sent
  const cases = [
    ['hello', 'hello'],
    ['x'.repeat(MAX_TEXT + 1000), 'x'.repeat(MAX_TEXT)],
    ['x'.repeat(MAX_TEXT), 'x'.repeat(MAX_TEXT)],
    // A pair cut in half would arrive as a replacement character; the whole pair goes instead.
    ['x'.repeat(MAX_TEXT - 1) + '😀', 'x'.repeat(MAX_TEXT - 1)],
  ];
  for (const [text, want] of cases) {
    await c.send(TOKEN, 987654321, text);
    const body = f.calls.at(-1).init.body;
    assert.equal(body.get('chat_id'), '987654321');
    assert.equal(body.get('text'), want);
  }
  assert.equal(f.calls[0].url, `https://tg.test/bot${TOKEN}/sendMessage`);
  await assert.rejects(c.send(TOKEN, 2 ** 53, 'hi'), TypeError);
});

test('failures become TelegramErrors with a code, the sentence and Telegram’s wait', async () => {
  // reply, code, message, retryAfter
  const cases = [
    [{ status: 401, body: { ok: false, error_code: 401, description: 'Unauthorized' } }, 401, messageFor(401), 0],
    [{ status: 403, body: { ok: false, error_code: 403, description: 'Forbidden: bot was blocked by the user' } }, 403, messageFor(403), 0],
    [{ status: 409, body: { ok: false, error_code: 409, description: 'Conflict: can\'t use getUpdates method while webhook is active' } }, 409, messageFor(409), 0],
    [{ status: 429, body: { ok: false, error_code: 429, description: 'Too Many Requests: retry after 7', parameters: { retry_after: 7 } } }, 429, messageFor(429), 7],
    [{ status: 400, body: { ok: false, error_code: 400, description: 'Bad Request: chat not found' } }, 400, 'Telegram refused: Bad Request: chat not found', 0],
    // No error_code: the HTTP status stands in.
    [{ status: 502, body: { ok: false } }, 502, 'Telegram refused: unknown error', 0],
    [{ status: 200, body: { ok: 'true', result: {} } }, 200, 'Telegram refused: unknown error', 0],
    [{ status: 502, body: '<html>Bad Gateway</html>' }, 'unreachable', UNREACHABLE, 0],
    [{ status: 200, body: '' }, 'unreachable', UNREACHABLE, 0],
    [new TypeError(`fetch failed for https://tg.test/bot${TOKEN}/getMe`), 'unreachable', UNREACHABLE, 0],
    [ok({ id: 1, is_bot: true }), 'bad_reply', NO_BOT_NAME, 0],
    [ok({ username: 'ab' }), 'bad_reply', NO_BOT_NAME, 0],
    [ok({ username: 'zelk-bot' }), 'bad_reply', NO_BOT_NAME, 0],
    [ok({ username: 'b'.repeat(65) }), 'bad_reply', NO_BOT_NAME, 0],
  ];
  for (const [reply, code, message, retryAfter] of cases) {
    const error = await client(fakeFetch(reply)).botName(TOKEN).then(() => null, (e) => e);
    const label = JSON.stringify(reply.body ?? reply.message);
    assert.ok(error instanceof TelegramError, label);
    assert.equal(error.name, 'TelegramError');
    assert.deepEqual({ code: error.code, message: error.message, retryAfter: error.retryAfter }, { code, message, retryAfter }, label);
    assert.ok(!String(error.stack).includes(TOKEN), 'the token never shows in an error');
  }
  assert.equal(await client(fakeFetch(ok({ username: 'zelk_test_bot' }))).botName(TOKEN), 'zelk_test_bot');
});

test('a token of the wrong form fails before anything is sent', async () => {
  const f = fakeFetch(ok({ username: 'zelk_test_bot' }));
  const c = client(f);
  for (const call of [() => c.botName('nope'), () => c.findChat(TOKEN + '/x', '123456'), () => c.send('', 1, 'hi')]) {
    await assert.rejects(call(), { name: 'TelegramError', code: 'bad_token', message: NOT_A_TOKEN, retryAfter: 0 });
  }
  assert.equal(f.calls.length, 0);
});

test('a call still unanswered after TIMEOUT_MS is aborted and reads as unreachable', async () => {
  const timers = manualTimers();
  const fetch = (url, init) => new Promise((resolve, reject) => {
    init.signal.addEventListener('abort', () => reject(init.signal.reason));
  });
  const pending = createClient({ fetch, base: 'https://tg.test', ...timers }).botName(TOKEN);
  const [timer] = timers.pending.values();
  assert.equal(timer.ms, TIMEOUT_MS);
  timer.fn();
  await assert.rejects(pending, { code: 'unreachable', message: UNREACHABLE });
});

test('findChat takes the newest private message holding the code as a whole word', async () => {
  const update = (id, chat, text) => ({ update_id: id, message: { message_id: id, chat, ...(text === undefined ? {} : { text }) } });
  const owner = { id: 111, type: 'private' };
  const other = { id: 222, type: 'private' };
  const group = { id: -100333, type: 'group', title: 'Friends' };
  // updates (oldest first), chat found
  const cases = [
    [[update(1, owner, '123456'), update(2, group, '123456')], 111],
    [[update(1, other, '/start 123456'), update(2, owner, '  hi 123456\n')], 111],
    [[update(1, owner, '/start 1234567'), update(2, owner, '123456.'), update(3, owner, 'code123456')], null],
    [[update(1, owner), update(2, { id: 2 ** 53, type: 'private' }, '123456'), { update_id: 3, edited_message: {} }], null],
    [[], null],
  ];
  for (const [updates, chatId] of cases) {
    assert.equal(await client(fakeFetch(ok(updates))).findChat(TOKEN, '123456'), chatId, JSON.stringify(updates));
  }
  await assert.rejects(client(fakeFetch(ok({}))).findChat(TOKEN, '123456'), { code: 'bad_reply' });
});

// A fetch that answers from a node:http request handler, without a socket.
function fetchVia(handler) {
  return async (url, init) => {
    const request = new Request(url, { method: init.method, body: init.body });
    const body = Buffer.from(await request.arrayBuffer());
    const u = new URL(url);
    const req = Object.assign(Readable.from(body.length ? [body] : []), {
      method: request.method,
      url: u.pathname + u.search,
      headers: Object.fromEntries(request.headers),
    });
    return new Promise((resolve) => {
      let status = 200;
      let headers = {};
      const res = {
        headersSent: false,
        writeHead(s, h = {}) { status = s; headers = h; this.headersSent = true; return this; },
        end(text) { resolve(new Response(text || null, { status, headers })); },
      };
      handler(req, res);
    });
  };
}

test('the client and the Bot API fake agree', async () => {
  const telegram = createTelegramFake({ token: TOKEN, botName: 'zelk_test_bot' });
  const c = createClient({ fetch: fetchVia(telegram.handler), base: 'https://tg.test', ...manualTimers() });

  assert.equal(await c.botName(TOKEN), 'zelk_test_bot');
  await assert.rejects(c.botName('123456789:' + 'y'.repeat(35)), { code: 401, message: messageFor(401) });

  assert.equal(await c.findChat(TOKEN, '424242'), null);
  telegram.pushMessage({ chatId: 5001, text: '/start 424242' });
  telegram.pushMessage({ chatId: -5002, type: 'group', text: '424242' });
  assert.equal(await c.findChat(TOKEN, '424242'), 5001);

  // 101 updates wait, the code in the newest: it is found, and everything read is confirmed.
  for (let i = 0; i < 100; i++) telegram.pushMessage({ chatId: 6000 + i, text: `hello ${i}` });
  telegram.pushMessage({ chatId: 5003, text: '/start 515151' });
  assert.equal(await c.findChat(TOKEN, '515151'), 5003);
  assert.equal(await c.findChat(TOKEN, '515151'), null);

  await c.send(TOKEN, 5001, 'Zelk “test” ’ ✅');
  assert.deepEqual(telegram.sent, [{ chatId: 5001, text: 'Zelk “test” ’ ✅' }]);
  await assert.rejects(c.send(TOKEN, 9999, 'hi'), { code: 400, message: 'Telegram refused: Bad Request: chat not found' });

  telegram.failNext(429, { ok: false, error_code: 429, description: 'Too Many Requests: retry after 5', parameters: { retry_after: 5 } });
  await assert.rejects(c.send(TOKEN, 5001, 'again'), { code: 429, retryAfter: 5 });
  telegram.failNext(502, '<html>Bad Gateway</html>');
  await assert.rejects(c.botName(TOKEN), { code: 'unreachable' });
  assert.equal(telegram.sent.length, 1);
});

/**
 * A notifier whose sends and waits are held until the test settles them.
 * sends: { text, resolve, reject } in order; waits: { ms, resolve } in order.
 */
function notifierHarness() {
  const sends = [];
  const waits = [];
  const results = [];
  const notifier = createNotifier({
    send: (text) => new Promise((resolve, reject) => sends.push({ text, resolve, reject })),
    onResult: (error) => results.push(error),
    wait: (ms) => new Promise((resolve) => waits.push({ ms, resolve })),
  });
  return { notifier, sends, waits, results };
}

const unreachable = () => new TelegramError('unreachable', UNREACHABLE);
const tooMany = (seconds) => new TelegramError(429, messageFor(429), seconds);

test('texts that arrive while sending are merged up to 4000 characters, then sent 1100 ms apart', async () => {
  const { notifier, sends, waits, results } = notifierHarness();
  notifier.add('first');
  await flush();
  const [a, b, c] = ['a', 'b', 'c'].map((ch) => ch.repeat(1500));
  notifier.add(a);
  notifier.add(b);
  notifier.add(c);
  assert.equal(notifier.waiting, 3);
  assert.equal(sends.length, 1, 'one loop at a time');

  sends[0].resolve();
  await flush();
  assert.deepEqual(results, [null]);
  assert.deepEqual(waits.map((w) => w.ms), [SEND_GAP_MS]);
  assert.equal(sends.length, 1, 'nothing goes before the gap');
  waits[0].resolve();
  await flush();
  assert.equal(sends[1].text, a + '\n\n' + b);
  assert.equal(sends[1].text.length, 3002);
  assert.equal(notifier.waiting, 1);

  sends[1].resolve();
  await flush();
  waits[1].resolve();
  await flush();
  assert.equal(sends[2].text, c);
  sends[2].resolve();
  await flush();
  assert.equal(waits.length, 2, 'no gap after the last message');
  assert.deepEqual(results, [null, null, null]);

  // Idle again: the next text starts a new loop at once.
  notifier.add('later');
  assert.equal(sends[3].text, 'later');
});

test('a merge fills a message to exactly 4000 characters and no further', async () => {
  const { notifier, sends, waits } = notifierHarness();
  notifier.add('start');
  await flush();
  const [a, b] = ['a'.repeat(1000), 'b'.repeat(2998)];
  notifier.add(a);
  notifier.add(b);
  notifier.add('c');
  sends[0].resolve();
  await flush();
  waits[0].resolve();
  await flush();
  assert.equal(sends[1].text, a + '\n\n' + b);
  assert.equal(sends[1].text.length, MAX_TEXT);
  assert.equal(notifier.waiting, 1);
});

test('retries: unreachable and 429 only, Telegram’s wait first, never a fifth attempt', async () => {
  // failures in order, waits between attempts (ms), attempts, the error reported (index into failures, or null)
  const last = new TelegramError(429, messageFor(429), 0);
  const cases = [
    [[tooMany(7)], [7000], 2, null],
    [[new TelegramError(400, 'Telegram refused: Bad Request: chat not found')], [], 1, 0],
    [[new TelegramError(403, messageFor(403))], [], 1, 0],
    [[unreachable(), unreachable()], [3000, 6000], 3, null],
    [[unreachable(), unreachable(), unreachable(), last], [3000, 6000, 12000], 4, 3],
    [[unreachable(), new TelegramError(401, messageFor(401))], [3000], 2, 1],
    [[new TypeError('a broken send')], [], 1, 0],
  ];
  for (const [failures, wantWaits, attempts, reported] of cases) {
    const { notifier, sends, waits, results } = notifierHarness();
    notifier.add('hello');
    for (let i = 0; i < attempts; i++) {
      await flush();
      assert.equal(sends.length, i + 1);
      if (i < failures.length) sends[i].reject(failures[i]);
      else sends[i].resolve();
      await flush();
      if (waits[i]) waits[i].resolve();
    }
    await flush();
    const label = failures.map((e) => e.code ?? e.name).join(',');
    assert.equal(sends.length, attempts, label);
    assert.ok(sends.every((s) => s.text === 'hello'));
    assert.deepEqual(waits.map((w) => w.ms), wantWaits, label);
    assert.deepEqual(results, [reported === null ? null : failures[reported]], label);
  }
  assert.deepEqual([0, 1, 2].map((n) => retryWait(unreachable(), n)), [3000, 6000, 12000]);
  assert.equal(MAX_ATTEMPTS, 4);
});

test('a lost message is given up and the next one still goes', async () => {
  const { notifier, sends, waits, results } = notifierHarness();
  notifier.add('lost');
  await flush();
  sends[0].reject(new TelegramError(400, 'Telegram refused: Bad Request: chat not found'));
  notifier.add('next');
  await flush();
  assert.equal(results[0].code, 400);
  assert.equal(waits[0].ms, SEND_GAP_MS);
  waits[0].resolve();
  await flush();
  assert.equal(sends[1].text, 'next');
});

test('a 51st waiting text drops the oldest one', async () => {
  const { notifier, sends, waits } = notifierHarness();
  notifier.add('sending');
  await flush();
  const texts = Array.from({ length: QUEUE_MAX + 1 }, (_, i) => `t${i}`.padEnd(1990, '.'));
  for (const text of texts) notifier.add(text);
  assert.equal(notifier.waiting, QUEUE_MAX);
  sends[0].resolve();
  await flush();
  waits[0].resolve();
  await flush();
  // Two texts of 1990 fit together; t0 was dropped.
  assert.equal(sends[1].text, texts[1] + '\n\n' + texts[2]);
});

test('clear drops the waiting texts and stops retrying the message in flight', async () => {
  const { notifier, sends, waits, results } = notifierHarness();
  notifier.add('one');
  await flush();
  notifier.add('two');
  notifier.add('three');
  notifier.clear();
  assert.equal(notifier.waiting, 0);
  sends[0].reject(unreachable());
  await flush();
  waits[0].resolve();
  await flush();
  assert.equal(sends.length, 1, 'no attempt after clear');
  assert.equal(results[0].code, 'unreachable');

  notifier.add('after');
  await flush();
  assert.equal(sends[1].text, 'after');
});
