import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runToken, hostFetch, createRecordCopy, createHostSecrets, underHost, RUN_TOKEN_KEY, RUN_TOKEN_HEADER, COPY_GAP_MS, TEXTS } from '../../src/host.js';
import { hostBacked, TELEGRAM_TOKEN } from '../../src/secrets.js';

const TOKEN = 'ab'.repeat(32);

function memoryStorage(init = {}) {
  const data = new Map(Object.entries(init));
  return { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => data.set(k, String(v)), data };
}

test('the run token leaves the address for the session, and a reload finds it there', () => {
  const session = memoryStorage();
  const replaced = [];
  const history = { state: null, replaceState: (_s, _t, url) => replaced.push(url) };
  const location = { hash: `#run=${TOKEN}`, pathname: '/', search: '?x=1' };
  assert.equal(runToken({ location, history, session }), TOKEN);
  assert.equal(session.data.get(RUN_TOKEN_KEY), TOKEN);
  assert.deepEqual(replaced, ['/?x=1'], 'the fragment is gone from the address');
  // A reload: no fragment any more, the tab's session still has it.
  assert.equal(runToken({ location: { hash: '', pathname: '/', search: '' }, history, session }), TOKEN);
  // [fragment, stored, token]
  const cases = [
    ['', null, ''],
    ['#run=' + 'AB'.repeat(32), null, ''],
    ['#run=' + TOKEN + 'x', null, ''],
    ['#other', 'not a token', ''],
  ];
  for (const [hash, stored, want] of cases) {
    const s = memoryStorage(stored ? { [RUN_TOKEN_KEY]: stored } : {});
    assert.equal(runToken({ location: { hash, pathname: '/', search: '' }, history, session: s }), want, hash);
  }
});

test('every private call carries the token and stays on the page’s origin', async () => {
  runToken({ location: { hash: `#run=${TOKEN}`, pathname: '/', search: '' }, history: null, session: null });
  const seen = [];
  await hostFetch('/__records', { method: 'PUT', headers: { 'Content-Type': 'application/json' } }, async (path, init) => { seen.push([path, init]); return new Response(''); });
  const [path, init] = seen[0];
  assert.equal(path, '/__records');
  assert.equal(init.headers.get(RUN_TOKEN_HEADER), TOKEN);
  assert.equal(init.headers.get('Content-Type'), 'application/json');
  assert.equal(init.credentials, 'same-origin');
  assert.equal(init.cache, 'no-store');
  // [protocol, hostname, under the host]
  for (const [protocol, hostname, yes] of [['http:', '127.0.0.1', true], ['http:', 'localhost', true], ['https:', '127.0.0.1', false], ['file:', '', false], ['http:', 'example.com', false]]) {
    assert.equal(underHost({ protocol, hostname }), yes, `${protocol}//${hostname}`);
  }
});

/** A record copy over a fake host whose answers the test gives, on a manual clock. */
function copySetup(status = 200) {
  let t = 0;
  const timers = [];
  const sent = [];
  const told = [];
  const pending = [];
  const copy = createRecordCopy({
    now: () => t,
    setTimeout: (fn, ms) => timers.push({ at: t + ms, fn }),
    tell: (text) => told.push(text),
    fetch: (path, init) => new Promise((resolve) => { sent.push({ path, init }); pending.push(() => resolve(new Response('', { status }))); }),
  });
  const settle = async () => { while (pending.length) { pending.shift()(); await new Promise((r) => setTimeout(r, 0)); } };
  const advance = async (ms) => {
    t += ms;
    for (const timer of timers.splice(0)) { if (timer.at <= t) timer.fn(); else timers.push(timer); }
    await settle();
  };
  return { copy, sent, told, settle, advance, bodies: () => sent.map((s) => s.init.body) };
}

test('the record copy goes at most every 10 s, at once for an order, always the newest, one at a time', async () => {
  const s = copySetup();
  s.copy.offer('r1');
  assert.deepEqual(s.bodies(), ['r1'], 'the first save goes at once');
  s.copy.offer('r2');
  s.copy.offer('r3');
  await s.settle();
  assert.deepEqual(s.bodies(), ['r1'], 'the next waits for its 10 s');
  await s.advance(COPY_GAP_MS - 1);
  assert.deepEqual(s.bodies(), ['r1']);
  await s.advance(1);
  assert.deepEqual(s.bodies(), ['r1', 'r3'], 'only the newest record goes');
  s.copy.offer('order changed', { urgent: true });
  assert.deepEqual(s.bodies(), ['r1', 'r3', 'order changed'], 'an order change goes at once');
  // While one is on its way the next waits for it, then goes.
  s.copy.offer('r4', { urgent: true });
  assert.equal(s.sent.length, 3);
  await s.settle();
  assert.deepEqual(s.bodies(), ['r1', 'r3', 'order changed', 'r4']);
  const put = s.sent[0];
  assert.equal(put.path, '/__records');
  assert.equal(put.init.method, 'PUT');
  assert.equal(put.init.headers['Content-Type'], 'application/json');
  // The closing write goes at once, on keepalive when small enough.
  s.copy.offer('closing', { closing: true });
  assert.equal(s.sent.at(-1).init.body, 'closing');
  assert.equal(s.sent.at(-1).init.keepalive, true);
  s.copy.offer('x'.repeat(70000), { closing: true });
  assert.equal(s.sent.at(-1).init.keepalive, false);
});

