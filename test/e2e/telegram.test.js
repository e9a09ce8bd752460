// Linking a Telegram bot through the card against the Bot API fake, under the real host and the page's own policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStack, textOf, shoot, driveClock, watchProblems } from './harness.mjs';

const TOKEN = '987654321:AAE' + 'k'.repeat(20) + '_-' + 'z'.repeat(12);
const BOT = 'zelk_test_bot';
const CHAT = 4242;
const BTC = 60000;
const half = 0.0005;
const quote = (mid) => ({ bid: mid * (1 - half), ask: mid * (1 + half) });
const real = (ms) => new Promise((r) => setTimeout(r, ms));

let stack;
before(async () => { stack = await startStack({ telegram: { token: TOKEN, botName: BOT } }); });
after(async () => { await stack?.close(); });

/** Every value the page keeps in local storage, as one text. */
const storedText = (page) => page.evaluate(() => Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k)).join('\n'));

/** The token as the host's protected store holds it for this run, or null when none. */
const hostSecret = async () => {
  const res = await fetch(`${stack.url}__secret/radazav.telegram`, { headers: { 'X-Zelk-Run': stack.host.token } });
  return res.status === 200 ? res.text() : null;
};

/** The browser's own store's raw entries (kept there only without the host), in one text. */
const protectedText = (page) => page.evaluate(() => new Promise((resolve, reject) => {
  const open = indexedDB.open('radazav-secrets');
  open.onerror = () => reject(open.error);
  open.onsuccess = () => {
    const all = open.result.transaction('secrets').objectStore('secrets').getAll();
    all.onsuccess = () => {
      const decoder = new TextDecoder('latin1');
      resolve(all.result.map((v) => decoder.decode(v.data) + decoder.decode(v.iv)).join('|'));
      open.result.close();
    };
    all.onerror = () => reject(all.error);
  };
}));

/** Polls a condition of the test's own side until it holds or 20 s pass. */
async function until(check, what) {
  const deadline = Date.now() + 20000;
  while (!(await check())) {
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await real(50);
  }
}

const chip = (page, text) => page.waitForFunction((t) => document.querySelector('#tgCard .chip')?.textContent === t, text);

test('a bot is linked through the card, messages go on after a reload, and Disconnect unlinks it', async () => {
  const telegram = stack.telegram;
  // The page's timers run on driven time (for the buy below); linking waits on none of them.
  const { page, problems } = await stack.open({ before: driveClock });
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Kraken');
  assert.equal(await textOf(page, '[data-go="tgCard"] .go-chip'), 'Off');

  await page.click('[data-go="tgCard"]');
  const card = page.locator('#tgCard');
  assert.equal(await card.locator('.tg-token').getAttribute('type'), 'text');
  assert.match(await card.locator('.tg-token').getAttribute('class'), /\bmasked\b/);
  await card.locator('.tg-token').fill(TOKEN);
  await card.locator('.tg-continue').click();
  await page.waitForFunction(() => /^\d{6}$/.test(document.querySelector('#tgCard .tg-code')?.textContent ?? ''));
  const code = await textOf(page, '#tgCard .tg-code');
  assert.equal(await textOf(page, '#tgCard .tg-link'), `t.me/${BOT}`);
  assert.equal(await card.locator('.tg-link').getAttribute('href'), `https://t.me/${BOT}?start=${code}`);
  await shoot(page, 'telegram-start-step');

  telegram.pushMessage({ chatId: CHAT, text: `/start ${code}` });
  await card.locator('.tg-pressed').click();
  await chip(page, 'On');
  assert.deepEqual(telegram.sent, [{ chatId: CHAT, text: '✅ Zelk Bot is linked. I’ll message you when it buys or sells with practice money. Keep the app page open.' }]);
  assert.equal(await textOf(page, '#tgCard .tg-status'),
    `Linked to @${BOT}. It messages you about each practice buy and sell while this window is open. Demo trades aren’t sent. A first message was sent.`);
  assert.equal(await card.locator('.tg-token').inputValue(), '');
  await shoot(page, 'telegram-linked');

  // The token is at rest only sealed in the protected store, never in local storage or on the screen.
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('radazav.v1') ?? '{}').telegram?.chatId === 4242);
  const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('radazav.v1')));
  assert.deepEqual(saved.telegram, { chatId: CHAT, botName: BOT });
  assert.ok(!(await storedText(page)).includes(TOKEN.split(':')[1]));
  assert.ok(!(await protectedText(page)).includes(TOKEN.split(':')[1]));
  assert.equal(await hostSecret(), TOKEN, 'under the host the platform’s store keeps it');
  assert.ok(!(await page.evaluate(() => document.body.innerText)).includes(TOKEN.split(':')[1]));

  await page.reload();
  await page.waitForSelector('#notRunning', { state: 'detached' });
  await chip(page, 'On');
  assert.equal(await textOf(page, '[data-go="tgCard"] .go-chip'), 'Connected');
  assert.equal(await textOf(page, '[data-go="tgCard"] .go-text'), `Messages come from @${BOT}`);
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Kraken');

  // A practice buy on Kraken prices: quiet minutes, then a fall whose low holds.
  const k = stack.kraken;
  await page.click('.tabs [data-tab="home"]');
  await page.click('#runBtn');
  await page.waitForFunction(() => document.getElementById('runText').textContent === 'Stop buying');
  const fall = [BTC * 0.93, BTC * 0.86, BTC * 0.8, BTC * 0.8, BTC * 0.8005, BTC * 0.8, BTC * 0.8002, BTC * 0.8003];
  const mids = [...Array.from({ length: 48 }, (_, i) => BTC * (1 + (i % 2 ? 0.0002 : -0.0002))), ...fall];
  const bought = () => page.evaluate(() => document.querySelectorAll('#posList > *').length > 0);
  for (const mid of mids) {
    k.sendTicker('BTC/USD', quote(mid));
    await real(15);
    // Time stops moving once the buy is in, so the message's request never meets its time limit here.
    if (await bought()) break;
    await page.clock.runFor(5000);
  }
  assert.ok(await bought(), 'the fall was bought');
  const isBuy = (m) => m.text.startsWith('🟢 PRACTICE BUY: BTC');
  await until(() => telegram.sent.some(isBuy), 'the buy message');
  const buy = telegram.sent.find(isBuy);
  assert.equal(buy.chatId, CHAT);
  const lines = buy.text.split('\n');
  assert.equal(lines.length, 4);
  assert.match(lines[1], /^\$\d+\.\d\d at \$\d{2},\d{3}\.\d\d \(Kraken prices\)$/);
  assert.match(lines[3], /^Bought low: it dropped \d+\.\d\d%/);

  await page.click('[data-go="tgCard"]');
  await card.locator('.tg-disconnect').click();
  await chip(page, 'Off');
  assert.equal(await textOf(page, '#tgCard .tg-status'), 'Get a message on Telegram when it buys or sells.');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('radazav.v1') ?? '{}').telegram === null);
  await until(async () => (await hostSecret()) === null, 'the token to leave the protected store');
  assert.deepEqual(problems.csp, []);
  assert.deepEqual(problems.console, []);
});

