// The protected store for credentials (the Telegram bot token, the Jupiter key). Under the desktop
// host it is the platform's own store, through the host. Opened as a plain file, each value is
// sealed with AES-GCM under one key that the browser keeps in IndexedDB and never hands out as
// bytes; that key sits beside the data on disk, so it hides a secret from a glance, not from a copy
// of the profile. Local storage never sees them. Every call fails softly: a store that doesn't work
// reads as empty.

export const DB_NAME = 'radazav-secrets';
const DB_VERSION = 1;
/** Sealed values by name, and beside them the one CryptoKey that seals them. */
const SECRETS = 'secrets';
const KEYS = 'keys';
const KEY_ENTRY = 'main';
const IV_BYTES = 12;

export const TELEGRAM_TOKEN = 'radazav.telegram';
export const JUPITER_KEY = 'radazav.jupiter';

/**
 * @typedef {object} Sealed
 * @property {Uint8Array<ArrayBuffer>} iv 12 random bytes, new for every seal
 * @property {ArrayBuffer} data the cipher text with its 16-byte tag
 */

/**
 * A new AES-GCM key whose bytes can't be read back out of the browser.
 * @param {Crypto} crypto
 */
export function newKey(crypto) {
  return crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
}

/**
 * Seals one text. The name is bound in as additional data, so a sealed value moved under
 * another name no longer opens.
 * @param {Crypto} crypto
 * @param {CryptoKey} key
 * @param {string} name
 * @param {string} text
 * @returns {Promise<Sealed>}
 */
export async function seal(crypto, key, name, text) {
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
  const encoder = new TextEncoder();
  const data = await crypto.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: encoder.encode(name) }, key, encoder.encode(text));
  return { iv, data };
}

/**
 * Opens a sealed text; rejects when it was changed, sealed under another key or another name.
 * @param {Crypto} crypto
 * @param {CryptoKey} key
 * @param {string} name
 * @param {Sealed} sealed
 * @returns {Promise<string>}
 */
export async function unseal(crypto, key, name, sealed) {
  if (!sealed || !(sealed.iv instanceof Uint8Array) || sealed.iv.length !== IV_BYTES || !sealed.data) throw new Error('Not a sealed value.');
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: sealed.iv, additionalData: new TextEncoder().encode(name) }, key, sealed.data);
  return new TextDecoder('utf-8', { fatal: true }).decode(plain);
}

/** @param {IDBRequest} request */
function done(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

/** @param {IDBTransaction} tx */
function committed(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve(undefined);
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error);
  });
}

/**
 * @typedef {object} HostSecrets the host's store (createHostSecrets in host.js)
 * @property {(name: string) => Promise<{ ok: boolean, value: string | null }>} read
 * @property {(name: string, text: string) => Promise<boolean>} put
 * @property {(name: string) => Promise<boolean>} remove
 */

/**
 * @param {{ indexedDB?: IDBFactory | null, crypto?: Crypto | null, host?: HostSecrets | null }} [options]
 *   the browser's own by default; with `host`, values live there and IndexedDB only gives up old ones
 */
export function createSecretStore(options = {}) {
  const local = createBrowserStore(options);
  return options.host ? hostBacked(options.host, local) : local;
}

/**
 * Values kept by the host; the browser's store only gives up what an earlier version kept there.
 * @param {HostSecrets} host
 * @param {{ get: (name: string) => Promise<string | null>, remove: (name: string) => Promise<boolean> }} local
 */
