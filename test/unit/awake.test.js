import test from 'node:test';
import assert from 'node:assert/strict';
import { createKeepAlive, createPhoneBridge, hostAsk, readAwakeChoice, LOCK_NAME } from '../../src/awake.js';

const tick = () => new Promise((r) => setImmediate(r));

/** A lock manager whose grants the test releases by hand. */
function fakeLocks() {
  const pending = [];
  let held = 0;
  return {
    get held() { return held; },
    pending,
    request(name, opts, cb) {
      assert.equal(name, LOCK_NAME);
      assert.deepEqual(opts, { mode: 'shared' });
      return new Promise((resolve) => {
        pending.push(async () => {
          held++;
          await cb({ name });
          held--;
          resolve(undefined);
        });
      });
    },
    grant() { const g = pending.shift(); return g && g(); },
  };
}

/** An ask that records what it was told and answers as the test says. */
function fakeAsk(answer = () => ({ supported: true, awake: true })) {
  const calls = [];
  const ask = async (on) => { calls.push(on); return answer(on); };
  return { ask, calls };
}

test('asking schedule over 95 s: on at 0, 30, 60, 90, then one off', async () => {
  let t = 0;
  const { ask, calls } = fakeAsk();
  const ka = createKeepAlive({ ask, now: () => t });
  const sent = [];
  for (t = 0; t <= 95000; t += 1000) {
    const before = calls.length;
    ka.sync(true);
    await tick();
    if (calls.length > before) sent.push([t, calls.at(-1)]);
  }
  ka.sync(false); await tick();
  ka.sync(false); await tick();
  assert.deepEqual(sent, [[0, true], [30000, true], [60000, true], [90000, true]]);
  assert.deepEqual(calls.slice(4), [false]);
});

test('box unticked while running: one off, lock stays; ticked again: on next beat', async () => {
  let t = 0;
  let wanted = true;
  const locks = fakeLocks();
  const { ask, calls } = fakeAsk();
  const ka = createKeepAlive({ ask, locks, awakeWanted: () => wanted, now: () => t });
  ka.sync(true); await tick();
  locks.grant(); await tick();
  wanted = false;
  for (t = 1000; t < 5000; t += 1000) { ka.sync(true); await tick(); }
  assert.deepEqual(calls, [true, false]);
  assert.equal(ka.holdsLock, true);
  assert.equal(locks.held, 1);
  wanted = true;
  ka.sync(true); await tick();
  assert.deepEqual(calls, [true, false, true]);
});

test('a refusal or a failure ends asking for good; the lock still works', async () => {
  for (const answer of [() => undefined, () => { throw new Error('gone'); }, () => 'radazav']) {
    let t = 0;
    const locks = fakeLocks();
    const { ask, calls } = fakeAsk(answer);
    const ka = createKeepAlive({ ask, locks, now: () => t });
    assert.equal(await ka.probe(), false);
    assert.equal(ka.supported, false);
    for (t = 0; t < 70000; t += 1000) { ka.sync(true); await tick(); }
    assert.deepEqual(calls, [false], 'only the probe was asked');
    assert.equal(locks.pending.length, 1, 'lock requested');
  }
});

test('probe asks once; no ask at all means no host', async () => {
  const { ask, calls } = fakeAsk();
  const ka = createKeepAlive({ ask });
  assert.equal(await ka.probe(), true);
  assert.equal(await ka.probe(), true);
  assert.deepEqual(calls, [false]);
  assert.equal(await createKeepAlive({}).probe(), false);
});

test('a lock granted after the bot stopped is given back at once', async () => {
  const locks = fakeLocks();
  const ka = createKeepAlive({ locks });
  ka.sync(true);
  assert.equal(ka.holdsLock, true);
  ka.sync(false);
  assert.equal(ka.holdsLock, false);
  await locks.grant();
  await tick();
  assert.equal(locks.held, 0);
  // The next start asks again rather than thinking a request is still out.
  ka.sync(true);
  assert.equal(locks.pending.length, 1);
});

test('letting go ends a held lock', async () => {
  const locks = fakeLocks();
  const ka = createKeepAlive({ locks });
  ka.sync(true);
  const granted = locks.grant();
  await tick();
  assert.equal(locks.held, 1);
  ka.sync(false);
  await granted;
  assert.equal(locks.held, 0);
  assert.equal(ka.holdsLock, false);
});

