// The real client against the v5 stand-in: account reading, the trading-key check, and the
// stand-in's own signature, receive-window and order-id rules.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createClient, readAccount, checkTradeKey, KEY_MESSAGES, READ_MESSAGES, ORDER_MESSAGES } from '../../src/bybit.js';
import { startBybit, KEYS } from '../fakes/bybit.mjs';

/** @type {Awaited<ReturnType<typeof startBybit>>} */
let bybit;
before(async () => { bybit = await startBybit(); });
after(() => bybit.close());

function clientWith(which, options = {}) {
  const client = createClient({ base: bybit.url, ...options });
  if (which) client.useKey(KEYS[which].key, KEYS[which].secret);
  return client;
}

const order = (orderLinkId, extra = {}) => ({
  category: 'spot', symbol: 'BTCUSDC', side: 'Buy', orderType: 'Market', qty: '25', marketUnit: 'quoteCoin', orderLinkId, ...extra,
});

test('readAccount with a read-only key: balance, coins and fee', async () => {
  const reading = await readAccount(clientWith('readOnly'));
  assert.deepEqual(Object.keys(reading), ['totalUsd', 'coins', 'feePct']);
  assert.equal(reading.feePct, 0.1);
  assert.deepEqual(reading.coins.map((c) => c.coin), ['USDC', 'BTC']);
  assert.equal(reading.totalUsd, 1000 + 0.01 * 60000);
  const paths = bybit.requests.slice(-3).map((r) => `${r.path}?${r.query}`);
  assert.deepEqual(paths, ['/v5/user/query-api?', '/v5/account/wallet-balance?accountType=UNIFIED', '/v5/account/fee-rate?category=spot&symbol=BTCUSDC']);
});

test('readAccount refuses keys that are not read-only, before reading any balance', async () => {
  const count = bybit.requests.length;
  await assert.rejects(readAccount(clientWith('withdraw')), { code: 'unsafe_key', message: KEY_MESSAGES.readOnlyWithdraw });
  await assert.rejects(readAccount(clientWith('trade')), { code: 'unsafe_key', message: KEY_MESSAGES.notReadOnly });
  assert.deepEqual(bybit.requests.slice(count).map((r) => r.path), ['/v5/user/query-api', '/v5/user/query-api']);
});

test('a failed fee read leaves the fee unknown; a failed wallet read fails the reading', async () => {
  bybit.failNext('/v5/account/fee-rate', { retCode: 10005 });
  assert.equal((await readAccount(clientWith('readOnly'))).feePct, null);
  bybit.failNext('/v5/account/wallet-balance', { retCode: 10028 });
  await assert.rejects(readAccount(clientWith('readOnly')), { code: 10028, message: READ_MESSAGES[10028] });
});

test('checkTradeKey: read-write spot key passes with its USDC and warnings; others fail', async () => {
  const checked = await checkTradeKey(clientWith('trade'));
  assert.equal(checked.usdc, 1000);
  assert.equal(checked.feePct, 0.1);
  assert.deepEqual(checked.warnings, []);
  await assert.rejects(checkTradeKey(clientWith('readOnly')), { code: 'unsafe_key', message: KEY_MESSAGES.tradeReadOnly });
  await assert.rejects(checkTradeKey(clientWith('withdraw')), { code: 'unsafe_key', message: KEY_MESSAGES.tradeWithdraw });
  bybit.addKey('NOUSDC000001', 'no-usdc-secret', { readOnly: 0, permissions: { Spot: ['SpotTrade'] }, ips: ['*'] });
  const saved = { ...bybit.market.balances };
  bybit.market.balances = { BTC: 1 };
  const client = createClient({ base: bybit.url });
  client.useKey('NOUSDC000001', 'no-usdc-secret');
  const poor = await checkTradeKey(client);
  bybit.market.balances = saved;
  assert.equal(poor.usdc, 0);
  assert.deepEqual(poor.warnings, [KEY_MESSAGES.anyAddress]);
});

test('the stand-in refuses a wrong secret, an unknown key and a stale or future timestamp', async () => {
  const wrong = createClient({ base: bybit.url });
  wrong.useKey(KEYS.readOnly.key, 'not-the-secret');
  await assert.rejects(wrong.privateGet('/v5/user/query-api'), { code: 10004, message: READ_MESSAGES[10004] });
  const stranger = createClient({ base: bybit.url });
  stranger.useKey('UNKNOWNKEY01', 'whatever-secret');
  await assert.rejects(stranger.privateGet('/v5/user/query-api'), { code: 10003 });
  // columns: how far the device clock is off, in ms; accepted
  for (const [off, accepted] of [[-5001, false], [-4000, true], [900, true], [1500, false]]) {
    const skewed = clientWith('readOnly', { now: () => Date.now() + off });
    const result = skewed.privateGet('/v5/user/query-api');
    if (accepted) await result;
    else await assert.rejects(result, { code: 10002, message: READ_MESSAGES[10002] }, `off by ${off}`);
  }
});

