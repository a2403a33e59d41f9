// What the console's browser tests share: a real windowless simulator on
// free ports with the manual clock, a small UDP master, and Debian's
// Chromium driven by playwright-core (no browser of its own).
'use strict';

const { spawn } = require('node:child_process');
const dgram = require('node:dgram');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const PROGRAM = process.env.VAK_PROGRAM;
const CHROMIUM = process.env.VAK_CHROMIUM || '/usr/bin/chromium';
const SHOTS = process.env.VAK_SCREENSHOT_DIR || path.join(os.tmpdir(), 'vak-console-shots');
const CLOCK_START = '2026-12-15T10:00:00';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- The simulator

class Simulator {
  static async start({ modules = 2, token = null } = {}) {
    if (!PROGRAM) throw new Error('VAK_PROGRAM names the windowless program to test');
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vak-console-'));
    const args = ['--headless', '--modules', String(modules), '--port', '0', '--control', '0',
      '--manual-clock', '--clock-start', CLOCK_START, '--workdir', work, '--log-dir', work,
      '--ready-file', path.join(work, 'ready.json')];
    if (token !== null) {
      const file = path.join(work, 'token');
      fs.writeFileSync(file, `${token}\n`, { mode: 0o600 });
      args.push('--control-token-file', file);
    }
    const out = fs.openSync(path.join(work, 'stdout.txt'), 'w');
    const err = fs.openSync(path.join(work, 'stderr.txt'), 'w');
    const child = spawn(PROGRAM, args, { stdio: ['ignore', out, err], cwd: work });
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    const ready = path.join(work, 'ready.json');
    const deadline = Date.now() + 10000;
    while (!fs.existsSync(ready)) {
      if (child.exitCode !== null || Date.now() > deadline) {
        child.kill('SIGKILL');
        throw new Error(`the simulator did not start: ${fs.readFileSync(path.join(work, 'stderr.txt'), 'utf8')}`);
      }
      await sleep(20);
    }
    const endpoints = JSON.parse(fs.readFileSync(ready, 'utf8'));
    return new Simulator(child, exited, work, endpoints, token);
  }

  constructor(child, exited, work, endpoints, token) {
    this.child = child;
    this.exited = exited;
    this.work = work;
    this.masterPort = endpoints.master_port;
    this.api = endpoints.control_url;                  // http://127.0.0.1:P/api/v1
    this.base = this.api.replace(/\/api\/v1$/, '');    // the console's page
    this.port = Number(new URL(this.base).port);
    this.token = token;
  }

  // A request of the control API; the answer's status and JSON body.
  async call(method, route, body, extraHeaders = {}) {
    const headers = Object.assign({}, extraHeaders);
    if (this.token !== null && !('Authorization' in headers)) headers.Authorization = `Bearer ${this.token}`;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const response = await fetch(this.api + route, { method, headers,
      body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await response.text();
    let json = null;
    try { json = text ? JSON.parse(text) : null; } catch (e) { json = text; }
    return { status: response.status, body: json, headers: response.headers };
  }

  async ok(method, route, body) {
    const answer = await this.call(method, route, body);
    if (answer.status !== 200) {
      throw new Error(`${method} ${route}: ${answer.status} ${JSON.stringify(answer.body)}`);
    }
    return answer.body;
  }

  advance(ms) { return this.ok('POST', '/clock/advance', { ms }); }

  // The orderly shutdown, and its exit code.
  async stop() {
    if (this.child.exitCode === null) {
      await this.call('POST', '/shutdown').catch(() => {});
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
      const code = await this.exited;
      clearTimeout(timer);
      if (code === 0) fs.rmSync(this.work, { recursive: true, force: true });
      return code;
    }
    return this.child.exitCode;
  }
}

// ---- A master over UDP, just enough for a fill

const STX = 0x02;
const END_OF_DATA = 0xf0;
const ACK = 0x06;

function requestFrame(module, command, data = []) {
  const body = [STX, 0x30 + module, 0x30, command.charCodeAt(0), command.charCodeAt(1), ...data, END_OF_DATA];
  const lrc = body.reduce((x, b) => x ^ b, 0);
  return Buffer.from([...body, ...Buffer.from(lrc.toString(16).toUpperCase().padStart(2, '0'))]);
}

function number(bytes, at, width) {
  return Number(bytes.subarray(at, at + width).toString('latin1'));
}

// A module's reply: its type and, for a status or a sale, what it says.
function readReply(bytes) {
  const type = bytes.subarray(3, 5).toString('latin1');
  if (type === '02' && bytes[8] === 0xf8) {
    return { kind: 'status', pump: bytes[6] - 0x30, nozzle: bytes[7] - 0x30, code: number(bytes, 9, 2) };
  }
  if (type === '09' && bytes[5] === 0xfe) {
    const volume = number(bytes, 13, 6) * (bytes[19] === 0x32 ? 10 : 1);
    return { kind: 'sale', pump: bytes[10] - 0x30, nozzle: bytes[11] - 0x30, volumeMl: volume };
  }
  if (type === '12') return { kind: 'ack' };
  if (type === '01') return { kind: 'none' };
  return { kind: 'other', type };
}

class Master {
  constructor(port) {
    this.port = port;
    this.socket = dgram.createSocket('udp4');
    this.queue = [];
    this.waiting = null;
    this.socket.on('message', (message) => {
      if (this.waiting) {
        const resolve = this.waiting;
        this.waiting = null;
        resolve(message);
      } else this.queue.push(message);
    });
  }

  send(frame) {
    return new Promise((resolve, reject) => this.socket.send(frame, this.port, '127.0.0.1',
      (e) => (e ? reject(e) : resolve())));
  }

  async exchange(frame, timeoutMs = 2000) {
    this.queue.length = 0;
    await this.send(frame);
    const message = this.queue.shift() || await new Promise((resolve, reject) => {
      const timer = setTimeout(() => { this.waiting = null; reject(new Error('no reply')); }, timeoutMs);
      this.waiting = (m) => { clearTimeout(timer); resolve(m); };
    });
    return readReply(message);
  }

  poll(module, ack = false) { return this.exchange(requestFrame(module, '01', ack ? [ACK] : [])); }

  // "10": authorises the nozzle's fill; no reply comes.
  authorise(module, pump, nozzle) {
    return this.send(requestFrame(module, '10', [0xf7, 0x30 + pump, 0x30 + nozzle]));
  }

  close() { this.socket.close(); }
}

// ---- The browser

async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    // Nothing but this machine is reached, whatever a page asks for.
    args: ['--no-sandbox', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
}

// A page at 1280x800 whose console errors are kept for the test to check.
async function openPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  const page = await context.newPage();
  page.consoleErrors = [];
  page.on('console', (m) => { if (m.type() === 'error') page.consoleErrors.push(m.text()); });
  page.on('pageerror', (e) => page.consoleErrors.push(String(e)));
  return page;
}

async function screenshot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

module.exports = { Simulator, Master, launchBrowser, openPage, screenshot, sleep, SHOTS };
