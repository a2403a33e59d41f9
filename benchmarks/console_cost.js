// What the web console costs: the windowless simulator's CPU per answered
// poll with 16 busy modules (64 fills running on the real clock) under a
// master polling 640 times a second (fleet_master), without a page and with
// the console open in Chromium, in alternating rounds; and the page's own
// main-thread busy share (Chrome DevTools Protocol, Performance.getMetrics
// TaskDuration over the wall time of the round).
//
//   node benchmarks/console_cost.js [BUILD_DIR] [SECONDS_PER_ROUND] [ROUNDS] [VIEW] [--pin]
//
// VIEW is the console's view left open: pista (the forecourt, default) or
// trafego. Prints each round, then the median CPU per poll of each kind, the
// median of each round's ratio to the round without the page just before it
// (goal: at most 1.2) and the page's busy share (goal: under 25 %). Needs the build with
// benchmarks (fleet_master), the companion library, Debian's chromium and
// tests/browser/node_modules (scripts/install-deps.sh).
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const { chromium } = require(path.join(root, 'tests/browser/node_modules/playwright-core'));

const pin = process.argv.includes('--pin');
const args = process.argv.slice(2).filter((a) => a !== '--pin');
const build = path.resolve(args[0] || path.join(root, 'build'));
const seconds = Number(args[1] || 10);
const rounds = Number(args[2] || 3);
const view = args[3] || 'pista';

// --pin: the simulator and the master on the first CPU, this script and
// the browser it starts on the others, so that the rounds compare what the
// simulator does for the page rather than how the browser crowds it.
function pinned(program, programArgs) {
  return pin ? ['taskset', ['-c', '0', program, ...programArgs]] : [program, programArgs];
}
if (pin) {
  const cpus = os.availableParallelism();
  if (cpus < 2) throw new Error('--pin needs two CPUs');
  execFileSync('taskset', ['-a', '-p', '-c', `1-${cpus - 1}`, String(process.pid)], { stdio: 'ignore' });
}
const RATE = 40;
const MODULES = 16;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticks;  // utime + stime
}

// The CPU of the browser's processes (Chromium's own, its renderer, GPU
// and network processes), those alive now: every process under this script
// whose name says chrom.
function browserCpuSeconds() {
  const procs = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.split(') ')[1].split(' ');
      procs.set(Number(name), { parent: Number(fields[1]), browser: /chrom/i.test(stat.slice(0, stat.indexOf(') '))) });
    } catch (e) { /* gone meanwhile */ }
  }
  const underUs = (pid) => {
    for (let p = procs.get(pid)?.parent; p > 1; p = procs.get(p)?.parent) if (p === process.pid) return true;
    return false;
  };
  let total = 0;
  for (const [pid, proc] of procs) {
    try { if (proc.browser && underUs(pid)) total += cpuSeconds(pid); } catch (e) { /* gone */ }
  }
  return total;
}

async function startSimulator(work) {
  const ready = path.join(work, 'ready.json');
  const child = spawn(...pinned(path.join(build, 'SimuladorBombasQuendo-headless'),
    ['--headless', '--modules', String(MODULES), '--port', '0', '--control', '0', '--workdir', work,
      '--log-dir', work, '--ready-file', ready]), { stdio: ['ignore', 'ignore', 'inherit'] });
  while (!fs.existsSync(ready)) {
    if (child.exitCode !== null) throw new Error('the simulator did not start');
    await sleep(20);
  }
  return { child, endpoints: JSON.parse(fs.readFileSync(ready, 'utf8')) };
}