test('orders: kept by orderLinkId, a reused id answered with 110072, fills readable', async () => {
  const client = clientWith('trade');
  const { orderId } = await client.privatePost('/v5/order/create', order('zb-keep-1'));
  assert.equal(bybit.orders.get('zb-keep-1').orderId, orderId);
  // An order exists under the id, so its fate is for the look-up to find.
  await assert.rejects(client.privatePost('/v5/order/create', order('zb-keep-1')), { code: 110072, message: ORDER_MESSAGES[110072], unknown: true });
  const fills = await client.privateGet('/v5/execution/list', { category: 'spot', limit: 100, orderLinkId: 'zb-keep-1' });
  assert.equal(fills.list.length, 1);
  assert.equal(Number(fills.list[0].execValue), 25);
  assert.equal(fills.list[0].orderId, orderId);
  // Asked by link ID, the list holds the order whatever its status.
  const listed = await client.privateGet('/v5/order/realtime', { category: 'spot', orderLinkId: 'zb-keep-1' });
  assert.deepEqual(listed.list.map((o) => [o.orderLinkId, o.orderStatus]), [['zb-keep-1', 'Filled']]);
  // A read-only key may not trade; too little money is refused with the money sentence.
  await assert.rejects(clientWith('readOnly').privatePost('/v5/order/create', order('zb-ro')), { code: 10005, message: ORDER_MESSAGES[10005] });
  await assert.rejects(client.privatePost('/v5/order/create', order('zb-big', { qty: '999999' })), { code: 170131 });
  assert.equal(bybit.orders.has('zb-ro') || bybit.orders.has('zb-big'), false);
});

test('held orders stay open until filled; the list shows open orders alone unless asked for one', async () => {
  const client = clientWith('trade');
  bybit.holdOrders(true);
  await client.privatePost('/v5/order/create', order('zb-held'));
  bybit.holdOrders(false);
  const open = await client.privateGet('/v5/order/realtime', { category: 'spot', orderLinkId: 'zb-held' });
  assert.equal(open.list[0].orderStatus, 'New');
  const all = await client.privateGet('/v5/order/realtime', { category: 'spot' });
  assert.ok(all.list.some((o) => o.orderLinkId === 'zb-held'));
  bybit.fill('zb-held');
  const after = await client.privateGet('/v5/order/realtime', { category: 'spot', orderLinkId: 'zb-held' });
  assert.deepEqual(after.list.map((o) => [o.orderStatus, o.cumExecQty !== '0']), [['Filled', true]]);
  const openNow = await client.privateGet('/v5/order/realtime', { category: 'spot' });
  assert.ok(!openNow.list.some((o) => o.orderLinkId === 'zb-held'));
});

test('failures on demand: a cut line after accepting leaves the order unknown but kept', async () => {
  const client = clientWith('trade');
  bybit.failNext('/v5/order/create', { afterAccept: 'drop' });
  await assert.rejects(client.privatePost('/v5/order/create', order('zb-cut')), { code: 'unreachable', unknown: true });
  assert.ok(bybit.orders.has('zb-cut'));
  bybit.failNext('/v5/market/tickers', { status: 502, body: { helperError: 'unreachable' } });
  await assert.rejects(client.publicGet('/v5/market/tickers', { category: 'spot' }), { code: 'unreachable', unknown: false });
  bybit.failNext('/v5/market/tickers', { retCode: 10006 });
  await assert.rejects(client.publicGet('/v5/market/tickers', { category: 'spot' }), { code: 10006, unknown: false });
  bybit.failNext('/v5/market/tickers', { drop: true });
  await assert.rejects(client.publicGet('/v5/market/tickers', { category: 'spot' }), { code: 'unreachable' });
  assert.ok((await client.publicGet('/v5/market/tickers', { category: 'spot' })).list.length > 0);
});

test('kline rows come newest first, as many as asked', async () => {
  const { list } = await clientWith(null).publicGet('/v5/market/kline', { category: 'spot', symbol: 'BTCUSDC', interval: 1, limit: 720 });
  assert.equal(list.length, 720);
  assert.equal(Number(list[0][0]) - Number(list[1][0]), 60000);
  assert.equal(list[0].length, 7);
});
