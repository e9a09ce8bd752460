import { test } from 'node:test';
import assert from 'node:assert/strict';
import { assemble, inert, scriptHash, walletSetting } from '../../tools/build-page.mjs';

const TEMPLATE = '<meta http-equiv="Content-Security-Policy" content="{{CSP}}">\r\n<style>{{STYLES}}</style>\n<script>{{SCRIPT}}</script>\n{{WALLET}}\n</body>';

test('the wallet setting: a 32-character lowercase hex id, or no wallet code at all', () => {
  assert.equal(walletSetting(undefined).id, null);
  assert.equal(walletSetting('').id, null);
  assert.match(walletSetting(undefined).note, /no wallet code/);
  assert.equal(walletSetting('0123456789abcdef0123456789abcdef').id, '0123456789abcdef0123456789abcdef');
  for (const bad of ['0123456789ABCDEF0123456789ABCDEF', '0123456789abcdef', '0123456789abcdef0123456789abcdefa', 'g123456789abcdef0123456789abcdef', ' 0123456789abcdef0123456789abcdef']) {
    assert.throws(() => walletSetting(bad), /WALLET_PROJECT_ID must be 32 lowercase hexadecimal characters/, bad);
  }
});

test('the block goes in last and verbatim, "$&" included, and its exact text is hashed into script-src', () => {
  const kitText = '\n' + inert('var a="$&$1$$",b="</script><script>alert(1)</script>";');
  const page = assemble(TEMPLATE, { script: '\nmain()', css: '\nbody{}', wallet: kitText });
  const block = page.match(/<script type="text\/plain" id="walletCode">([\s\S]*?)<\/script>/);
  assert.ok(block, 'one inert block');
  assert.equal(block[1], kitText);
  assert.ok(block[1].includes('$&$1$$'), 'no replacement pattern expanded');
  assert.ok(page.indexOf('id="walletCode"') > page.indexOf('main()'), 'after the page script');
  const csp = page.match(/content="([^"]+)"/)[1];
  const scriptSrc = csp.split('; ').find((d) => d.startsWith('script-src '));
  assert.equal(scriptSrc, `script-src ${scriptHash('\nmain()')} ${scriptHash(kitText)}`);
  assert.ok(!/unsafe-inline/.test(csp));
  assert.ok(!page.includes('\r'));

  const plain = assemble(TEMPLATE, { script: '\nmain()', css: '\nbody{}', wallet: null });
  assert.ok(!plain.includes('walletCode'));
  assert.equal(plain.match(/'sha256-/g).length, 2, 'the page script and the styles only');
});

test('the fonts script sits in the head before the page script, and its exact text is hashed first', () => {
  const template = '<meta http-equiv="Content-Security-Policy" content="{{CSP}}">\n<style>{{STYLES}}</style>\n{{FONTS}}\n</head><body><script>{{SCRIPT}}</script>\n{{WALLET}}\n</body>';
  const fonts = '\naddFonts(document, [{data:"$&"}])';
  const page = assemble(template, { script: '\nmain()', css: '\nbody{}', wallet: null, fonts });
  const head = page.slice(0, page.indexOf('</head>'));
  assert.ok(head.includes(`<script>${fonts}</script>`), 'verbatim, in the head');
  const scriptSrc = page.match(/content="([^"]+)"/)[1].split('; ').find((d) => d.startsWith('script-src '));
  assert.equal(scriptSrc, `script-src ${scriptHash(fonts)} ${scriptHash('\nmain()')}`);
  assert.ok(!assemble(template, { script: '\nmain()', css: '\nbody{}', wallet: null }).includes('{{FONTS}}'));
});