export function hostBacked(host, local) {
  /** @type {Map<string, Promise<string | null>>} a move in progress, per name */
  const moving = new Map();
  return {
    async get(name) {
      const got = await host.read(name);
      if (!got.ok) return null;
      if (got.value !== null) return got.value;
      // A value kept in the browser by an earlier version moves to the host once; the browser's
      // copy goes only after the host holds it, so nothing is lost if the move fails.
      if (!moving.has(name)) {
        moving.set(name, (async () => {
          const old = await local.get(name);
          if (old === null) return null;
          if (await host.put(name, old)) await local.remove(name);
          return old;
        })().finally(() => moving.delete(name)));
      }
      return moving.get(name);
    },
    async set(name, text) {
      const kept = await host.put(name, String(text));
      // An older copy in the browser must not come back in place of this one.
      if (kept) await local.remove(name);
      return kept;
    },
    async remove(name) {
      const [gone, alsoHere] = await Promise.all([host.remove(name), local.remove(name)]);
      return gone && alsoHere;
    },
  };
}

/** The page's own store in IndexedDB. @param {{ indexedDB?: IDBFactory | null, crypto?: Crypto | null }} options */
function createBrowserStore(options) {
  const idb = 'indexedDB' in options ? options.indexedDB : globalThis.indexedDB;
  const crypto = 'crypto' in options ? options.crypto : globalThis.crypto;
  /** @type {Promise<IDBDatabase> | null} */
  let opening = null;
  /** @type {Promise<CryptoKey> | null} */
  let keying = null;

  function db() {
    if (!opening) {
      opening = new Promise((resolve, reject) => {
        if (!idb || !crypto?.subtle) throw new Error('No protected store in this browser.');
        const request = idb.open(DB_NAME, DB_VERSION);
        request.onupgradeneeded = () => {
          request.result.createObjectStore(SECRETS);
          request.result.createObjectStore(KEYS);
        };
        request.onsuccess = () => {
          const base = request.result;
          // Another tab may upgrade the database one day; let it, and open again next time.
          base.onversionchange = () => { base.close(); opening = null; keying = null; };
          resolve(base);
        };
        request.onerror = () => reject(request.error);
        request.onblocked = () => reject(new Error('The protected store is blocked.'));
      });
      // A failed open is tried again on the next call.
      opening.catch(() => { opening = null; });
    }
    return opening;
  }

  /** @param {string} store @param {IDBTransactionMode} mode @param {(store: IDBObjectStore) => IDBRequest} act */
  async function inStore(store, mode, act) {
    const tx = (await db()).transaction(store, mode);
    // Both watched together, so a failing request never leaves a rejection nobody handles.
    const [result] = await Promise.all([done(act(tx.objectStore(store))), committed(tx)]);
    return result;
  }

  /** The one key, made on first use. Two tabs racing to make it both end up with the first one stored. */
  function key() {
    if (!keying) {
      keying = (async () => {
        const found = await inStore(KEYS, 'readonly', (s) => s.get(KEY_ENTRY));
        if (found) return found;
        const made = await newKey(crypto);
        try {
          await inStore(KEYS, 'readwrite', (s) => s.add(made, KEY_ENTRY));
          return made;
        } catch {
          const first = await inStore(KEYS, 'readonly', (s) => s.get(KEY_ENTRY));
          if (!first) throw new Error('The protected store keeps no key.');
          return first;
        }
      })();
      keying.catch(() => { keying = null; });
    }
    return keying;
  }

  return {
    /** @param {string} name @returns {Promise<string | null>} the text, or null when none or unreadable */
    async get(name) {
      try {
        const sealed = await inStore(SECRETS, 'readonly', (s) => s.get(name));
        if (!sealed) return null;
        return await unseal(crypto, await key(), name, sealed);
      } catch {
        return null;
      }
    },
    /** @param {string} name @param {string} text @returns {Promise<boolean>} whether it was kept */
    async set(name, text) {
      try {
        const sealed = await seal(crypto, await key(), name, String(text));
        await inStore(SECRETS, 'readwrite', (s) => s.put(sealed, name));
        return true;
      } catch {
        return false;
      }
    },
    /** @param {string} name @returns {Promise<boolean>} whether it is gone */
    async remove(name) {
      try {
        await inStore(SECRETS, 'readwrite', (s) => s.delete(name));
        return true;
      } catch {
        return false;
      }
    },
  };
}
