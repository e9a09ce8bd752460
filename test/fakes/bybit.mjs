// A Bybit EU v5 REST stand-in on loopback: the reads and the one order the app uses, with real
// signature and receive-window checks, orders kept by orderLinkId, and failures on demand.
//
//   import { startBybit, KEYS } from '../fakes/bybit.mjs';
//   const bybit = await startBybit();          // bybit.url is "http://127.0.0.1:PORT"
//   bybit.failNext('/v5/market/tickers', { retCode: 10006 });
//   await bybit.close();
//
// Without a socket: `createBybit()` keeps the same controls and adds `fetch`, a fetch that hands
// each request straight to the stand-in (give the client an origin without a path as its base).
//
// Run by hand: `node test/fakes/bybit.mjs [port]` prints the port on its first line.
import { createServer } from 'node:http';
import { createHmac, timingSafeEqual } from 'node:crypto';
import { pathToFileURL } from 'node:url';

/** Keys the stand-in knows from the start: [key, secret, key information of /v5/user/query-api]. */
export const KEYS = Object.freeze({
  readOnly: {
    key: 'ROKEY0000001',
    secret: 'ro-secret-000000000001',
    info: { readOnly: 1, permissions: { Wallet: ['AccountTransfer'], Spot: ['SpotTrade'], ContractTrade: [], Derivatives: [], Options: [] }, ips: ['*'] },
  },
  trade: {
    key: 'TRADEKEY0001',
    secret: 'trade-secret-0000000001',
    info: { readOnly: 0, permissions: { Wallet: ['AccountTransfer'], Spot: ['SpotTrade'], ContractTrade: [], Derivatives: [], Options: [] }, ips: ['127.0.0.1'] },
  },
  withdraw: {
    key: 'WDKEY0000001',
    secret: 'wd-secret-00000000001',
    info: { readOnly: 0, permissions: { Wallet: ['AccountTransfer', 'Withdraw'], Spot: ['SpotTrade'], ContractTrade: [], Derivatives: [], Options: [] }, ips: ['*'] },
  },
});

const OPEN = new Set(['New', 'PartiallyFilled']);

const SIGNED = new Set([
  '/v5/user/query-api',
  '/v5/account/wallet-balance',
  '/v5/account/fee-rate',
  '/v5/execution/list',
  '/v5/order/realtime',
  '/v5/order/create',
]);

/** A small default market: three USDC coins, a cash-like pair, a USDT pair and a halted one. */
export function defaultMarket() {
  const instrument = (baseCoin, quoteCoin, precision, minQty, minAmt, status = 'Trading') => ({
    symbol: baseCoin + quoteCoin, baseCoin, quoteCoin, status,
    lotSizeFilter: { basePrecision: precision, quotePrecision: '0.0000001', minOrderQty: minQty, maxOrderQty: '1000', minOrderAmt: minAmt, maxOrderAmt: '2000000' },
  });
  const ticker = (symbol, bid, ask, turnover, change) => ({
    symbol, bid1Price: bid, bid1Size: '1', ask1Price: ask, ask1Size: '1', lastPrice: bid, prevPrice24h: bid,
    price24hPcnt: change, highPrice24h: ask, lowPrice24h: bid, turnover24h: turnover, volume24h: '1',
  });
  return {
    instruments: [
      instrument('BTC', 'USDC', '0.000001', '0.000048', '1'),
      instrument('ETH', 'USDC', '0.00001', '0.00062', '1'),
      instrument('SOL', 'USDC', '0.001', '0.011', '1'),
      instrument('USDT', 'USDC', '0.01', '1', '1'),
      instrument('BTC', 'USDT', '0.000001', '0.000048', '1'),
      instrument('OLD', 'USDC', '0.01', '1', '1', 'Closed'),
    ],
    tickers: [
      ticker('BTCUSDC', '60000', '60010', '125000000', '0.0123'),
      ticker('ETHUSDC', '3000', '3000.5', '41000000', '-0.02'),
      ticker('SOLUSDC', '150', '150.05', '9000000', '0.001'),
      ticker('USDTUSDC', '0.9999', '1.0001', '5000000', '0'),
      ticker('BTCUSDT', '60001', '60011', '900000000', '0.0123'),
    ],
    /** Balances by coin, in coin units. */
    balances: { USDC: 1000, BTC: 0.01 },
    takerFeeRate: '0.001',
    makerFeeRate: '0.001',
  };
}

