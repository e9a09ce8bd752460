// Worker clock: a hidden window slows the page's own timers, a dedicated worker's timers are not
// slowed. The worker only says "time is up"; every function runs on the page.

/** The worker's whole program: a table of its own timers, driven by "set" and "clear". */
export const WORKER_SOURCE = `const timers = new Map();
onmessage = (e) => {
  const m = e.data || {};
  if (m.op === 'set') {
    if (m.repeat) {
      timers.set(m.id, { repeat: true, h: setInterval(() => postMessage(m.id), m.ms) });
    } else {
      timers.set(m.id, { repeat: false, h: setTimeout(() => { timers.delete(m.id); postMessage(m.id); }, m.ms) });
    }
  } else if (m.op === 'clear') {
    const t = timers.get(m.id);
    if (t) { if (t.repeat) clearInterval(t.h); else clearTimeout(t.h); timers.delete(m.id); }
  }
};
`;

/**
 * @typedef {object} Clock
 * @property {(fn: Function, ms?: any) => number} setTimeout
 * @property {(fn: Function, ms?: any) => number} setInterval
 * @property {(id: number) => void} clearTimeout
 * @property {(id: number) => void} clearInterval
 * @property {(ms?: any) => Promise<void>} sleep
 * @property {() => boolean} usesWorker
 * @property {() => void} dispose
 */

/** The page's own timers, for a factory given no clock; the worker clock replaces them where the page has one. */
export function pageTimers() {
  return {
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (id) => globalThis.clearTimeout(id),
    setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
    clearInterval: (id) => globalThis.clearInterval(id),
  };
}

/**
 * @param {object} [opts]
 * @param {any} [opts.timers] where the page's own timers come from (setTimeout and friends)
 * @param {any} [opts.Worker]
 * @param {any} [opts.Blob]
 * @param {any} [opts.URL] needs createObjectURL and revokeObjectURL
 * @returns {Clock}
 */
export function createClock(opts = {}) {
  const g = /** @type {any} */ (globalThis);
  const timers = opts.timers ?? g;
  const WorkerCtor = 'Worker' in opts ? opts.Worker : g.Worker;
  const BlobCtor = 'Blob' in opts ? opts.Blob : g.Blob;
  const URLs = 'URL' in opts ? opts.URL : g.URL;
  const pageSet = (fn, ms) => timers.setTimeout(fn, ms);
  const pageEvery = (fn, ms) => timers.setInterval(fn, ms);

  /** @type {Map<number, {fn: Function, ms: number, repeat: boolean, handle: any}>} */
  const active = new Map();
  let nextId = 1;
  let worker = null;
  let url = null;
  let tried = false;

  function run(id) {
    const entry = active.get(id);
    // A tick that crossed a stop.
    if (!entry) return;
    if (!entry.repeat) active.delete(id);
    entry.fn();
  }

  function onPage(id, entry) {
    entry.handle = entry.repeat ? pageEvery(() => run(id), entry.ms) : pageSet(() => run(id), entry.ms);
  }

  function giveUp() {
    if (!worker) return;
    try { worker.terminate(); } catch { /* already gone */ }
    worker = null;
    for (const [id, entry] of active) if (entry.handle == null) onPage(id, entry);
  }

  function tryWorker() {
    tried = true;
    if (!WorkerCtor || !BlobCtor || !URLs || typeof URLs.createObjectURL !== 'function') return;
    try {
      url = URLs.createObjectURL(new BlobCtor([WORKER_SOURCE], { type: 'text/javascript' }));
      const w = new WorkerCtor(url);
      w.onmessage = (e) => run(e.data);
      w.onerror = () => giveUp();
      worker = w;
    } catch {
      worker = null;
      if (url) { try { URLs.revokeObjectURL(url); } catch { /* gone */ } url = null; }
    }
  }

  function start(fn, ms, repeat) {
    if (typeof fn !== 'function') throw new TypeError('The clock needs a function to call.');
    // "abc", -5, null and undefined all mean now; the top is the largest delay timers take.
    let delay = Number(ms);
    if (!(delay >= 0)) delay = 0;
    delay = Math.min(delay, 2147483647);
    const id = nextId++;
    const entry = { fn, ms: delay, repeat, handle: null };
    active.set(id, entry);
    if (!tried) tryWorker();
    if (worker) {
      try {
        worker.postMessage({ op: 'set', id, ms: delay, repeat });
      } catch {
        giveUp();
      }
    } else {
      onPage(id, entry);
    }
    return id;
  }

  function stop(id) {
    const entry = active.get(id);
    if (!entry) return;
    active.delete(id);
    if (entry.handle != null) {
      if (entry.repeat) timers.clearInterval(entry.handle); else timers.clearTimeout(entry.handle);
    } else if (worker) {
      try { worker.postMessage({ op: 'clear', id }); } catch { /* the worker is going anyway */ }
    }
  }

  return {
    setTimeout: (fn, ms) => start(fn, ms, false),
    setInterval: (fn, ms) => start(fn, ms, true),
    clearTimeout: stop,
    clearInterval: stop,
    sleep: (ms) => new Promise((resolve) => { start(resolve, ms, false); }),
    usesWorker: () => worker !== null,
    dispose() {
      for (const id of [...active.keys()]) stop(id);
      if (worker) { try { worker.terminate(); } catch { /* gone */ } worker = null; }
      if (url && URLs) { try { URLs.revokeObjectURL(url); } catch { /* gone */ } url = null; }
    },
  };
}
