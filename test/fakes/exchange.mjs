// A recording fake exchange on loopback. It keeps every request exactly as it arrived
// (method, raw target, raw headers, body bytes) and answers as it was told.
//
// As a module:   const ex = await startExchange(); ex.behave({ mode: 'stall' }); ex.requests
// As a program:  node test/fakes/exchange.mjs [port]   prints the port on one line; tests then
//                steer it through its control routes under /__control/ (never recorded):
//   POST /__control/behave   a behaviour as JSON (below); applies to every later request
//   GET  /__control/requests the recorded requests as JSON (bodies in base64)
//   POST /__control/reset    forgets the requests and goes back to the default answer
//
// Behaviours ({ mode, ... }):
//   answer    status (200), body (a Bybit-style OK), type ('application/json'), headers ({})
//   stall     never answers; with `after` bytes of a 200 body first, stalls mid-body
//   redirect  status (302) with Location `location`
//   big       status (200) with a body of `bytes` bytes, byte i being 'a' + i % 26
//   hangup    closes the connection without a word
//   garbage   writes bytes that are not HTTP, then closes
import { fstatSync } from 'node:fs';
import http from 'node:http';
import { pathToFileURL } from 'node:url';

export const DEFAULT_ANSWER = Object.freeze({
  mode: 'answer',
  status: 200,
  type: 'application/json',
  body: '{"retCode":0,"retMsg":"OK","result":{},"retExtInfo":{},"time":1700000000000}',
  headers: {},
});

/** The bytes of a `big` body: byte i is 'a' + i % 26. */
export function bigBody(bytes) {
  const out = Buffer.allocUnsafe(bytes);
  for (let i = 0; i < bytes; i++) out[i] = 97 + (i % 26);
  return out;
}

/**
 * Starts the fake on 127.0.0.1.
 * @param {{ port?: number, onRequest?: (record: object, req: http.IncomingMessage, res: http.ServerResponse) => boolean }} [options]
 *   `onRequest` may answer a request itself (return true); otherwise the current behaviour does.
 */
export async function startExchange({ port = 0, onRequest } = {}) {
  const requests = [];
  const sockets = new Set();
  let behaviour = { ...DEFAULT_ANSWER };
  const waiters = [];

  const server = http.createServer({ keepAlive: true }, (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      if (req.url.startsWith('/__control/')) {
        control(req, res, body);
        return;
      }
      const q = req.url.indexOf('?');
      const record = {
        method: req.method,
        target: req.url,
        path: q < 0 ? req.url : req.url.slice(0, q),
        query: q < 0 ? null : req.url.slice(q + 1),
        rawHeaders: pairs(req.rawHeaders),
        headers: { ...req.headers },
        body,
        closedEarly: false,
      };
      requests.push(record);
      res.on('close', () => { if (!res.writableFinished) record.closedEarly = true; });
      for (const w of waiters.splice(0)) w();
      if (onRequest && onRequest(record, req, res)) return;
      act(behaviour, req, res);
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });

  function act(b, req, res) {
    switch (b.mode) {
      case 'stall':
        if (b.after) {
          res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': String(b.after * 2) });
          res.write(bigBody(b.after));
        }
        return;
      case 'redirect':
        res.writeHead(b.status ?? 302, { Location: b.location ?? 'http://127.0.0.1:1/elsewhere', 'Content-Length': '0' });
        res.end();
        return;
      case 'big': {
        const body = bigBody(b.bytes ?? 4 * 1024 * 1024 + 1);
        res.writeHead(b.status ?? 200, { 'Content-Type': 'application/json', 'Content-Length': String(body.length) });
        res.end(body);
        return;
      }
      case 'hangup':
        req.socket.destroy();
        return;
      case 'garbage':
        req.socket.end('SSH-2.0-not-http\r\n\r\nnonsense');
        return;
      default: {
        const body = Buffer.from(b.body ?? DEFAULT_ANSWER.body);
        res.writeHead(b.status ?? 200, {
          'Content-Type': b.type ?? 'application/json',
          'Content-Length': String(body.length),
          ...(b.headers ?? {}),
        });
        res.end(body);
      }
    }
  }

  function control(req, res, body) {
    const path = req.url.split('?')[0];
    const done = (status, json) => {
      const text = JSON.stringify(json);
      res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
      res.end(text);
    };
    try {
      if (req.method === 'POST' && path === '/__control/behave') {
        api.behave(JSON.parse(body.toString('utf8')));
        return done(200, { ok: true });
      }
      if (req.method === 'POST' && path === '/__control/reset') {
        api.reset();
        return done(200, { ok: true });
      }
      if (req.method === 'GET' && path === '/__control/requests') {
        return done(200, requests.map((r) => ({ ...r, body: r.body.toString('base64') })));
      }
      done(404, { error: 'no such control route' });
    } catch (e) {
      done(400, { error: String(e.message) });
    }
  }

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });

  const api = {
    port: server.address().port,
    get url() { return `http://127.0.0.1:${api.port}`; },
    /** Every recorded request, oldest first. */
    requests,
    /** Sets how later requests are answered. */
    behave(b) { behaviour = !b.mode || b.mode === 'answer' ? { ...DEFAULT_ANSWER, ...b } : { ...b }; },
    /** Forgets the requests and the behaviour. */
    reset() { requests.length = 0; behaviour = { ...DEFAULT_ANSWER }; },
    /** Resolves once `n` requests have been recorded. */
    waitForRequests(n) {
      return new Promise((resolve) => {
        const check = () => (requests.length >= n ? resolve(requests.slice()) : waiters.push(check));
        check();
      });
    },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
  return api;
}

function pairs(raw) {
  const out = [];
  for (let i = 0; i < raw.length; i += 2) out.push([raw[i], raw[i + 1]]);
  return out;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const ex = await startExchange({ port: Number(process.argv[2] ?? 0) });
  process.stdout.write(`${ex.port}\n`);
  // Started with a pipe for input, it ends when that closes (its parent went away).
  if (fstatSync(0).isFIFO()) {
    process.stdin.on('end', () => process.exit(0));
    process.stdin.resume();
  }
  process.on('SIGTERM', () => process.exit(0));
}
