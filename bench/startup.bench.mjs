// Page start in Chromium, opened as a file, against a blank page of the same byte size in the same
// browser. Every load starts on Kraken's prices; an in-page stand-in for Kraken's feed answers at
// once with the demo market's coins and prices, so the time to the first quote on screen is the
// page's own work and no network's. Medians of RUNS loads of each, taken in turns; asserts nothing.
//   node bench/startup.bench.mjs [--where] [--against other.html]
//   --against measures another build too (an older one, say), taking turns within the same run.
//   --where adds traced loads (apart from the timed ones, since tracing slows the page): where the
//   main thread's time went until the first quote was shown, the raster and display compositor work
//   between the first frame's commit and the first paint, and the scripts that forced layout.
import { chromium } from 'playwright-core';
import { mkdtempSync, readFileSync, writeFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL, fileURLToPath } from 'node:url';
import { DEMO_COINS } from '../src/feeds.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
// Another build can be measured with ZELK_PAGE=path.
const PAGE = process.env.ZELK_PAGE || path.join(ROOT, 'build/page/zelk-bot.html');
const RUNS = 7;
const TRACED = 3;
const WHERE = process.argv.includes('--where');
const against = process.argv.indexOf('--against');
const FILES = [PAGE, ...(against > 0 ? [path.resolve(process.argv[against + 1])] : [])];

const dir = mkdtempSync(path.join(tmpdir(), 'zelk-start-'));
/**
 * Each build with a blank page of its byte size: the same bytes to read and parse, nothing to run.
 * Builds within 1% of each other's size share one blank, so their ratios have the same base.
 */
const builds = [];
for (const [i, file] of FILES.entries()) {
  const size = statSync(file).size;
  const like = builds.find((b) => Math.abs(b.size - size) < size / 100);
  let blank = like?.blank;
  if (!blank) {
    blank = { file: path.join(dir, `blank-${i}.html`), loads: [] };
    const head = '<!doctype html><html><head><meta charset="utf-8"><title>blank</title></head><body><p>Blank</p><!--';
    writeFileSync(blank.file, head + 'x'.repeat(Math.max(0, size - head.length - 17)) + '--></body></html>');
  }
  builds.push({ file, blank, size, withWallet: readFileSync(file, 'utf8').includes('id="walletCode"'), pages: [], traced: [] });
}

const browser = await chromium.launch({ executablePath: '/usr/lib/chromium/chromium', args: ['--disable-quic'] });

/**
 * Runs in the page before its scripts: Kraken's feed stood in by a socket that answers at once,
 * and the moments the page reaches, in ms since navigation.
 * @param {Array<{name: string, price: number}>} coins
 */
function watch(coins) {
  const at = {
    longTasks: [], ready: null, quote: null, shown: null,
  };
  /** @type {any} */ (window).__start = at;
  new PerformanceObserver((list) => { for (const e of list.getEntries()) at.longTasks.push(e.duration); })
    .observe({ type: 'longtask', buffered: true });
  const later = (fn) => setTimeout(fn, 0);
  class KrakenStandIn {
    constructor() {
      this.readyState = 0;
      later(() => { this.readyState = 1; this.onopen?.({}); });
    }
    send(text) {
      const msg = JSON.parse(text);
      if (msg.method !== 'subscribe') return;
      const reply = (body) => later(() => this.onmessage?.({ data: JSON.stringify(body) }));
      if (msg.params.channel === 'instrument') {
        const pairs = msg.params.include_tokenized_assets ? [] : coins.map((c) => ({
          symbol: c.name + '/USD', base: c.name, quote: 'USD', status: 'online', qty_min: 0.0001, cost_min: 0.5, qty_precision: 8, price_precision: 5,
        }));
        reply({ channel: 'instrument', type: 'snapshot', data: { assets: [], pairs } });
      } else if (msg.params.channel === 'ticker') {
        const data = msg.params.symbol.map((symbol) => {
          const p = coins.find((c) => c.name + '/USD' === symbol).price;
          return { symbol, bid: p * 0.9995, bid_qty: 1, ask: p * 1.0005, ask_qty: 1, last: p, volume: 1e6 / p, vwap: p, low: p * 0.97, high: p * 1.03, change: p * 0.01, change_pct: 1 };
        });
        reply({ channel: 'ticker', type: 'snapshot', data });
      }
    }
    close() { this.readyState = 3; }
  }
  /** @type {any} */ (window).WebSocket = KrakenStandIn;
  let noticeSeen = false;
  // The bench hears of the end through a binding: waiting with a page function would put
  // Playwright's own script (10-15 ms of the page's thread) into the moments being timed.
  const told = () => { if (at.ready !== null && at.shown !== null) /** @type {any} */ (window).__startSeen?.(); };
  new MutationObserver((_, mo) => {
    if (document.getElementById('notRunning')) noticeSeen = true;
    else if (noticeSeen && at.ready === null) { at.ready = performance.now(); told(); }
    if (at.quote === null && document.querySelector('#heat > *, #moverList > *')) {
      at.quote = performance.now();
      // Shown once the frame that draws it has run: its callbacks, style, layout and paint.
      requestAnimationFrame(() => later(() => { at.shown = performance.now(); told(); }));
    }
    if (at.ready !== null && at.quote !== null) mo.disconnect();
  }).observe(document, { childList: true, subtree: true });
}

