// WalletConnect's relay for tests: its JSON-RPC over WebSocket (subscribe, publish, fetch, and the
// session proposal and approval methods), a verify service that attests at once, and any other
// HTTPS handler (the Solana RPC fake) on the same loopback port. The browser reaches it over TLS
// through its host resolver; the Node phone wallet over plain ws:// on a second port.
//
//   const relay = await startWalletServices({ https: rpc.handler });
//   relay.port / relay.plainUrl       the TLS port for Chromium; ws://127.0.0.1:N for the phone
//   relay.published                   every message, as { method, topic }
//   relay.stall(true)                 accept connections and requests, answer nothing
import http from 'node:http';
import https from 'node:https';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { WebSocketServer } from 'ws';

// Tags the relay gives the messages its own methods publish.
const TAGS = { proposal: 1100, proposalResponse: 1101, settle: 1102 };

/** A page the verify frame loads: it posts an attestation for the id it was asked about. */
const VERIFY_PAGE = `<!doctype html><script>
const q = new URLSearchParams(location.search);
const b64 = (o) => btoa(JSON.stringify(o)).replace(/=+$/, '').replace(/\\+/g, '-').replace(/\\//g, '_');
const jwt = b64({ alg: 'ES256', typ: 'JWT' }) + '.' + b64({ id: q.get('id'), origin: q.get('origin'), isScam: false, isVerified: true, exp: 9999999999 }) + '.c2ln';
parent.postMessage(JSON.stringify({ type: 'verify_attestation', attestation: jwt }), '*');
</script>`;

/** The client's key from its relay token (a JWT in the address's auth parameter), or null. @param {string} url */
function clientKey(url) {
  try {
    const token = new URL(url, 'ws://relay').searchParams.get('auth') ?? '';
    const iss = JSON.parse(Buffer.from(token.split('.')[1] ?? '', 'base64url').toString('utf8')).iss;
    return typeof iss === 'string' && iss ? iss : null;
  } catch {
    return null;
  }
}

