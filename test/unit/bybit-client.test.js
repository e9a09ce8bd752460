import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import {
  createClient, BybitError, looksLikeKey, keyProblem, tradeKeyProblem, tradeKeyWarnings,
  servedByHelper, pageBase, READ_MESSAGES, ORDER_MESSAGES, KEY_MESSAGES, POSTS,
} from '../../src/bybit.js';

const KEY = 'KEY123abc';
const SECRET = 'SECRETxyz789';
const sign = (text) => createHmac('sha256', SECRET).update(text).digest('hex');

/** A fetch that records each call and answers with the next reply (status, body text). */
function fakeFetch(...replies) {
  const calls = [];
  const fetchImpl = async (url, init) => {
    calls.push({ url, init });
    const reply = replies.length > 1 ? replies.shift() : replies[0];
    if (reply instanceof Error) throw reply;
    const { status = 200, body = '' } = reply;
    // A body that breaks off while it arrives.
    if (reply.cut) return new Response(new ReadableStream({ start(c) { c.error(new TypeError('terminated')); } }), { status });
    return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
  };
  return { fetchImpl, calls };
}

// A clock that never fires by itself; tests call the pending time-out when they want it.
function manualClock() {
  const pending = new Map();
  let next = 1;
  return {
    pending,
    setTimeout: (fn, ms) => { pending.set(next, { fn, ms }); return next++; },
    clearTimeout: (id) => { pending.delete(id); },
    setInterval: () => 0,
    clearInterval: () => {},
  };
}

const OK = { body: { retCode: 0, retMsg: 'OK', result: { list: [] } } };

function client(fetch, options = {}) {
  const c = createClient({ base: 'https://bybit.test', fetchImpl: fetch.fetchImpl, now: () => 1700000000123.6, clock: manualClock(), ...options });
  c.useKey(KEY, SECRET);
  return c;
}

test('a signed GET without parameters is signed over time, key and 5000 alone, with no "?"', async () => {
  const f = fakeFetch(OK);
  await client(f).privateGet('/v5/user/query-api');
  const { url, init } = f.calls[0];
  assert.equal(url, 'https://bybit.test/v5/user/query-api');
  assert.equal(init.method, 'GET');
  assert.deepEqual(init.headers, {
    'X-BAPI-API-KEY': KEY,
    'X-BAPI-TIMESTAMP': '1700000000124',
    'X-BAPI-RECV-WINDOW': '5000',
    'X-BAPI-SIGN': sign(`1700000000124${KEY}5000`),
  });
  assert.equal(init.body, undefined);
  assert.equal(init.cache, 'no-store');
  assert.equal(init.credentials, 'omit');
  assert.equal(init.referrerPolicy, 'no-referrer');
  assert.equal(init.redirect, 'error');
});

test('a signed GET signs its query exactly as sent, in the caller’s order', async () => {
  const f = fakeFetch(OK);
  await client(f).privateGet('/v5/execution/list', { category: 'spot', limit: 100, orderLinkId: 'zb a/1' });
  const query = 'category=spot&limit=100&orderLinkId=zb+a%2F1';
  assert.equal(f.calls[0].url, `https://bybit.test/v5/execution/list?${query}`);
  assert.equal(f.calls[0].init.headers['X-BAPI-SIGN'], sign(`1700000000124${KEY}5000${query}`));
});

test('a public GET carries no signing headers and goes through the host’s relay base', async () => {
  const f = fakeFetch(OK);
  const c = createClient({ base: '/bybit', fetchImpl: f.fetchImpl, clock: manualClock() });
  c.useKey(KEY, SECRET);
  assert.deepEqual(await c.publicGet('/v5/market/tickers', { category: 'spot' }), { list: [] });
  assert.equal(f.calls[0].url, '/bybit/v5/market/tickers?category=spot');
  assert.deepEqual(f.calls[0].init.headers, {});
});

