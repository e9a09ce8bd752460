// Whatever the judge finds harmful to the wallet, the inspection must refuse.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { COUNT, SEED, runProperty } from './wallet-harm-judge.js';

test('no mutated that harms the wallet passes the inspection', (t) => {
  const started = performance.now();
  const { accepted, findings, harms, escaped } = runProperty();
  t.diagnostic(`seed ${SEED}, ${COUNT} transactions, ${Math.round(performance.now() - started)} ms, ${accepted} accepted`);
  t.diagnostic('refused by finding: ' + JSON.stringify(findings));
  t.diagnostic('harms found by the judge: ' + JSON.stringify(harms));
  assert.deepEqual(escaped.slice(0, 5), []);
  // The mutations must reach every finding and every harm, both mends among them, many times over.
  const everyFinding = [
    'feepayer', 'has a transfer that cannot be read', 'has an account setup that cannot be read', 'is a transaction that never expires',
    'changes who owns or controls your account', 'closes a token account and sends what is in it to another address',
    'gives someone else the right to spend your tokens', 'changes who controls your token account', 'moves your tokens directly',
    'does something with your token account that a swap does not need', 'moves tokens between your accounts',
    'hands your wallet or its token accounts to a program Zelk Bot does not know',
    'takes more SOL out of your wallet than the swap and its fees need', 'sends SOL from your wallet to another address',
    'does not use your own USDC account',
  ];
  for (const f of everyFinding) assert.ok((findings[f] ?? 0) >= 100, `${f}: ${findings[f] ?? 0}`);
  for (const h of ['fee_payer', 'nonce', 'authority', 'tokens_away', 'closed_away', 'delegate', 'unknown_program', 'sol_bound', 'sol_away']) {
    assert.ok((harms[h] ?? 0) >= 100, `${h}: ${harms[h] ?? 0}`);
  }
  assert.ok(accepted >= 1000, `accepted ${accepted}`);
});