/** @param {{ https?: (req: any, res: any) => void }} [o] */
export async function startWalletServices(o = {}) {
  /** @type {Map<string, Set<{ ws: any, id: string }>>} */
  const subs = new Map();
  /** @type {Map<string, { topic: string, message: string, publishedAt: number, tag: number, from: any }[]>} */
  const mailbox = new Map();
  const published = [];
  let stalled = false;
  let nextSub = 1;

  const send = (ws, obj) => { if (ws.readyState === 1) ws.send(JSON.stringify(obj)); };
  const deliver = (ws, subId, m) => send(ws, {
    id: Date.now() * 1000 + Math.floor(Math.random() * 1000), jsonrpc: '2.0', method: 'irn_subscription',
    params: { id: subId, data: { topic: m.topic, message: m.message, publishedAt: m.publishedAt, tag: m.tag } },
  });

  // A client is known by the key its relay token names, not by its socket: one that reconnects
  // never gets its own messages back.
  const clients = new WeakMap();
  const clientOf = (ws) => clients.get(ws) ?? ws;

  function publish(from, topic, message, tag, method) {
    const m = { topic, message, publishedAt: Date.now(), tag, from: clientOf(from) };
    published.push({ method, topic, tag });
    if (!mailbox.has(topic)) mailbox.set(topic, []);
    mailbox.get(topic).push(m);
    for (const s of subs.get(topic) ?? []) if (clientOf(s.ws) !== m.from) deliver(s.ws, s.id, m);
  }

  function subscribe(ws, topic) {
    const id = `sub${nextSub++}`;
    if (!subs.has(topic)) subs.set(topic, new Set());
    subs.get(topic).add({ ws, id });
    // Whatever waited for this topic arrives now, as the relay's mailbox does.
    setImmediate(() => { for (const m of mailbox.get(topic) ?? []) if (m.from !== clientOf(ws)) deliver(ws, id, m); });
    return id;
  }

  const methods = {
    irn_subscribe: (ws, p) => subscribe(ws, p.topic),
    irn_batchSubscribe: (ws, p) => p.topics.map((t) => subscribe(ws, t)),
    irn_unsubscribe: (ws, p) => { for (const s of subs.get(p.topic) ?? []) if (s.ws === ws) subs.get(p.topic).delete(s); return true; },
    irn_batchUnsubscribe: (ws, p) => { for (const { topic } of p.subscriptions ?? []) methods.irn_unsubscribe(ws, { topic }); return true; },
    irn_publish: (ws, p) => { publish(ws, p.topic, p.message, p.tag, 'irn_publish'); return true; },
    irn_batchPublish: (ws, p) => { for (const m of p.messages ?? []) publish(ws, m.topic, m.message, m.tag, 'irn_publish'); return true; },
    irn_batchFetchMessages: (ws, p) => ({
      messages: (p.topics ?? []).flatMap((t) => (mailbox.get(t) ?? []).filter((m) => m.from !== clientOf(ws)))
        .map(({ topic, message, publishedAt, tag }) => ({ topic, message, publishedAt, tag })),
      hasMore: false,
    }),
    // These two subscribe their caller on the relay's side: the proposer to the pairing, the
    // approver to the new session.
    wc_proposeSession: (ws, p) => {
      subscribe(ws, p.pairingTopic);
      publish(ws, p.pairingTopic, p.sessionProposal, TAGS.proposal, 'wc_proposeSession');
      return true;
    },
    wc_approveSession: (ws, p) => {
      subscribe(ws, p.sessionTopic);
      publish(ws, p.pairingTopic, p.sessionProposalResponse, TAGS.proposalResponse, 'wc_approveSession');
      publish(ws, p.sessionTopic, p.sessionSettlementRequest, TAGS.settle, 'wc_approveSession');
      return true;
    },
  };

  const wss = new WebSocketServer({ noServer: true });
  wss.on('connection', (ws, req) => {
    const id = clientKey(req.url);
    if (id) clients.set(ws, id);
    ws.on('message', (data) => {
      let req;
      try { req = JSON.parse(String(data)); } catch { return; }
      if (!req.method || stalled) return; // acknowledgements, or a stalled relay
      const fn = methods[req.method];
      if (!fn) { send(ws, { id: req.id, jsonrpc: '2.0', error: { code: -32601, message: `unknown method ${req.method}` } }); return; }
      send(ws, { id: req.id, jsonrpc: '2.0', result: fn(ws, req.params ?? {}) });
    });
    ws.on('close', () => { for (const set of subs.values()) for (const s of set) if (s.ws === ws) set.delete(s); });
  });
  const held = new Set();
  const upgrade = (req, socket, head) => {
    if (stalled) { held.add(socket); return; }
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
  };

  function handler(req, res) {
    if (stalled) return; // hold every request open
    const host = String(req.headers.host ?? '');
    if (host.startsWith('verify.')) {
      if (req.url.startsWith('/v3/attestation')) { res.writeHead(200, { 'content-type': 'text/html' }); res.end(VERIFY_PAGE); return; }
      res.writeHead(404, { 'access-control-allow-origin': '*' });
      res.end();
      return;
    }
    if (o.https && host.startsWith('rpc.')) { o.https(req, res); return; }
    res.writeHead(404, { 'access-control-allow-origin': '*', 'content-type': 'application/json' });
    res.end('{}');
  }

  const dir = mkdtempSync(path.join(tmpdir(), 'fake-wc-'));
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem'), '-days', '2', '-subj', '/CN=relay.walletconnect.org',
  ], { stdio: 'ignore' });
  const secure = https.createServer({ key: readFileSync(path.join(dir, 'key.pem')), cert: readFileSync(path.join(dir, 'cert.pem')) }, handler);
  const plain = http.createServer(handler);
  for (const s of [secure, plain]) s.on('upgrade', upgrade);
  await Promise.all([secure, plain].map((s) => new Promise((r) => s.listen(0, '127.0.0.1', r))));
  const port = /** @type {import('node:net').AddressInfo} */ (secure.address()).port;
  const plainPort = /** @type {import('node:net').AddressInfo} */ (plain.address()).port;

  return {
    port,
    plainUrl: `ws://127.0.0.1:${plainPort}`,
    published,
    stall: (on) => { stalled = on; },
    async close() {
      for (const ws of wss.clients) ws.terminate();
      for (const socket of held) socket.destroy();
      for (const s of [secure, plain]) s.closeAllConnections();
      await Promise.all([secure, plain].map((s) => new Promise((r) => s.close(r))));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