async function call(api, method, route, body) {
  const response = await fetch(api + route, { method, headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body) });
  if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${await response.text()}`);
  return response.json();
}

function poll(port) {
  return new Promise((resolve, reject) => {
    const master = spawn(...pinned(path.join(build, 'fleet_master'), ['--rate', String(RATE), '--modules',
      String(MODULES), '--seconds', String(seconds), '--json', String(port)]), { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    master.stdout.on('data', (d) => { out += d; });
    master.on('exit', () => {
      try { resolve(JSON.parse(out).total); } catch (e) { reject(new Error(`fleet_master: ${out}`)); }
    });
  });
}

async function round(sim, page, cdp) {
  const pid = sim.child.pid;
  const browser0 = page ? browserCpuSeconds() : 0;
  const cpu0 = cpuSeconds(pid);
  const wall0 = process.hrtime.bigint();
  const metrics0 = cdp ? await cdp.send('Performance.getMetrics') : null;
  const paints = () => page.evaluate(() => Number(document.body.dataset.paints));
  const paints0 = page ? await paints() : 0;
  const total = await poll(sim.endpoints.master_port);
  const wall = Number(process.hrtime.bigint() - wall0) / 1e9;
  const cpu = cpuSeconds(pid) - cpu0;
  const result = { answered: total.answered, lost: total.lost, cpuUsPerPoll: (cpu * 1e6) / total.answered,
    share: cpu / wall };
  if (cdp) {
    const metrics1 = await cdp.send('Performance.getMetrics');
    const metric = (m, name) => m.metrics.find((x) => x.name === name).value;
    const share = (name) => (metric(metrics1, name) - metric(metrics0, name)) / wall;
    result.pageBusy = share('TaskDuration');
    result.pageScript = share('ScriptDuration');
    result.pageLayout = share('LayoutDuration');
    result.pageStyle = share('RecalcStyleDuration');
    result.paintsPerSecond = (await paints() - paints0) / wall;
    result.browserShare = (browserCpuSeconds() - browser0) / wall;
  }
  return result;
}

(async () => {
  for (const f of ['SimuladorBombasQuendo-headless', 'fleet_master']) {
    if (!fs.existsSync(path.join(build, f))) throw new Error(`no ${build}/${f} (build with benchmarks on)`);
  }
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'console-cost-'));
  const sim = await startSimulator(work);
  const api = sim.endpoints.control_url;
  // Every module on in automatic mode and a nozzle up at every pump: 64
  // fills run on the real clock, each pump telling its figures ten times a
  // second, while the master polls.
  for (let m = 1; m <= MODULES; m += 1) {
    await call(api, 'POST', `/modules/${m}/switch`, { on: true, mode: 'automatic' });
  }
  await sleep(1500);
  for (let m = 1; m <= MODULES; m += 1) {
    for (let p = 1; p <= 4; p += 1) await call(api, 'POST', `/modules/${m}/pumps/${p}/nozzles/1/lift`);
  }
  await sleep(1500);

  const browser = await chromium.launch({ executablePath: process.env.VAK_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'] });
  const without = [];
  const withPage = [];
  const streamed = [];
  try {
    console.log(`${MODULES} modules, 64 fills running, ${RATE * MODULES} polls/s, ${seconds} s rounds, view ${view}`
      + `${pin ? ', the simulator and the master pinned to CPU 0, the browser to the others' : ''}`);
    for (let r = 0; r < rounds; r += 1) {
      const alone = await round(sim, null, null);
      without.push(alone);
      console.log(`round ${r + 1} without the page: ${alone.cpuUsPerPoll.toFixed(2)} us/poll, `
        + `${(alone.share * 100).toFixed(1)} % of a core, ${alone.answered} answered, ${alone.lost} lost`);

      // The page's event stream alone, read by this script and dropped:
      // what the simulator spends on the page, apart from a browser
      // competing with it for the machine's two cores.
      const reader = new AbortController();
      const stream = await fetch(`${api}/events?types=pump,module,panel,sale,message&batch_ms=40`,
        { signal: reader.signal });
      const drained = (async () => { try { for await (const chunk of stream.body) void chunk; } catch (e) { /* stopped */ } })();
      const streamOnly = await round(sim, null, null);
      reader.abort();
      await drained;
      streamed.push(streamOnly);
      console.log(`round ${r + 1} its stream alone: ${streamOnly.cpuUsPerPoll.toFixed(2)} us/poll, `
        + `${(streamOnly.share * 100).toFixed(1)} % of a core`);

      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      await page.goto(api.replace(/\/api\/v1$/, '/'));
      await page.waitForSelector('body[data-connected="1"]');
      if (view !== 'pista') await page.click(`#aba-${view}`);
      await sleep(1000);
      const cdp = await context.newCDPSession(page);
      await cdp.send('Performance.enable');
      const open = await round(sim, page, cdp);
      withPage.push(open);
      console.log(`round ${r + 1} with the page:    ${open.cpuUsPerPoll.toFixed(2)} us/poll, `
        + `${(open.share * 100).toFixed(1)} % of a core, ${open.answered} answered, ${open.lost} lost; `
        + `page main thread busy ${(open.pageBusy * 100).toFixed(1)} % (script ${(open.pageScript * 100).toFixed(1)}, `
        + `layout ${(open.pageLayout * 100).toFixed(1)}, style ${(open.pageStyle * 100).toFixed(1)}; ${open.paintsPerSecond.toFixed(1)} paints/s); `
        + `the whole browser ${(open.browserShare * 100).toFixed(1)} % of a core`);
      await context.close();
    }
  } finally {
    await browser.close();
    await fetch(`${api}/shutdown`, { method: 'POST' }).catch(() => {});
    await new Promise((resolve) => sim.child.on('exit', resolve));
    fs.rmSync(work, { recursive: true, force: true });
  }
  // The machine is shared: a round's CPU per poll moves by a third from one
  // round to the next. Each kind is set against the round without the page
  // measured just before it, and the median of those ratios is the figure.
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted.length % 2 ? sorted[(sorted.length - 1) / 2]
      : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  };
  const ratios = (list) => list.map((x, i) => x.cpuUsPerPoll / without[i].cpuUsPerPoll);
  const us = (list) => median(list.map((x) => x.cpuUsPerPoll)).toFixed(2);
  console.log(`CPU per poll, median of ${rounds} rounds: without the page ${us(without)} us, `
    + `with its stream alone (no browser) ${us(streamed)} us, with the page ${us(withPage)} us`);
  console.log(`ratio to the round without the page, median: stream alone ${median(ratios(streamed)).toFixed(3)}, `
    + `with the page ${median(ratios(withPage)).toFixed(3)} (goal <= 1.2)`);
  console.log(`page main thread busy: median ${(median(withPage.map((x) => x.pageBusy)) * 100).toFixed(1)} %, `
    + `worst ${(Math.max(...withPage.map((x) => x.pageBusy)) * 100).toFixed(1)} % (goal < 25 %)`);
})().catch((e) => { console.error(e); process.exit(1); });