/**
 * @typedef {{ now?: () => number, market?: ReturnType<typeof defaultMarket>,
 *   keys?: Array<{ key: string, secret: string, info: object }>, holdOrders?: boolean, fillShare?: number }} Options
 *   now: the exchange's clock for the receive window (default the wall clock);
 *   holdOrders: orders stay open (New) until fill() instead of filling at once;
 *   fillShare: the part of each new order filled at once (default 1; the rest stays open).
 */

/**
 * The stand-in without a socket: its state, its controls and `fetch`.
 * @param {Options} [options]
 */
export function createBybit(options = {}) {
  const market = options.market || defaultMarket();
  let clock = options.now || Date.now;
  let holdOrders = !!options.holdOrders;
  let fillShare = options.fillShare ?? 1;
  /** @type {Map<string, { secret: string, info: object }>} */
  const keys = new Map();
  for (const k of options.keys || Object.values(KEYS)) keys.set(k.key, { secret: k.secret, info: k.info });
  /** @type {Map<string, any>} orders by orderLinkId */
  const orders = new Map();
  /** @type {any[]} */
  const executions = [];
  /** @type {Array<{ method: string, path: string, query: string, headers: object, body: string, at: number }>} */
  const requests = [];
  /** @type {Map<string, any[]>} canned answers by path, used first */
  const canned = new Map();
  /** @type {Array<{ path: string, match: (request: any) => boolean, plan: any }>} answers for the first request that matches */
  const aimed = [];
  let orderSeq = 0;
  let hanging = 0;
  /** @type {Map<string, (request: object) => void>} called as a request to the path arrives */
  const hooks = new Map();

  // What the stand-in does with one request: { status, body } to answer, { drop } to cut the
  // line, { hang } never to answer.
  const answer = (status, body) => ({ status, body: typeof body === 'string' ? body : JSON.stringify(body) });
  const ok = (result) => ({ retCode: 0, retMsg: 'OK', result, retExtInfo: {}, time: clock() });
  const refuse = (retCode, retMsg) => ({ retCode, retMsg, result: {}, retExtInfo: {}, time: clock() });

  /** Checks the four signing headers; returns the key's record, or a refusal to send. */
  function verify(req, payload) {
    const key = String(req.headers['x-bapi-api-key'] || '');
    const ts = String(req.headers['x-bapi-timestamp'] || '');
    const recv = String(req.headers['x-bapi-recv-window'] || '5000');
    const sign = String(req.headers['x-bapi-sign'] || '');
    if (!key || !ts || !sign) return { refusal: refuse(10003, 'API key is invalid.') };
    const known = keys.get(key);
    if (!known) return { refusal: refuse(10003, 'API key is invalid.') };
    const serverTime = clock();
    const time = Number(ts);
    const window = Number(recv);
    // Bybit accepts server time - recv window <= timestamp < server time + 1000.
    if (!/^\d+$/.test(ts) || !(window > 0) || time < serverTime - window || time >= serverTime + 1000) {
      return { refusal: refuse(10002, `invalid request, please check your server timestamp or recv_window param. req_timestamp[${ts}],server_timestamp[${serverTime}],recv_window[${recv}]`) };
    }
    const want = createHmac('sha256', known.secret).update(ts + key + recv + payload).digest('hex');
    if (want.length !== sign.length || !timingSafeEqual(Buffer.from(want), Buffer.from(sign))) {
      return { refusal: refuse(10004, 'error sign! origin_string[' + ts + key + recv + payload + ']') };
    }
    return { key, known };
  }

  const instrumentOf = (symbol) => market.instruments.find((i) => i.symbol === symbol && i.status === 'Trading');
  const tickerOf = (symbol) => market.tickers.find((t) => t.symbol === symbol);
  // "0.000001" allows 6 decimals.
  const decimals = (step) => (String(step).split('.')[1] || '').length;

  function walletResult(coinFilter) {
    const wanted = coinFilter ? new Set(coinFilter.split(',')) : null;
    let total = 0;
    const coin = [];
    for (const [name, amount] of Object.entries(market.balances)) {
      const price = name === 'USDC' ? 1 : Number(tickerOf(name + 'USDC')?.bid1Price || 0);
      const usd = amount * price;
      total += usd;
      if (wanted && !wanted.has(name)) continue;
      coin.push({ coin: name, walletBalance: String(amount), usdValue: String(usd), equity: String(amount), locked: '0' });
    }
    return { list: [{ accountType: 'UNIFIED', totalEquity: String(total), totalWalletBalance: String(total), coin }] };
  }

  // Fills a share of the whole order (1 = all of it), never more than is left.
  function fillOrder(order, share = 1) {
    const ticker = tickerOf(order.symbol);
    const base = instrumentOf(order.symbol).baseCoin;
    const fee = Number(market.takerFeeRate);
    const done = order.filledShare || 0;
    const part = Math.min(share, 1 - done);
    if (!(part > 0)) return;
    order.filledShare = done + part;
    let execQty;
    let execValue;
    let execFee;
    let feeCurrency;
    if (order.side === 'Buy') {
      const ask = Number(ticker.ask1Price);
      execValue = Number(order.qty) * part;
      execQty = execValue / ask;
      execFee = execQty * fee;
      feeCurrency = base;
      market.balances.USDC = (market.balances.USDC || 0) - execValue;
      market.balances[base] = (market.balances[base] || 0) + execQty - execFee;
    } else {
      const bid = Number(ticker.bid1Price);
      execQty = Number(order.qty) * part;
      execValue = execQty * bid;
      execFee = execValue * fee;
      feeCurrency = 'USDC';
      market.balances[base] = (market.balances[base] || 0) - execQty;
      market.balances.USDC = (market.balances.USDC || 0) + execValue - execFee;
    }
    order.orderStatus = order.filledShare >= 1 - 1e-9 ? 'Filled' : 'PartiallyFilled';
    order.cumExecQty = String(Number(order.cumExecQty) + execQty);
    order.cumExecValue = String(Number(order.cumExecValue) + execValue);
    const n = executions.filter((e) => e.orderId === order.orderId).length;
    executions.push({
      symbol: order.symbol, orderId: order.orderId, orderLinkId: order.orderLinkId, side: order.side,
      execId: n ? `exec-${order.orderId}-${n}` : `exec-${order.orderId}`, execPrice: String(execValue / execQty), execQty: String(execQty),
      execValue: String(execValue), execFee: String(execFee), feeCurrency, execTime: String(clock()), isMaker: false,
    });
  }

  function createOrder(body) {
    let order;
    try {
      order = JSON.parse(body);
    } catch {
      return refuse(10001, 'request body is not valid JSON');
    }
    if (!order || typeof order !== 'object') return refuse(10001, 'params error');
    const { category, symbol, side, orderType, qty, marketUnit, orderLinkId } = order;
    if (category !== 'spot' || orderType !== 'Market' || (side !== 'Buy' && side !== 'Sell')) return refuse(10001, 'params error');
    if (typeof orderLinkId !== 'string' || !orderLinkId) return refuse(10001, 'orderLinkId is required');
    if (orders.has(orderLinkId)) return refuse(110072, 'OrderLinkedID is duplicate');
    const instrument = instrumentOf(symbol);
    if (!instrument) return refuse(170121, 'Invalid symbol.');
    const amount = Number(qty);
    if (typeof qty !== 'string' || !(amount > 0)) return refuse(170136, 'Order quantity below the lower limit.');
    const lot = instrument.lotSizeFilter;
    const ticker = tickerOf(symbol);
    const buying = side === 'Buy';
    if (buying && marketUnit !== 'quoteCoin') return refuse(10001, 'params error');
    if (!buying && marketUnit !== 'baseCoin') return refuse(10001, 'params error');
    const places = (qty.split('.')[1] || '').length;
    if (buying) {
      if (places > 2) return refuse(170137, 'Order value decimal too long.');
      if (amount < Number(lot.minOrderAmt)) return refuse(170140, 'Order value exceeded lower limit.');
      if (amount > (market.balances.USDC || 0)) return refuse(170131, 'Insufficient balance.');
    } else {
      if (places > decimals(lot.basePrecision)) return refuse(170137, 'Order quantity has too many decimals.');
      if (amount < Number(lot.minOrderQty)) return refuse(170136, 'Order quantity below the lower limit.');
      if (amount * Number(ticker.bid1Price) < Number(lot.minOrderAmt)) return refuse(170140, 'Order value exceeded lower limit.');
      if (amount > (market.balances[instrument.baseCoin] || 0) + 1e-12) return refuse(170131, 'Insufficient balance.');
    }
    orderSeq += 1;
    const record = {
      orderId: `${1000000000 + orderSeq}`, orderLinkId, symbol, side, orderType, qty, marketUnit,
      orderStatus: 'New', cumExecQty: '0', cumExecValue: '0', createdTime: String(clock()),
    };
    orders.set(orderLinkId, record);
    if (!holdOrders && fillShare > 0) fillOrder(record, fillShare);
    return ok({ orderId: record.orderId, orderLinkId });
  }

  function route(path, query, body, signer) {
    const q = new URLSearchParams(query);
    switch (path) {
      case '/v5/market/instruments-info':
        if (q.get('category') !== 'spot') return refuse(10001, 'params error');
        return ok({ category: 'spot', list: market.instruments, nextPageCursor: '' });
      case '/v5/market/tickers':
        if (q.get('category') !== 'spot') return refuse(10001, 'params error');
        return ok({ category: 'spot', list: q.get('symbol') ? market.tickers.filter((t) => t.symbol === q.get('symbol')) : market.tickers });
      case '/v5/market/kline':
        return kline(q);
      case '/v5/user/query-api':
        return ok({ id: '1', note: 'stand-in', apiKey: signer.key, ...signer.known.info });
      case '/v5/account/wallet-balance':
        if (q.get('accountType') !== 'UNIFIED') return refuse(10001, 'accountType only support UNIFIED.');
        return ok(walletResult(q.get('coin')));
      case '/v5/account/fee-rate':
        return ok({ list: [{ symbol: q.get('symbol') || '', takerFeeRate: market.takerFeeRate, makerFeeRate: market.makerFeeRate }] });
      case '/v5/execution/list': {
        const id = q.get('orderId');
        const link = q.get('orderLinkId');
        const list = executions.filter((e) => (id ? e.orderId === id : true) && (link ? e.orderLinkId === link : true));
        return ok({ category: 'spot', list: list.slice(0, Number(q.get('limit')) || 50), nextPageCursor: '' });
      }
      case '/v5/order/realtime': {
        // As Bybit documents: asked by orderId or orderLinkId it lists the order whatever its
        // status (filled, cancelled and rejected spot orders included); otherwise open ones only.
        const link = q.get('orderLinkId');
        const id = q.get('orderId');
        const list = [...orders.values()].filter((o) => (link || id
          ? (!link || o.orderLinkId === link) && (!id || o.orderId === id)
          : OPEN.has(o.orderStatus)));
        return ok({ category: 'spot', list, nextPageCursor: '' });
      }
      case '/v5/order/create':
        if (!signer.known.info.readOnly && signer.known.info.permissions?.Spot?.includes('SpotTrade')) return createOrder(body);
        return refuse(10005, 'Permission denied, please check your API key permissions.');
      default:
        return null;
    }
  }

  // Candles from the ticker's price, newest first, aligned to the interval.
  function kline(q) {
    const symbol = q.get('symbol');
    const minutes = Number(q.get('interval'));
    const ticker = tickerOf(symbol);
    if (q.get('category') !== 'spot' || !ticker || ![1, 3, 5, 15, 30, 60].includes(minutes)) return refuse(10001, 'params error');
    const limit = Math.min(1000, Math.max(1, Number(q.get('limit')) || 200));
    const step = minutes * 60000;
    const last = Math.floor(clock() / step) * step;
    const price = Number(ticker.bid1Price);
    const list = [];
    for (let i = 0; i < limit; i++) {
      const t = last - i * step;
      const wave = price * (1 + 0.01 * Math.sin(t / step / 7));
      const open = wave * 0.999;
      list.push([String(t), String(open), String(wave * 1.002), String(open * 0.998), String(wave), '1', String(wave)]);
    }
    return ok({ category: 'spot', symbol, list });
  }

  /** @param {{ method: string, path: string, query: string, headers: Record<string, string>, body: string }} req */
  async function serve({ method, path, query, headers, body }) {
    const request = { method, path, query, headers: { ...headers }, body, at: clock() };
    requests.push(request);
    const hook = hooks.get(path);
    if (hook) hook(request);
    if (method === 'OPTIONS') return { status: 204, body: '', cors: true };
    const queue = canned.get(path);
    const hit = aimed.findIndex((a) => a.path === path && a.match(request));
    const plan = hit >= 0 ? aimed.splice(hit, 1)[0].plan : queue && queue.length ? queue.shift() : null;
    if (plan && plan.drop) return { drop: true };
    if (plan && plan.hang) return { hang: true };
    if (plan && plan.delayMs) await new Promise((r) => setTimeout(r, plan.delayMs));
    if (plan && !plan.afterAccept) {
      if (plan.retCode !== undefined) return answer(plan.status || 200, refuse(plan.retCode, plan.retMsg ?? 'refused'));
      return answer(plan.status || 200, plan.body ?? '');
    }
    const post = path === '/v5/order/create';
    if ((method === 'POST') !== post) return answer(404, { retCode: 10001, retMsg: 'Not found' });
    let signer = null;
    if (SIGNED.has(path)) {
      const checked = verify({ headers }, post ? body : query);
      if (checked.refusal) return answer(200, checked.refusal);
      signer = checked;
    }
    const reply = route(path, query, body, signer);
    if (!reply) return answer(404, { retCode: 10001, retMsg: 'Not found' });
    // The exchange took the order, then the line went dead, or the answer never came, or came garbled.
    if (plan && plan.afterAccept === 'drop') return { drop: true };
    if (plan && plan.afterAccept === 'hang') return { hang: true };
    if (plan && plan.afterAccept === 'unreadable') return answer(200, '<html>502 Bad Gateway</html>');
    // Carried out, then answered with an error: { afterAccept: { status, retCode, retMsg } }.
    if (plan && plan.afterAccept && typeof plan.afterAccept === 'object') {
      const after = plan.afterAccept;
      return answer(after.status || 200, refuse(after.retCode, after.retMsg ?? 'refused'));
    }
    return answer(200, reply);
  }

  /**
   * A fetch that hands the request to the stand-in directly. A cut line rejects as a network
   * failure; a request that hangs rejects only when its signal aborts.
   * @param {string | URL} url @param {RequestInit} [init]
   */
  async function fetchImpl(url, init = {}) {
    const where = new URL(String(url), 'http://127.0.0.1');
    /** @type {Record<string, string>} */
    const headers = {};
    for (const [name, value] of new Headers(init.headers || {})) headers[name] = value;
    const signal = init.signal;
    if (signal && signal.aborted) throw new DOMException('The operation was aborted.', 'AbortError');
    const out = await serve({
      method: init.method || 'GET', path: where.pathname, query: where.search.slice(1), headers,
      body: typeof init.body === 'string' ? init.body : '',
    });
    if (out.drop) throw new TypeError('fetch failed');
    if (out.hang) {
      hanging += 1;
      return new Promise((_, reject) => {
        if (signal) signal.addEventListener('abort', () => { hanging -= 1; reject(new DOMException('The operation was aborted.', 'AbortError')); }, { once: true });
      });
    }
    return new Response(out.status === 204 ? null : out.body, { status: out.status, headers: { 'Content-Type': 'application/json' } });
  }

  return {
    market,
    /** Orders by orderLinkId. */
    orders,
    executions,
    /** Every request received, oldest first. */
    requests,
    serve,
    fetch: fetchImpl,
    /** Requests of `fetch` that hang and have not been aborted yet. */
    hanging: () => hanging,
    /**
     * The next `times` requests to `path` get this answer instead:
     * { retCode, retMsg? , status? } a Bybit EU refusal; { status, body } any reply (body text or object);
     * { drop: true } the connection is cut; { hang: true } no answer ever comes;
     * { afterAccept: 'drop' | 'hang' | 'unreadable' } the request is carried out, then the line is cut,
     * the answer never comes, or it is not JSON; { afterAccept: { status, retCode, retMsg } } it is
     * carried out, then answered with that error;
     * { delayMs } waits first (combine with any of the others).
     */
    failNext(path, plan, times = 1) {
      const queue = canned.get(path) || [];
      for (let i = 0; i < times; i++) queue.push(plan);
      canned.set(path, queue);
    },
    /** Like failNext, for the first request to `path` that `match` picks out ({ method, path, query, headers, body }). */
    failWhen(path, match, plan) {
      aimed.push({ path, match, plan });
    },
    /** Calls fn with each request to `path` as it arrives, before it is answered (null removes it). */
    onRequest(path, fn) {
      if (fn) hooks.set(path, fn);
      else hooks.delete(path);
    },
    addKey(key, secret, info) {
      keys.set(key, { secret, info });
    },
    /** Sets the exchange's clock (for receive-window tests). */
    setNow(now) {
      clock = now;
    },
    holdOrders(on = true) {
      holdOrders = on;
    },
    /** The part of each new order filled at once; 1 fills all, 0 leaves it open like holdOrders. */
    fillShare(share) {
      fillShare = share;
    },
    /** Fills a share (default all that is left) of an order that was held open or filled in part. */
    fill(orderLinkId, share = 1) {
      const order = orders.get(orderLinkId);
      if (order && OPEN.has(order.orderStatus)) fillOrder(order, share);
    },
    /** Closes an open order, as Bybit EU does with the rest of a market order it can't fill. */
    cancel(orderLinkId) {
      const order = orders.get(orderLinkId);
      if (order && OPEN.has(order.orderStatus)) order.orderStatus = order.filledShare > 0 ? 'PartiallyFilledCanceled' : 'Cancelled';
    },
    /** How many creates arrived with each orderLinkId (refused ones included). */
    createsByLink() {
      /** @type {Map<string, number>} */
      const counts = new Map();
      for (const r of requests) {
        if (r.path !== '/v5/order/create') continue;
        let link = '';
        try { link = String(JSON.parse(r.body).orderLinkId ?? ''); } catch { link = ''; }
        counts.set(link, (counts.get(link) || 0) + 1);
      }
      return counts;
    },
    /** Adds a raw execution entry for an order, such as one no reader could make sense of. */
    addExecution(orderLinkId, fields) {
      const order = orders.get(orderLinkId);
      executions.push({ symbol: order?.symbol, orderId: order?.orderId, orderLinkId, execTime: String(clock()), ...fields });
    },
  };
}

