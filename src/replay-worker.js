// The replay off the page's main thread. The engine has no DOM and no timers, so the same
// modules run in a dedicated worker started from a blob (the page's policy admits blob workers,
// also opened as a file). Where no worker can start, the replay runs on the page in short slices.
//
//   const job = startReplayJob(input, { onProgress: (done, total) => ..., clock })
//   job.done     a promise of the result, null without prices or when the replay failed
//   job.cancel() ends it at once; done then gives null and job.cancelled is true
import { startReplay } from './replay.js';

/** @typedef {import('./replay.js').ReplayInput} ReplayInput */
/** @typedef {import('./replay.js').ReplayResult} ReplayResult */

/** Quotes replayed between progress notes, and per slice on the page: about 10 ms of work. */
export const SLICE_QUOTES = 10000;

/**
 * The worker's bundled text; the page build fills it in. Null outside the built page.
 * @type {string|null}
 */
// @ts-ignore the page build defines ZELK_REPLAY_WORKER
export const WORKER_SOURCE = typeof ZELK_REPLAY_WORKER === 'string' ? ZELK_REPLAY_WORKER : null;

/**
 * The worker's side: one replay per message, with progress notes between slices.
 * Messages out: { type: 'progress', done, total }, { type: 'done', result }, { type: 'failed', message }.
 * @param {{ onmessage: any, postMessage: (m: any) => void }} scope
 */
export function serveReplay(scope) {
  scope.onmessage = (/** @type {{ data: ReplayInput }} */ e) => {
    try {
      const run = startReplay(e.data);
      if (run === null) {
        scope.postMessage({ type: 'done', result: null });
        return;
      }
      while (!run.step(SLICE_QUOTES)) scope.postMessage({ type: 'progress', done: run.done(), total: run.total });
      scope.postMessage({ type: 'done', result: run.result() });
    } catch (err) {
      scope.postMessage({ type: 'failed', message: String(err && /** @type {any} */ (err).stack || err) });
    }
  };
}

/**
 * @typedef {object} ReplayJob
 * @property {Promise<ReplayResult|null>} done
 * @property {() => void} cancel
 * @property {boolean} cancelled
 * @property {boolean} inWorker
 */

/**
 * Starts a replay in a worker, or on the page in slices where no worker starts.
 * @param {ReplayInput} input
 * @param {{ onProgress?: (done: number, total: number) => void,
 *   clock: { sleep: (ms: number) => Promise<void> },
 *   Worker?: any, Blob?: any, URL?: any, source?: string|null }} opts
 * @returns {ReplayJob}
 */
export function startReplayJob(input, opts) {
  const g = /** @type {any} */ (globalThis);
  const WorkerCtor = 'Worker' in opts ? opts.Worker : g.Worker;
  const BlobCtor = 'Blob' in opts ? opts.Blob : g.Blob;
  const URLs = 'URL' in opts ? opts.URL : g.URL;
  const source = 'source' in opts ? opts.source : WORKER_SOURCE;
  const onProgress = opts.onProgress || (() => {});
  /** @type {(r: ReplayResult|null) => void} */
  let finish = () => {};
  /** @type {ReplayJob} */
  const job = {
    done: new Promise((resolve) => { finish = resolve; }),
    cancelled: false,
    inWorker: false,
    cancel() {},
  };
  let settled = false;
  /** @param {ReplayResult|null} r */
  const settle = (r) => {
    if (settled) return;
    settled = true;
    finish(r);
  };

  function onPage() {
    job.inWorker = false;
    job.cancel = () => { job.cancelled = true; settle(null); };
    (async () => {
      const run = startReplay(input);
      if (run === null) return settle(null);
      // A slice at a time, giving the page back in between.
      while (!job.cancelled && !run.step(SLICE_QUOTES)) {
        onProgress(run.done(), run.total);
        await opts.clock.sleep(0);
      }
      settle(job.cancelled ? null : run.result());
    })().catch((err) => {
      console.error('The replay failed:', err);
      settle(null);
    });
  }

  if (!source || !WorkerCtor || !BlobCtor || !URLs || typeof URLs.createObjectURL !== 'function') {
    onPage();
    return job;
  }
  let url = null;
  let worker = null;
  const stopWorker = () => {
    try { worker.terminate(); } catch { /* already gone */ }
    if (url) { try { URLs.revokeObjectURL(url); } catch { /* gone */ } url = null; }
  };
  try {
    url = URLs.createObjectURL(new BlobCtor([source], { type: 'text/javascript' }));
    worker = new WorkerCtor(url);
  } catch {
    if (url) { try { URLs.revokeObjectURL(url); } catch { /* gone */ } }
    onPage();
    return job;
  }
  job.inWorker = true;
  let heard = false;
  worker.onmessage = (/** @type {{ data: any }} */ e) => {
    heard = true;
    const m = e.data || {};
    if (m.type === 'progress') {
      if (!settled) onProgress(m.done, m.total);
      return;
    }
    stopWorker();
    if (m.type === 'failed') console.error('The replay failed:', m.message);
    settle(m.type === 'done' ? m.result : null);
  };
  worker.onerror = (/** @type {any} */ e) => {
    stopWorker();
    if (settled) return;
    // A worker that could not start at all: run the replay here instead.
    if (!heard) {
      if (e && typeof e.preventDefault === 'function') e.preventDefault();
      onPage();
      return;
    }
    console.error('The replay failed:', e && e.message);
    settle(null);
  };
  job.cancel = () => {
    job.cancelled = true;
    stopWorker();
    settle(null);
  };
  worker.postMessage(input);
  return job;
}