/** The blank page: its first paint is all it gives. */
function watchBlank() {
  /** @type {any} */ (window).__start = {};
}

const STYLE = new Set(['UpdateLayoutTree', 'RecalculateStyles']);
const SCRIPT = new Set(['EvaluateScript', 'FunctionCall', 'v8.compile', 'TimerFire', 'FireAnimationFrame', 'EventDispatch', 'v8.evaluateModule']);
/** The main thread's work, by the kind of step, as the trace names it. */
const PHASES = [
  ['parse HTML', (n) => n === 'ParseHTML'],
  ['compile script', (n) => /^V8\.(Compile|Parse|PreParse)|^v8\.compile$/.test(n)],
  ['run script', (n) => ['EvaluateScript', 'v8.run', 'v8.callFunction', 'FunctionCall', 'RunMicrotasks', 'v8.evaluateModule'].includes(n)],
  ['timers and frames (script)', (n) => n === 'TimerFire' || n === 'FireAnimationFrame' || n === 'EventDispatch'],
  ['style', (n) => STYLE.has(n)],
  ['layout', (n) => n === 'Layout'],
  ['paint and commit', (n) => ['Paint', 'PrePaint', 'Layerize', 'Commit', 'UpdateLayer', 'CompositeLayers'].includes(n)],
  ['garbage collection', (n) => /GC|Scavenge|MarkCompact/i.test(n)],
];

/**
 * Self time of each kind of step on the page's main thread from navigation to `until` (ms), and the
 * style and layout that ran inside script with the place it came from.
 */
