import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addFonts, base64Bytes } from '../../src/fonts.js';

test('base64 turns into the same bytes with and without Uint8Array.fromBase64', () => {
  const bytes = Uint8Array.from([0, 1, 127, 128, 200, 255, 119, 79, 70, 50]);
  const text = Buffer.from(bytes).toString('base64');
  const own = Object.getOwnPropertyDescriptor(Uint8Array, 'fromBase64');
  try {
    Object.defineProperty(Uint8Array, 'fromBase64', { value: undefined, configurable: true, writable: true });
    assert.deepEqual(base64Bytes(text), bytes);
    Object.defineProperty(Uint8Array, 'fromBase64', { value: (t) => Uint8Array.from(Buffer.from(t, 'base64')), configurable: true, writable: true });
    assert.deepEqual(base64Bytes(text), bytes);
  } finally {
    if (own) Object.defineProperty(Uint8Array, 'fromBase64', own);
    else delete Uint8Array.fromBase64;
  }
});

test('each file becomes a face of its family, weight and range; a refused file leaves the others', () => {
  const added = [];
  const doc = { fonts: { add: (face) => added.push(face) } };
  class FakeFace {
    constructor(family, bytes, descriptors) {
      if (family === 'Broken') throw new Error('not a font');
      Object.assign(this, { family, bytes, descriptors });
    }
  }
  const data = Buffer.from('wOF2').toString('base64');
  const files = [
    { family: 'ZB Text', weight: '400', range: 'U+0000-00FF', data },
    { family: 'Broken', weight: '400', range: 'U+0000-00FF', data },
    { family: 'ZB Mark', weight: '700', range: 'U+2000-206F', data },
  ];
  const errors = [];
  const log = console.error;
  console.error = (...a) => errors.push(a.join(' '));
  try {
    assert.equal(addFonts(doc, files, FakeFace), 2);
  } finally {
    console.error = log;
  }
  assert.deepEqual(added.map((f) => [f.family, f.descriptors.weight, f.descriptors.unicodeRange, f.descriptors.style]),
    [['ZB Text', '400', 'U+0000-00FF', 'normal'], ['ZB Mark', '700', 'U+2000-206F', 'normal']]);
  assert.deepEqual([...added[0].bytes], [...Buffer.from('wOF2')]);
  assert.match(errors[0], /Broken 400/);
  // No FontFace API: nothing added, nothing thrown.
  assert.equal(addFonts(doc, files, undefined), 0);
});