/**
 * Starts the stand-in on 127.0.0.1.
 * @param {Options & { port?: number }} [options]
 */
export async function startBybit(options = {}) {
  const bybit = createBybit(options);

  async function handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    /** @type {Record<string, string>} */
    const headers = {};
    for (const [name, value] of Object.entries(req.headers)) headers[name] = Array.isArray(value) ? value.join(', ') : String(value ?? '');
    const out = await bybit.serve({
      method: req.method, path: url.pathname, query: url.search.slice(1), headers, body: Buffer.concat(chunks).toString('utf8'),
    });
    if (out.drop) return req.socket.destroy();
    // The socket stays open without an answer; close() cuts it.
    if (out.hang) return;
    if (out.cors) {
      res.writeHead(204, { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', 'Access-Control-Allow-Methods': 'GET, POST' });
      return res.end();
    }
    res.writeHead(out.status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    res.end(out.body);
  }

  const server = createServer((req, res) => {
    handle(req, res).catch((e) => {
      if (!res.headersSent) {
        res.writeHead(500, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
        res.end(JSON.stringify({ retCode: 10016, retMsg: `stand-in failed: ${e && e.message}` }));
      }
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port || 0, '127.0.0.1', resolve);
  });
  const port = /** @type {import('node:net').AddressInfo} */ (server.address()).port;

  return {
    ...bybit,
    port,
    url: `http://127.0.0.1:${port}`,
    close() {
      return new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve(undefined));
      });
    },
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] || '').href) {
  const bybit = await startBybit({ port: Number(process.argv[2]) || 0 });
  console.log(bybit.port);
  const stop = () => bybit.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