function breakdown(events, until) {
  const nav = events.filter((e) => e.name === 'navigationStart' && String(e.args?.data?.documentLoaderURL ?? '').startsWith('file:')).pop();
  const parse = events.find((e) => e.name === 'ParseHTML' && String(e.args?.beginData?.url ?? '').startsWith('file:'));
  if (!nav || !parse) return null;
  const end = nav.ts + until * 1000;
  const main = events
    .filter((e) => e.pid === parse.pid && e.tid === parse.tid && e.ph === 'X' && e.dur !== undefined && e.ts >= nav.ts && e.ts < end)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  // Self time: an event's span less its children's, each event named after its kind.
  const phase = (name) => PHASES.find(([, test]) => test(name))?.[0] ?? null;
  const self = new Map();
  const stack = [];
  const others = new Map();
  const credit = (e, ms) => {
    const p = phase(e.name) ?? 'other';
    self.set(p, (self.get(p) ?? 0) + ms);
    if (p === 'other') others.set(e.name, (others.get(e.name) ?? 0) + ms);
  };
  const close = (upTo) => {
    while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= upTo) {
      const done = stack.pop();
      credit(done.e, done.self / 1000);
    }
  };
  for (const e of main) {
    close(e.ts);
    const dur = Math.min(e.dur, end - e.ts);
    const top = stack[stack.length - 1];
    if (top) top.self -= dur;
    // Bare tasks are the scheduler's envelope; what they hold is named, the rest is "other".
    stack.push({ e, ts: e.ts, dur, self: dur });
  }
  close(Infinity);
  let busy = 0;
  for (const [, ms] of self) busy += ms;
  const forced = new Map();
  let forcedMs = 0;
  const scripts = main.filter((e) => SCRIPT.has(e.name));
  for (const e of main) {
    if (e.name !== 'Layout' && !STYLE.has(e.name)) continue;
    if (!scripts.some((s) => s.ts <= e.ts && e.ts + e.dur <= s.ts + s.dur)) continue;
    forcedMs += e.dur / 1000;
    const frame = e.args?.beginData?.stackTrace?.[0];
    const key = frame ? `${e.name} at ${frame.functionName || '(anonymous)'} :${frame.lineNumber}` : e.name;
    forced.set(key, (forced.get(key) ?? 0) + e.dur / 1000);
  }
  return { self, busy, forced, forcedMs, others, paint: paintPipeline(events, nav, parse) };
}

/**
 * The way to the first paint after the main thread hands a frame over (ms since navigation): the
 * first frame's commit, the raster of the page's tiles and the display compositor's frames (both
 * off the main thread) until the first paint reached the screen.
 */
function paintPipeline(events, nav, parse) {
  const at = (ts) => (ts - nav.ts) / 1000;
  const shownAt = events.find((e) => e.name === 'firstContentfulPaint' && e.pid === parse.pid && e.ts >= nav.ts);
  // The empty document before the page commits a frame too; the page's first comes after its parse began.
  const commit = events.find((e) => e.name === 'Commit' && e.pid === parse.pid && e.tid === parse.tid && e.ts >= parse.ts);
  if (!shownAt || !commit) return null;
  const threadName = new Map(events.filter((e) => e.name === 'thread_name').map((e) => [`${e.pid}:${e.tid}`, e.args?.name]));
  const within = (e) => e.ph === 'X' && e.dur !== undefined && e.ts >= commit.ts && e.ts < shownAt.ts;
  const raster = events.filter((e) => within(e) && e.pid === parse.pid && e.name === 'RasterTask');
  // The display compositor's tasks, outer ones only: nested events share their parent's time.
  const viz = events.filter((e) => within(e) && e.name === 'RunTask' && threadName.get(`${e.pid}:${e.tid}`) === 'VizCompositorThread');
  const sum = (list) => list.reduce((n, e) => n + Math.min(e.dur, shownAt.ts - e.ts) / 1000, 0);
  return {
    commit: at(commit.ts), shown: at(shownAt.ts),
    rasterMs: sum(raster), rasterThreads: new Set(raster.map((e) => e.tid)).size, vizMs: sum(viz),
  };
}