test('the one write sends compact JSON, signed over that very text, and never the secret', async () => {
  const f = fakeFetch({ body: { retCode: 0, result: { orderId: '42' } } });
  const order = { category: 'spot', symbol: 'BTCUSDC', side: 'Buy', orderType: 'Market', qty: '25.5', marketUnit: 'quoteCoin', orderLinkId: 'zb1' };
  assert.deepEqual(await client(f).privatePost('/v5/order/create', order), { orderId: '42' });
  const { url, init } = f.calls[0];
  const body = '{"category":"spot","symbol":"BTCUSDC","side":"Buy","orderType":"Market","qty":"25.5","marketUnit":"quoteCoin","orderLinkId":"zb1"}';
  assert.equal(url, 'https://bybit.test/v5/order/create');
  assert.equal(init.method, 'POST');
  assert.equal(init.body, body);
  assert.deepEqual(Object.keys(init.headers), ['Content-Type', 'X-BAPI-API-KEY', 'X-BAPI-TIMESTAMP', 'X-BAPI-RECV-WINDOW', 'X-BAPI-SIGN']);
  assert.equal(init.headers['Content-Type'], 'application/json');
  assert.equal(init.headers['X-BAPI-SIGN'], sign(`1700000000124${KEY}5000${body}`));
  assert.ok(!JSON.stringify({ url, init }).includes(SECRET));
});

test('misuse and refusals before anything is sent', async () => {
  const f = fakeFetch(OK);
  const bare = createClient({ base: 'https://bybit.test', fetchImpl: f.fetchImpl, clock: manualClock() });
  await assert.rejects(bare.privateGet('/v5/user/query-api'), { name: 'BybitError', code: 'no_key', message: 'Not connected.' });
  await assert.rejects(bare.privatePost('/v5/order/create', {}), { code: 'no_key' });
  const keyed = client(f);
  for (const path of ['/v5/order/cancel', '/v5/asset/withdraw/create', '/v5/order/create/', '/bybit/v5/order/create']) {
    await assert.rejects(keyed.privatePost(path, {}), { code: 'bad_path', message: 'This app can’t send that kind of request.' });
  }
  // Widening the exported set does not widen what the client will write.
  POSTS.add('/v5/asset/withdraw/create');
  await assert.rejects(keyed.privatePost('/v5/asset/withdraw/create', {}), { code: 'bad_path' });
  POSTS.delete('/v5/asset/withdraw/create');
  assert.equal(f.calls.length, 0);
  assert.throws(() => keyed.useKey('', SECRET), TypeError);
});

test('without Web Crypto (a page that isn’t a secure context) a signed request fails cleanly, unsent', async () => {
  const real = Object.getOwnPropertyDescriptor(globalThis, 'crypto');
  Object.defineProperty(globalThis, 'crypto', { value: {}, configurable: true });
  try {
    const f = fakeFetch(OK);
    const c = client(f);
    await assert.rejects(c.privatePost('/v5/order/create', {}), { code: 'no_signing', unknown: false });
    assert.equal(f.calls.length, 0);
  } finally {
    Object.defineProperty(globalThis, 'crypto', real);
  }
});

test('a key forgotten while the request signs is not used', async () => {
  const f = fakeFetch(OK);
  const c = client(f);
  const pending = c.privateGet('/v5/user/query-api');
  c.forgetKey();
  await assert.rejects(pending, { code: 'no_key' });
  assert.equal(f.calls.length, 0);
  assert.equal(c.hasKey(), false);
});

const HELPER_DOWN = { status: 502, body: '{"helperError":"unreachable"}' };
const NOT_JSON = { status: 200, body: '<html>gateway</html>' };
const long = 'x'.repeat(300);

