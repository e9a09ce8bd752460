// The Kraken feed against the fake Kraken over a real socket, plain and TLS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createKrakenFeed } from '../../src/feeds.js';
import { krakenSource } from '../../src/candles.js';
import { startFakeKraken, NodeWebSocket } from '../fakes/kraken.mjs';

// Resolves when check() holds, re-tested on every feed event.
function events() {
  const log = [];
  const waiters = [];
  const push = (e) => {
    log.push(e);
    for (const w of [...waiters]) if (w.check()) { waiters.splice(waiters.indexOf(w), 1); w.resolve(); }
  };
  const until = (check, what) => new Promise((resolve, reject) => {
    if (check()) return resolve(undefined);
    const w = { check, resolve: () => { clearTimeout(timer); resolve(undefined); } };
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), 5000);
    waiters.push(w);
  });
  return { log, push, until };
}

for (const tls of [false, true]) {
  test(`live feed over ${tls ? 'wss' : 'ws'}: pairs, stocks, quotes, refusal, drop and reconnect`, async (t) => {
    const kraken = await startFakeKraken({ tls, heartbeatMs: 200 });
    t.after(() => kraken.close());
    kraken.refuse('TSLAx/USD');
    const ev = events();
    const warn = console.warn;
    console.warn = () => {};
    t.after(() => { console.warn = warn; });
    let pairs = null;
    const feed = createKrakenFeed({
      WebSocket: class extends NodeWebSocket { constructor() { super(kraken.url); } },
      onPairs: (p) => { pairs = p; ev.push(['pairs', Object.keys(p)]); },
      onQuote: (s, q) => ev.push(['quote', s, q]),
      onStatus: (v) => ev.push(['status', v]),
      onStocks: (info) => ev.push(['stocks', info]),
    });
    t.after(() => feed.stop());
    feed.start();

    const has = (pred) => () => ev.log.some(pred);
    await ev.until(has((e) => e[0] === 'stocks' && e[1].state === 'refused'), 'the refused stock ticker');
    assert.deepEqual(Object.keys(pairs), ['BTC/USD', 'ETH/USD', 'SOL/USD', 'DOGE/USD', 'XRP/USD', 'AAPLx/USD', 'TSLAx/USD']);
    assert.equal(pairs['AAPLx/USD'].stock, true);
    assert.deepEqual(ev.log.filter((e) => e[0] === 'stocks').map((e) => e[1].state), ['loading', 'ok', 'refused']);
    await ev.until(has((e) => e[0] === 'status' && e[1] === 'live'), 'live');
    // The stock list's own connection is gone once its snapshot came.
    await kraken.whenConnections(1);

    kraken.sendTicker('ETH/USD', { bid: 2999, ask: 3001, volume: 10, vwap: 3000, change_pct: -1.25 });
    await ev.until(has((e) => e[0] === 'quote' && e[1] === 'ETH/USD' && e[2].bid === 2999), 'the ETH quote');
    const eth = ev.log.find((e) => e[0] === 'quote' && e[2].bid === 2999);
    assert.deepEqual(eth[2], { bid: 2999, ask: 3001, volumeUsd: 30000, change24h: -1.25 });

    // A drop goes offline and comes back by itself after a second.
    const before = ev.log.length;
    kraken.drop();
    await ev.until(() => ev.log.slice(before).some((e) => e[0] === 'status' && e[1] === 'offline'), 'offline');
    await ev.until(() => ev.log.slice(before).some((e) => e[0] === 'status' && e[1] === 'live'), 'live again');
    assert.equal(kraken.received.filter((r) => r.msg.params?.channel === 'instrument' && !r.msg.params.include_tokenized_assets).length, 2);
  });
}

test('candle source over a real socket: live ohlc snapshot and REST candles', async (t) => {
  const kraken = await startFakeKraken({ heartbeatMs: 200 });
  t.after(() => kraken.close());
  const ev = events();
  const src = krakenSource({
    symbol: 'BTC/USD', interval: 1,
    onData: () => ev.push(['data', src.info()]),
    WebSocket: class extends NodeWebSocket { constructor() { super(kraken.url); } },
    fetch: (url, init) => fetch(String(url).replace('https://api.kraken.com', kraken.restUrl), init),
  });
  t.after(() => src.stop());
  // Two changes: the live snapshot and the older candles, in either order.
  await ev.until(() => ev.log.length >= 2, 'both kinds of candles');
  await kraken.waitFor((m) => m.params?.channel === 'ohlc');
  assert.deepEqual(src.info(), { state: 'ok', older: 'ok' });
  assert.equal(src.rows().length, 300);
  assert.deepEqual(kraken.restRequests, [{ pair: 'XBTUSD', interval: '1' }]);
});