async function load(file, trace) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const isPage = FILES.includes(file);
  let seen = () => {};
  const started = new Promise((resolve) => { seen = resolve; });
  if (isPage) {
    await page.exposeFunction('__startSeen', () => seen());
    await page.addInitScript(watch, DEMO_COINS.map((c) => ({ name: c.name, price: c.price })));
  }
  else await page.addInitScript(watchBlank);
  const tracePath = path.join(dir, 'trace.json');
  if (trace) {
    await browser.startTracing(page, { path: tracePath, categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.stack', 'v8', 'disabled-by-default-v8.compile', 'loading', 'blink.user_timing'] });
  }
  await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
  if (isPage) await started;
  else await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0);
  // A moment more, so tasks queued by the start are counted.
  await page.waitForTimeout(600);
  const r = await page.evaluate(() => ({
    ...window.__start,
    fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? null,
    longest: Math.max(0, ...(window.__start.longTasks ?? [])),
  }));
  if (trace) {
    await browser.stopTracing();
    r.trace = breakdown(JSON.parse(readFileSync(tracePath, 'utf8')).traceEvents ?? [], r.shown);
  }
  await context.close();
  return r;
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
for (let i = 0; i < RUNS; i++) {
  for (const b of builds) {
    b.blank.loads.push(await load(b.blank.file, false));
    b.pages.push(await load(b.file, false));
  }
}
if (WHERE) for (let i = 0; i < TRACED; i++) for (const b of builds) b.traced.push(await load(b.file, true));
await browser.close();
rmSync(dir, { recursive: true, force: true });

const of = (list, key) => median(list.map((r) => r[key]));
for (const b of builds) {
  // On screen no sooner than the page's first paint: the frame that drew it must reach the screen.
  for (const r of b.pages) r.onScreen = Math.max(r.shown, r.fcp ?? 0);
  const blankFcp = of(b.blank.loads, 'fcp');
  const x = (ms) => `${(ms / blankFcp).toFixed(2)}×`;
  console.log(`page start, ${path.relative(process.cwd(), b.file) || b.file} (${(b.size / 1e6).toFixed(2)} MB, ${b.withWallet ? 'with' : 'without'} the wallet code; medians of ${RUNS}, wide window):`);
  console.log(`  blank page of the same size: first paint ${blankFcp.toFixed(0)} ms (median of ${b.blank.loads.length})`);
  console.log(`  first demo quote shown ${of(b.pages, 'onScreen').toFixed(0)} ms: ${x(of(b.pages, 'onScreen'))} the blank page's first paint` +
    ` (in the page at ${of(b.pages, 'quote').toFixed(0)} ms, its frame done at ${of(b.pages, 'shown').toFixed(0)} ms)`);
  console.log(`  first paint ${of(b.pages, 'fcp').toFixed(0)} ms: ${x(of(b.pages, 'fcp'))}; ready (start-up done) ${of(b.pages, 'ready').toFixed(0)} ms: ${x(of(b.pages, 'ready'))}`);
  // The browser reports only tasks over 50 ms.
  const longest = of(b.pages, 'longest');
  console.log(`  longest start-up task: ${longest > 0 ? `${longest.toFixed(0)} ms` : 'none over 50 ms'}`);
  if (!WHERE) continue;
  const rows = b.traced.map((r) => r.trace).filter(Boolean);
  console.log(`  main thread until the quote's frame was done, traced (medians of ${rows.length}; tracing slows the page):`);
  const names = [...PHASES.map(([n]) => n), 'other'];
  for (const n of names) console.log(`    ${median(rows.map((t) => t.self.get(n) ?? 0)).toFixed(1).padStart(6)} ms  ${n}`);
  const other = new Map();
  for (const t of rows) for (const [k, v] of t.others) other.set(k, (other.get(k) ?? 0) + v / rows.length);
  console.log(`      other: ${[...other].sort((p, q) => q[1] - p[1]).slice(0, 4).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ')}`);
  console.log(`    ${median(rows.map((t) => t.busy)).toFixed(1).padStart(6)} ms  busy in all, of ${median(b.traced.map((r) => r.shown)).toFixed(0)} ms`);
  const paints = rows.map((t) => t.paint).filter(Boolean);
  if (paints.length) {
    const m = (key) => median(paints.map((p) => p[key])).toFixed(0);
    console.log(`  first frame committed at ${m('commit')} ms, first paint on screen at ${m('shown')} ms; between them, off the main thread:` +
      ` raster ${m('rasterMs')} ms of work on ${m('rasterThreads')} threads, display compositor ${m('vizMs')} ms`);
  }
  console.log(`  style and layout forced by script: ${median(rows.map((t) => t.forcedMs)).toFixed(1)} ms`);
  const all = new Map();
  for (const t of rows) for (const [k, v] of t.forced) all.set(k, (all.get(k) ?? 0) + v / rows.length);
  for (const [k, v] of [...all].sort((p, q) => q[1] - p[1]).slice(0, 10)) console.log(`    ${v.toFixed(1).padStart(6)} ms  ${k}`);
}