// columns: what, write?, reply, code, message, unknown
const answers = [
  ['200 with retCode 10006 on a read', false, { body: { retCode: 10006, retMsg: 'Too many visits!' } }, 10006, READ_MESSAGES[10006], false],
  ['200 with retCode 10006 on a write', true, { body: { retCode: 10006 } }, 10006, READ_MESSAGES[10006], false],
  ['10005 on a read', false, { body: { retCode: 10005 } }, 10005, READ_MESSAGES[10005], false],
  ['10005 on a write', true, { body: { retCode: 10005 } }, 10005, ORDER_MESSAGES[10005], false],
  ['an order code on a read has no sentence', false, { body: { retCode: 170131, retMsg: 'Insufficient balance.' } }, 170131, 'Bybit EU returned error 170131: Insufficient balance.', false],
  ['an order code on a write', true, { body: { retCode: 170131 } }, 170131, ORDER_MESSAGES[170131], false],
  ['an unlisted code keeps 200 characters of retMsg', false, { body: { retCode: 12345, retMsg: long } }, 12345, `Bybit EU returned error 12345: ${'x'.repeat(200)}`, false],
  ['an unlisted code on a write leaves the order unknown', true, { body: { retCode: 12345 } }, 12345, 'Bybit EU returned error 12345: ', true],
  ['a documented refusal on a write is not unknown', true, { body: { retCode: 170140 } }, 170140, ORDER_MESSAGES[170140], false],
  ['a duplicate link ID on a write is unknown: an order exists', true, { body: { retCode: 170141, retMsg: 'Duplicate clientOrderId' } }, 170141, 'Bybit EU returned error 170141: Duplicate clientOrderId', true],
  ['a timeout code on a write is unknown', true, { body: { retCode: 170146, retMsg: 'Order creation timeout' } }, 170146, 'Bybit EU returned error 170146: Order creation timeout', true],
  ['a retCode wins over an HTTP error status on a read', false, { status: 403, body: { retCode: 10002 } }, 10002, READ_MESSAGES[10002], false],
  ['a write answered 500 is unknown whatever code its body holds', true, { status: 500, body: { retCode: 10016, retMsg: 'Server error' } }, 'http_500', 'Bybit EU answered with an error (HTTP 500).', true],
  ['a write answered 403 with a refusal code is still unknown', true, { status: 403, body: { retCode: 10002 } }, 'http_403', 'Bybit EU refused the request. It may be limiting how often you ask, or blocking your connection.', true],
  ['the host could not reach Bybit EU, read', false, HELPER_DOWN, 'unreachable', 'The app couldn’t reach Bybit EU.', false],
  ['the host could not reach Bybit EU, write', true, HELPER_DOWN, 'unreachable', 'The app couldn’t reach Bybit EU.', true],
  ['a body that is not JSON, read', false, NOT_JSON, 'bad_reply', 'Bybit EU sent a reply the app couldn’t read.', false],
  ['a body that is not JSON, write', true, NOT_JSON, 'bad_reply', 'Bybit EU sent a reply the app couldn’t read.', true],
  ['a JSON body that is not an object', false, { body: '"OK"' }, 'bad_reply', 'Bybit EU sent a reply the app couldn’t read.', false],
  ['retCode 0 without a result', true, { body: { retCode: 0, retMsg: 'OK' } }, 'bad_reply', 'Bybit EU sent a reply the app couldn’t read.', true],
  ['retCode as text', false, { body: { retCode: '0', result: {} } }, 'bad_reply', 'Bybit EU sent a reply the app couldn’t read.', false],
  ['401', false, { status: 401, body: '' }, 'http_401', 'Bybit EU didn’t accept this key.', false],
  ['the host’s own 403 refusal on a write', true, { status: 403, body: 'Forbidden' }, 'http_403', 'Bybit EU refused the request. It may be limiting how often you ask, or blocking your connection.', true],
  ['the host’s 400 for an unscreened order', true, { status: 400, body: 'This is not an order this program passes on.' }, 'http_400', 'Bybit EU answered with an error (HTTP 400).', true],
  ['a network failure, read', false, new TypeError('fetch failed'), 'unreachable', 'Couldn’t reach Bybit EU.', false],
  ['a network failure, write', true, new TypeError('fetch failed'), 'unreachable', 'Couldn’t reach Bybit EU.', true],
  ['a body cut off on its way, read', false, { cut: true }, 'unreachable', 'Couldn’t reach Bybit EU.', false],
  ['a body cut off on its way, write', true, { cut: true }, 'unreachable', 'Couldn’t reach Bybit EU.', true],
];

test('reading the answer', async (t) => {
  const order = { category: 'spot', symbol: 'BTCUSDC', side: 'Sell', orderType: 'Market', qty: '0.1', marketUnit: 'baseCoin', orderLinkId: 'zb2' };
  for (const [what, write, reply, code, message, unknown] of answers) {
    await t.test(what, async () => {
      const c = client(fakeFetch(reply));
      const call = write ? c.privatePost('/v5/order/create', order) : c.privateGet('/v5/account/wallet-balance', { accountType: 'UNIFIED' });
      const error = await call.then(() => assert.fail('should fail'), (e) => e);
      assert.ok(error instanceof BybitError);
      assert.equal(error.name, 'BybitError');
      assert.equal(error.code, code);
      assert.equal(error.message, message);
      assert.equal(error.unknown, unknown);
    });
  }
});

