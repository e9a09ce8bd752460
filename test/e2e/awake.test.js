// Keeping the computer awake while the bot runs, through the real host and its lease.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { startStack } from './harness.mjs';

// Stands in for the desktop's inhibitor service: grants at once and runs the held command.
const INHIBIT = `#!/bin/sh
while [ "$#" -gt 0 ]; do case "$1" in --*) shift ;; *) break ;; esac; done
PATH=/usr/bin:/bin exec "$@"
`;
const LEASE_MS = 5000;

let stack;
before(async () => {
  stack = await startStack({ host: { env: { RADAZAV_AWAKE_LEASE_MS: String(LEASE_MS) }, bin: { 'systemd-inhibit': INHIBIT } } });
});
after(async () => { await stack?.close(); });

const logFile = () => path.join(stack.host.dir, 'local', 'RadaZav', 'log.txt');
const awakeLines = () => (existsSync(logFile()) ? readFileSync(logFile(), 'utf8') : '')
  .split('\n').filter((l) => l.includes('computer kept awake') || l.includes('sleep setting')).map((l) => l.slice(21));

async function until(what, ok, ms = 20000) {
  const end = Date.now() + ms;
  while (!ok()) {
    if (Date.now() > end) assert.fail(`${what}; the log's lines: ${JSON.stringify(awakeLines())}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('starting the bot keeps the computer awake, stopping lets go, and a closed page lets the lease lapse', async () => {
  const { page } = await stack.open();
  const asks = [];
  page.on('request', (r) => { if (r.url().endsWith('/__awake')) asks.push(r.postData()); });
  // The probe found the host, so the card shows.
  await page.waitForSelector('#awakeCard', { state: 'attached' });
  await page.waitForFunction(() => !document.getElementById('awakeCard').hidden);

  await page.click('#runBtn');
  await page.waitForFunction(() => document.getElementById('runText').textContent === 'Stop buying');
  await until('"true" after the start', () => awakeLines().length === 1);
  assert.deepEqual(awakeLines(), ['computer kept awake: true']);

  await page.click('#runBtn');
  await until('"false" after the stop', () => awakeLines().length === 2);
  assert.deepEqual(awakeLines(), ['computer kept awake: true', 'computer kept awake: false']);
  // Request events reach the test a little after the host has acted on them.
  await until('the page saying off when the bot stopped', () => asks.at(-1) === '{"on":false}');

  await page.click('#runBtn');
  await until('"true" after the second start', () => awakeLines().length === 3);
  await page.close();
  // Nobody says off now: the host lets go by itself when the lease runs out.
  await until('"false" once the lease lapsed', () => awakeLines().length === 4, LEASE_MS + 10000);
  assert.equal(awakeLines()[3], 'computer kept awake: false');
});