test('a saved record that still holds the token in plain text hands it to the protected store', async () => {
  const telegram = stack.telegram;
  const { page, problems } = await stack.open({
    before: (p) => p.addInitScript(([token, chatId, botName]) => {
      // Seeded once per tab, so a reload reads what the page itself wrote.
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem('radazav.v1', JSON.stringify({ telegram: { token, chatId, botName } }));
    }, [TOKEN, CHAT, BOT]),
  });
  await chip(page, 'On');
  const secret = TOKEN.split(':')[1];
  await until(async () => (await hostSecret()) === TOKEN, 'the token to reach the protected store');
  assert.ok(!(await protectedText(page)).includes(secret));
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('radazav.v1'))).telegram, { chatId: CHAT, botName: BOT });
  assert.ok(!(await storedText(page)).includes(secret));

  await page.reload();
  await page.waitForSelector('#notRunning', { state: 'detached' });
  await page.click('[data-go="tgCard"]');
  const sentBefore = telegram.sent.length;
  await page.locator('#tgCard .tg-test').click();
  await page.waitForFunction(() => /Test sent at \d\d:\d\d:\d\d\.$/.test(document.querySelector('#tgCard .tg-status')?.textContent ?? ''));
  assert.deepEqual(telegram.sent.slice(sentBefore), [{ chatId: CHAT, text: '👋 Test from Zelk Bot. Practice buys and sells will show up here.' }]);
  assert.deepEqual(problems.csp, []);
  assert.deepEqual(problems.console, []);
});

test('a token an earlier version sealed in the browser moves to the host’s store and leaves the browser', async () => {
  await fetch(`${stack.url}__secret/radazav.telegram`, { method: 'DELETE', headers: { 'X-Zelk-Run': stack.host.token } });
  const page = await stack.context.newPage();
  const problems = await watchProblems(page);
  // Seeded from another document of the same origin, so no page code runs meanwhile.
  await page.goto(`${stack.url}icon.png`);
  await page.evaluate(async ([token, chatId, botName]) => {
    localStorage.setItem('radazav.v1', JSON.stringify({ savedAt: Date.now(), telegram: { chatId, botName } }));
    // As the browser-only store keeps it: sealed with AES-GCM, the name as additional data.
    const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const enc = new TextEncoder();
    const data = await crypto.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: enc.encode('radazav.telegram') }, key, enc.encode(token));
    await new Promise((resolve, reject) => {
      const open = indexedDB.open('radazav-secrets', 1);
      open.onupgradeneeded = () => { open.result.createObjectStore('secrets'); open.result.createObjectStore('keys'); };
      open.onsuccess = () => {
        const tx = open.result.transaction(['secrets', 'keys'], 'readwrite');
        tx.objectStore('keys').put(key, 'main');
        tx.objectStore('secrets').put({ iv, data }, 'radazav.telegram');
        tx.oncomplete = () => { open.result.close(); resolve(undefined); };
        tx.onerror = () => reject(tx.error);
      };
      open.onerror = () => reject(open.error);
    });
  }, [TOKEN, CHAT, BOT]);
  assert.ok((await protectedText(page)).length > 0);
  await page.goto(stack.appUrl);
  await page.waitForSelector('#notRunning', { state: 'detached' });
  await chip(page, 'On');
  await until(async () => (await hostSecret()) === TOKEN, 'the token to reach the host’s store');
  await until(async () => (await protectedText(page)) === '', 'the browser’s copy to go');
  assert.deepEqual(problems.csp, []);
  assert.deepEqual(problems.console, []);
});