test('hostAsk exists only for pages served from this computer', async () => {
  const cases = [
    // protocol, hostname, has an ask
    ['http:', '127.0.0.1', true],
    ['https:', 'localhost', true],
    ['file:', '', false],
    ['http:', 'example.org', false],
    ['http:', '127.0.0.2', false],
  ];
  for (const [protocol, hostname, has] of cases) {
    assert.equal(hostAsk({ protocol, hostname }, async () => null) !== null, has, `${protocol}//${hostname}`);
  }
  const seen = [];
  const fetchImpl = async (url, init) => {
    seen.push([url, init.method, init.headers['Content-Type'], init.body]);
    return { status: seen.length === 1 ? 200 : 403, json: async () => ({ supported: true }) };
  };
  const ask = hostAsk({ protocol: 'http:', hostname: '127.0.0.1' }, /** @type {any} */ (fetchImpl));
  assert.deepEqual(await ask(true), { supported: true });
  assert.equal(await ask(false), undefined);
  assert.deepEqual(seen[0], ['/__awake', 'POST', 'application/json', '{"on":true}']);
  assert.equal(seen[1][3], '{"on":false}');
});

test('the owner choice: "off" is off, anything else or a failing store is on', () => {
  const store = (v) => ({ getItem: () => v });
  assert.equal(readAwakeChoice(store('off')), false);
  assert.equal(readAwakeChoice(store('on')), true);
  assert.equal(readAwakeChoice(store(null)), true);
  assert.equal(readAwakeChoice({ getItem() { throw new Error('denied'); } }), true);
});

test('phone bridge: told the real state, again after a refusal, not twice', () => {
  const told = [];
  let accept = false;
  const phone = createPhoneBridge({ bridge: { setRunning: (v) => { told.push(v); return accept; } } });
  const bot = { running: false };
  const live = phone.phoneWanted({ bot, tookOver: false, mode: 'live', openOrWaiting: true });
  const demo = phone.phoneWanted({ bot, tookOver: false, mode: 'demo', openOrWaiting: true });
  assert.equal(live, true);
  assert.equal(demo, false);
  phone.tellPhone(live);
  phone.tellPhone(live);
  accept = true;
  phone.tellPhone(live);
  phone.tellPhone(live);
  assert.deepEqual(told, [true, true, true]);
  phone.tellPhone(false);
  assert.deepEqual(told, [true, true, true, false]);
});

test('phone wanted: running, a queued message for 15 s, nothing without a bot or after a takeover', () => {
  let t = 100000;
  const phone = createPhoneBridge({ bridge: { setRunning: () => true }, now: () => t });
  const idle = { running: false };
  const base = { tookOver: false, mode: 'demo', openOrWaiting: false };
  assert.equal(phone.phoneWanted({ ...base, bot: { running: true } }), true);
  assert.equal(phone.phoneWanted({ ...base, bot: { running: true }, tookOver: true }), false);
  assert.equal(phone.phoneWanted({ ...base, bot: null }), false);
  assert.equal(phone.phoneWanted({ ...base, bot: idle, telegramQueuedAt: t - 14999 }), true);
  assert.equal(phone.phoneWanted({ ...base, bot: idle, telegramQueuedAt: t - 15000 }), false);
});

test('a bridge without setRunning is no bridge; looking and asking use only what is there', () => {
  assert.equal(createPhoneBridge({ bridge: { isUnrestricted: () => true } }).present, false);
  const later = [];
  let redraws = 0;
  let free = false;
  const phone = createPhoneBridge({
    bridge: { setRunning: () => true, isUnrestricted: () => free, allowBackground: () => { free = true; } },
    redraw: () => redraws++,
    setTimeout: (fn) => later.push(fn),
  });
  assert.equal(phone.canAsk, true);
  phone.lookAtPhone();
  assert.equal(phone.phoneFree, false);
  phone.askBackground();
  assert.equal(phone.phoneAsked, true);
  later.forEach((fn) => fn());
  assert.equal(phone.phoneFree, true);
  assert.equal(redraws, 2);
  const broken = createPhoneBridge({ bridge: { setRunning: () => true, isUnrestricted: () => { throw new Error('x'); } } });
  broken.lookAtPhone();
  assert.equal(broken.phoneFree, undefined);
  assert.equal(broken.canAsk, false);
  assert.equal(broken.canLook, true);
  // Asking without looking: the start notice may point to Settings, the card stays hidden.
  const askOnly = createPhoneBridge({ bridge: { setRunning: () => true, allowBackground: () => {} } });
  assert.deepEqual([askOnly.canAllow, askOnly.canLook, askOnly.canAsk], [true, false, false]);
});
