// Who may drive the simulator through a browser: with a token file the page
// asks for the token and keeps it for the tab only, a wrong one is refused;
// a page of another origin reaches nothing, token or not.
'use strict';

const http = require('node:http');
const test = require('node:test');
const assert = require('node:assert/strict');
const { Simulator, launchBrowser, openPage, screenshot } = require('./harness');

const TOKEN = 'console-token-7f3a9c';

test('with a token file the page asks for the token and sends it with every request', async (t) => {
  const sim = await Simulator.start({ modules: 2, token: TOKEN });
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close();
    assert.equal(await sim.stop(), 0);
  });

  await t.test('the page and its files load without the token; the API does not', async () => {
    for (const file of ['/', '/console/console.js', '/console/console.css', '/console/icon.svg']) {
      const response = await fetch(sim.base + file);
      assert.equal(response.status, 200, file);
      assert.match(response.headers.get('content-security-policy'), /default-src 'self'/, file);
      assert.equal(response.headers.get('x-content-type-options'), 'nosniff', file);
    }
    const refused = await fetch(`${sim.api}/station`);
    assert.equal(refused.status, 401);
    assert.match(refused.headers.get('content-security-policy'), /frame-ancestors 'none'/);
    assert.equal((await fetch(`${sim.base}/metrics`)).status, 401, 'the metrics are no console file');
  });

  const page = await openPage(browser);
  const apiRequests = [];
  page.on('request', (request) => {
    if (request.url().includes('/api/v1/')) {
      apiRequests.push({ url: request.url(), authorization: request.headers().authorization });
    }
  });

  await t.test('a wrong token is refused and the page asks again', async () => {
    await page.goto(`${sim.base}/`);
    await page.waitForSelector('#dialogo-token[open]');
    await page.fill('#token', 'not-the-token');
    await page.press('#token', 'Enter');
    await page.waitForSelector('#token-erro:not([hidden])');
    assert.equal(await page.textContent('#token-erro'), 'Token recusado pelo simulador.');
    assert.ok(await page.isVisible('#dialogo-token[open]'));
    assert.equal(await page.locator('#vak1').count(), 0, 'nothing of the station shown');
    await screenshot(page, 'token');
  });

  await t.test('the right token opens the console, for this tab only', async () => {
    await page.fill('#token', TOKEN);
    await page.click('#token-entrar');
    await page.waitForSelector('body[data-connected="1"]');
    await page.waitForSelector('#vak2');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('vak.console.token')), TOKEN);
    assert.equal(await page.evaluate(() => localStorage.length), 0);
    const cookies = await page.context().cookies();
    assert.deepEqual(cookies, []);

    await page.click('#vak1-liga');
    await page.waitForFunction(() => document.querySelector('#vak1 .state').textContent === 'LIGADA');
    assert.equal((await sim.ok('GET', '/modules/1')).switched_on, true);
    // The event stream is read with the token too: a change made elsewhere shows.
    await sim.ok('POST', '/modules/2/switch', { on: true });
    await page.waitForFunction(() => document.querySelector('#vak2 .state').textContent === 'LIGADA');

    const sent = apiRequests.filter((r) => r.authorization === `Bearer ${TOKEN}`);
    assert.ok(sent.some((r) => r.url.includes('/api/v1/events')), 'the stream carries the token');
    for (const r of apiRequests) assert.ok(!r.url.includes(TOKEN), `no token in ${r.url}`);
    assert.ok(!page.url().includes(TOKEN));

    // Another tab has no token of this one.
    const other = await (await browser.newContext()).newPage();
    await other.goto(`${sim.base}/`);
    await other.waitForSelector('#dialogo-token[open]');
    await other.context().close();
  });
});

test('a page of another origin cannot call the API', async (t) => {
  const sim = await Simulator.start({ modules: 1 });
  // A page served on another port of this machine, as any site could be.
  const stranger = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<!DOCTYPE html><title>elsewhere</title>');
  });
  await new Promise((resolve) => stranger.listen(0, '127.0.0.1', resolve));
  const strangerUrl = `http://127.0.0.1:${stranger.address().port}`;
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close();
    stranger.close();
    assert.equal(await sim.stop(), 0);
  });

  const refusals = async () => {
    const text = await (await fetch(`${sim.base}/metrics`)).text();
    const line = text.split('\n').find((l) => l.startsWith('vak_api_requests_total{code="403"}'));
    return line ? Number(line.split(' ')[1]) : 0;
  };
  const before = await refusals();

  const page = await openPage(browser);
  await page.goto(`${strangerUrl}/`);
  const outcome = await page.evaluate(async (api) => {
    const tried = {};
    // A request no preflight guards: it reaches the server with its Origin.
    try {
      await fetch(`${api}/modules/1/switch`, { method: 'POST', mode: 'no-cors', body: '{"on": true}',
        headers: { 'Content-Type': 'text/plain' } });
      tried.post = 'sent';
    } catch (e) { tried.post = 'failed'; }
    try {
      const response = await fetch(`${api}/station`);
      tried.read = await response.text();
    } catch (e) { tried.read = 'failed'; }
    return tried;
  }, sim.api);

  assert.equal(outcome.read, 'failed', 'the station cannot be read from there');
  assert.equal((await sim.ok('GET', '/modules/1')).switched_on, false, 'nor switched on');
  assert.ok(await refusals() >= before + 2, 'both requests reached the server and were refused');

  // What the server answers that origin, and its own.
  const foreign = await sim.call('GET', '/station', undefined, { Origin: strangerUrl });
  assert.equal(foreign.status, 403);
  const own = await sim.call('GET', '/station', undefined, { Origin: sim.base });
  assert.equal(own.status, 200);
  const framed = await fetch(`${sim.base}/`);
  assert.match(framed.headers.get('content-security-policy'), /frame-ancestors 'none'/);
});
