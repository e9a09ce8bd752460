// Page start in Chromium, opened as a file: first paint, the page ready (its "not running" notice
// gone), the longest task of the start, and the style and layout that script forced while starting
// (from a trace), against a blank page of the same byte size. Medians of 5 loads; asserts nothing.
//   node bench/startup.bench.mjs [--where]   --where also lists the scripts that forced layout
import { chromium } from 'playwright-core';
import { mkdtempSync, readFileSync, writeFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL, fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
// Another build can be measured with ZELK_PAGE=path.
const PAGE = process.env.ZELK_PAGE || path.join(ROOT, 'build/page/zelk-bot.html');
const RUNS = 5;
const WHERE = process.argv.includes('--where');

const dir = mkdtempSync(path.join(tmpdir(), 'zelk-start-'));
const blank = path.join(dir, 'blank.html');
// The same bytes to read and parse, nothing to run: a paragraph and one long comment.
const size = statSync(PAGE).size;
const head = '<!doctype html><html><head><meta charset="utf-8"><title>blank</title></head><body><p>Blank</p><!--';
writeFileSync(blank, head + 'x'.repeat(Math.max(0, size - head.length - 17)) + '--></body></html>');

const browser = await chromium.launch({ executablePath: '/usr/lib/chromium/chromium', args: ['--disable-quic'] });

/** Marks the moments the page reports and keeps its long tasks. */
function watch() {
  window.__start = { longTasks: [], ready: null };
  new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__start.longTasks.push(e.duration); })
    .observe({ type: 'longtask', buffered: true });
  new MutationObserver((_, mo) => {
    if (document.readyState !== 'loading' && !document.getElementById('notRunning') && window.__start.ready === null) {
      window.__start.ready = performance.now();
      mo.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

const STYLE = new Set(['UpdateLayoutTree', 'RecalculateStyles']);
const SCRIPT = new Set(['EvaluateScript', 'FunctionCall', 'v8.compile', 'TimerFire', 'FireAnimationFrame', 'EventDispatch', 'v8.evaluateModule']);

/** Style and layout that ran inside script on the page's main thread, in ms, with where it came from. */
function forcedFrom(events) {
  const main = events.filter((e) => e.ph === 'X' && e.dur !== undefined);
  const scripts = main.filter((e) => SCRIPT.has(e.name));
  let ms = 0;
  let count = 0;
  const where = new Map();
  for (const e of main) {
    if (e.name !== 'Layout' && !STYLE.has(e.name)) continue;
    const inScript = scripts.some((s) => s.pid === e.pid && s.tid === e.tid && s.ts <= e.ts && e.ts + e.dur <= s.ts + s.dur);
    if (!inScript) continue;
    ms += e.dur / 1000;
    count += 1;
    const frame = e.args?.beginData?.stackTrace?.[0];
    if (frame) {
      const key = `${e.name} at ${frame.functionName || '(anonymous)'} :${frame.lineNumber}`;
      where.set(key, (where.get(key) ?? 0) + e.dur / 1000);
    }
  }
  return { ms, count, where };
}

async function load(file, trace) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.addInitScript(watch);
  const tracePath = path.join(dir, 'trace.json');
  if (trace) await browser.startTracing(page, { path: tracePath, categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline.stack'] });
  await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
  if (file === PAGE) await page.waitForFunction(() => window.__start.ready !== null);
  // A moment more, so tasks queued by the start are counted.
  await page.waitForTimeout(600);
  const r = await page.evaluate(() => ({
    fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? null,
    ready: window.__start.ready,
    longest: Math.max(0, ...window.__start.longTasks),
  }));
  if (trace) {
    await browser.stopTracing();
    const events = JSON.parse(readFileSync(tracePath, 'utf8')).traceEvents ?? [];
    r.forced = forcedFrom(events);
  }
  await context.close();
  return r;
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const page = [];
const empty = [];
for (let i = 0; i < RUNS; i++) {
  empty.push(await load(blank, false));
  page.push(await load(PAGE, true));
}
await browser.close();
rmSync(dir, { recursive: true, force: true });

const fcp = median(page.map((r) => r.fcp));
const blankFcp = median(empty.map((r) => r.fcp));
const ready = median(page.map((r) => r.ready));
const longest = median(page.map((r) => r.longest));
const forcedMs = median(page.map((r) => r.forced.ms));
const forcedCount = median(page.map((r) => r.forced.count));
console.log(`page start (${(size / 1e6).toFixed(2)} MB page, medians of ${RUNS}):`);
console.log(`  first paint ${fcp.toFixed(0)} ms, blank page of the same size ${blankFcp.toFixed(0)} ms: ${(fcp / blankFcp).toFixed(2)}×`);
console.log(`  ready (start-up done) ${ready.toFixed(0)} ms: ${(ready / blankFcp).toFixed(2)}× the blank page's first paint`);
console.log(`  longest start-up task ${longest.toFixed(0)} ms; style and layout forced by script ${forcedMs.toFixed(0)} ms in ${forcedCount} passes`);
if (WHERE) {
  const all = new Map();
  for (const r of page) for (const [k, v] of r.forced.where) all.set(k, (all.get(k) ?? 0) + v / RUNS);
  for (const [k, v] of [...all].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`    ${v.toFixed(1)} ms  ${k}`);
}