test('a set helperError counts; an empty, false or zero one does not', async () => {
  for (const helperError of ['', false, 0, null]) {
    const c = client(fakeFetch({ body: { helperError, retCode: 0, result: { ok: 1 } } }));
    assert.deepEqual(await c.privateGet('/v5/user/query-api'), { ok: 1 });
  }
  const c = client(fakeFetch({ status: 200, body: { helperError: true, retCode: 0, result: {} } }));
  await assert.rejects(c.publicGet('/v5/market/tickers'), { code: 'unreachable' });
});

test('a request that takes longer than 10 s is aborted and reported unreachable', async () => {
  const clock = manualClock();
  let signal;
  let sent;
  const called = new Promise((resolve) => { sent = resolve; });
  const fetchImpl = (_url, init) => new Promise((_resolve, reject) => {
    signal = init.signal;
    signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    sent();
  });
  const c = createClient({ base: 'https://bybit.test', fetchImpl, clock });
  c.useKey(KEY, SECRET);
  const pending = c.privatePost('/v5/order/create', { orderLinkId: 'zb3' });
  await called;
  const [timer] = clock.pending.values();
  assert.equal(timer.ms, 10000);
  timer.fn();
  await assert.rejects(pending, { code: 'unreachable', unknown: true });
  assert.equal(signal.aborted, true);
  assert.equal(clock.pending.size, 0);
});

test('routing: the host’s relay only for plain http on 127.0.0.1 or localhost', () => {
  // columns: protocol, hostname, served by the host
  const cases = [
    ['http:', '127.0.0.1', true],
    ['http:', 'localhost', true],
    ['https:', '127.0.0.1', false],
    ['http:', '127.0.0.2', false],
    ['file:', '', false],
    ['http:', 'localhost.example.com', false],
  ];
  for (const [protocol, hostname, expected] of cases) {
    assert.equal(servedByHelper({ protocol, hostname }), expected, `${protocol}//${hostname}`);
    assert.equal(pageBase({ protocol, hostname }), expected ? '/bybit' : 'https://api.bybit.eu');
  }
  assert.equal(servedByHelper(undefined), false);
});

test('looksLikeKey', () => {
  // columns: text, accepted
  const cases = [
    ['abcdef', true],
    ['abcde', false],
    ['a'.repeat(256), true],
    ['a'.repeat(257), false],
    ['abc def', false],
    ['abcdéf', false],
    ['abc\tdef', false],
    ['!~#$%^', true],
    [' abcdef', false],
    [123456, false],
    [undefined, false],
  ];
  for (const [text, accepted] of cases) assert.equal(looksLikeKey(text), accepted, JSON.stringify(text));
});

test('key checks', () => {
  const info = (readOnly, perms = {}, ips) => ({ readOnly, permissions: perms, ...(ips ? { ips } : {}) });
  const { readOnlyWithdraw, notReadOnly, tradeWithdraw, tradeReadOnly, noSpot, anyAddress, futures } = KEY_MESSAGES;
  // columns: what, key information, keyProblem, tradeKeyProblem, tradeKeyWarnings
  const cases = [
    ['read-only', info(1, { Spot: ['SpotTrade'] }, ['1.2.3.4']), null, tradeReadOnly, []],
    ['read-only that lists Withdraw', info(1, { Wallet: ['Withdraw'], Spot: ['SpotTrade'] }), null, tradeWithdraw, [anyAddress]],
    ['read-write that can withdraw', info(0, { Wallet: ['AccountTransfer', 'Withdraw'], Spot: ['SpotTrade'] }, ['*']), readOnlyWithdraw, tradeWithdraw, [anyAddress]],
    ['read-write spot, one address', info(0, { Spot: ['SpotTrade'] }, ['1.2.3.4']), notReadOnly, null, []],
    ['read-write spot and futures, any address', info(0, { Spot: ['SpotTrade'], ContractTrade: ['Order'], Options: [] }, ['*']), notReadOnly, null, [anyAddress, futures]],
    ['derivatives only', info(0, { Derivatives: ['DerivativesTrade'] }, ['1.2.3.4']), notReadOnly, noSpot, [futures]],
    ['no permissions at all', { readOnly: 0 }, notReadOnly, noSpot, [anyAddress]],
    ['no record', null, notReadOnly, noSpot, [anyAddress]],
  ];
  for (const [what, record, read, trade, warnings] of cases) {
    assert.equal(keyProblem(record), read, what);
    assert.equal(tradeKeyProblem(record), trade, what);
    assert.deepEqual(tradeKeyWarnings(record), warnings, what);
  }
  assert.match(readOnlyWithdraw, /https:\/\/www\.bybit\.eu/);
});
