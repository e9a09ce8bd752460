// Runs every test suite, streams its output, and ends with one line: "N passed, N failed".
import { spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';

const suites = [
  { name: 'host (CTest)', cmd: 'ctest', args: ['--test-dir', 'build/host', '--output-on-failure', '-j4'], parse: ctest },
  { name: 'page units', cmd: process.execPath, args: ['--test', '--test-reporter=tap', ...files('test/unit')], parse: tap },
  { name: 'page type check', cmd: process.execPath, args: ['node_modules/typescript/bin/tsc', '-p', 'tsconfig.json'], parse: whole },
  { name: 'end-to-end', cmd: process.execPath, args: ['--test', '--test-reporter=tap', '--test-concurrency=1', ...files('test/e2e')], parse: tap },
];

function files(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true })
    .filter((f) => /\.test\.(m?js)$/.test(String(f)))
    .map((f) => `${dir}/${f}`)
    .sort();
}

function ctest(out, code) {
  const m = out.match(/(\d+)% tests passed, (\d+) tests? failed out of (\d+)/);
  if (!m) return { passed: 0, failed: 1 };
  return { passed: Number(m[3]) - Number(m[2]), failed: Number(m[2]) || (code ? 1 : 0) };
}

function tap(out, code) {
  const pass = out.match(/^# pass (\d+)$/m);
  const fail = out.match(/^# fail (\d+)$/m);
  if (!pass || !fail) return { passed: 0, failed: 1 };
  const failed = Number(fail[1]);
  return { passed: Number(pass[1]), failed: failed || (code ? 1 : 0) };
}

function whole(_out, code) {
  return code === 0 ? { passed: 1, failed: 0 } : { passed: 0, failed: 1 };
}

function run(suite) {
  return new Promise((resolve) => {
    console.log(`\n=== ${suite.name} ===`);
    if (suite.parse === tap && !suite.args.some((a) => /\.m?js$/.test(a))) {
      console.log('(no test files)');
      resolve({ passed: 0, failed: 0 });
      return;
    }
    const child = spawn(suite.cmd, suite.args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const take = (stream, sink) => stream.on('data', (d) => { out += d; sink.write(d); });
    take(child.stdout, process.stdout);
    take(child.stderr, process.stderr);
    child.on('error', (e) => { out += String(e); });
    child.on('close', (code) => resolve(suite.parse(out, code ?? 1)));
  });
}

let passed = 0;
let failed = 0;
const lines = [];
for (const suite of suites) {
  const r = await run(suite);
  passed += r.passed;
  failed += r.failed;
  lines.push(`${suite.name}: ${r.passed} passed, ${r.failed} failed`);
}
console.log('\n' + lines.join('\n'));
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