test('a tab that gave way sends no record that was still waiting, nor any later one', async () => {
  const s = copySetup();
  s.copy.offer('mine');
  s.copy.offer('waiting');
  await s.settle();
  s.copy.drop();
  await s.advance(COPY_GAP_MS);
  s.copy.offer('late', { urgent: true });
  s.copy.offer('closing', { closing: true });
  await s.settle();
  assert.deepEqual(s.bodies(), ['mine']);
});

test('a copy the host refuses is told once, with what to do', async () => {
  // [status, told]
  for (const [status, text] of [[413, TEXTS.tooLarge], [403, TEXTS.notThisRun], [500, null]]) {
    const s = copySetup(status);
    s.copy.offer('a');
    await s.settle();
    s.copy.offer('b', { urgent: true });
    await s.settle();
    assert.deepEqual(s.told, text ? [text] : [], String(status));
  }
});

test('the host’s copy is read at start: its text, or null when none or no answer', async () => {
  // [answer, result]
  const cases = [[() => new Response('{"savedAt":1}', { status: 200 }), '{"savedAt":1}'], [() => new Response(null, { status: 204 }), null], [() => { throw new TypeError('gone'); }, null]];
  for (const [answer, want] of cases) {
    const copy = createRecordCopy({ fetch: async () => answer() });
    assert.equal(await copy.fetchCopy(), want);
  }
});

/** The host's store over a fake host: a map, or failing. */
function hostStore(kept = new Map(), works = () => true) {
  const calls = [];
  return {
    kept, calls,
    secrets: createHostSecrets({
      fetch: async (path, init) => {
        calls.push([init.method, path]);
        if (!works()) return new Response('The protected store did not answer.', { status: 503 });
        const name = decodeURIComponent(path.slice('/__secret/'.length));
        if (init.method === 'PUT') { kept.set(name, init.body); return new Response('{"kept":true}'); }
        if (init.method === 'DELETE') { kept.delete(name); return new Response('{"removed":true}'); }
        return kept.has(name) ? new Response(kept.get(name)) : new Response(null, { status: 204 });
      },
    }),
  };
}

test('under the host a token kept in the browser moves there once, and is lost nowhere', async () => {
  const local = new Map([[TELEGRAM_TOKEN, 'old']]);
  const browser = { get: async (n) => local.get(n) ?? null, remove: async (n) => local.delete(n) || true };
  let up = false;
  const h = hostStore(new Map(), () => up);
  const store = hostBacked(h.secrets, browser);
  // The host fails: the browser's copy stays and nothing is claimed.
  assert.equal(await store.get(TELEGRAM_TOKEN), null);
  assert.equal(local.get(TELEGRAM_TOKEN), 'old');
  up = true;
  assert.deepEqual(await Promise.all([store.get(TELEGRAM_TOKEN), store.get(TELEGRAM_TOKEN)]), ['old', 'old']);
  assert.equal(h.kept.get(TELEGRAM_TOKEN), 'old');
  assert.equal(local.has(TELEGRAM_TOKEN), false, 'the browser’s copy goes once the host holds it');
  assert.equal(h.calls.filter(([m]) => m === 'PUT').length, 1, 'moved once');
  // Values with any character survive the trip.
  const odd = 'tök€n\u0000\n"😀';
  assert.equal(await store.set(TELEGRAM_TOKEN, odd), true);
  assert.equal(await store.get(TELEGRAM_TOKEN), odd);
  assert.equal(await store.remove(TELEGRAM_TOKEN), true);
  assert.equal(await store.get(TELEGRAM_TOKEN), null);
  // A move that fails leaves the browser's copy for the next try.
  const again = new Map([[TELEGRAM_TOKEN, 'old']]);
  const failing = hostStore(new Map(), () => true);
  failing.secrets.put = async () => false;
  assert.equal(await hostBacked(failing.secrets, { get: async (n) => again.get(n) ?? null, remove: async (n) => again.delete(n) }).get(TELEGRAM_TOKEN), 'old');
  assert.equal(again.get(TELEGRAM_TOKEN), 'old');
});
