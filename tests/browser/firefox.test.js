// The console in Debian's Firefox (ESR), driven by puppeteer-core over
// WebDriver BiDi: the token asked once and sent with the fetch-based event
// stream, an action on the page that a real master reads, a change made
// elsewhere shown, a refusal shown, the traffic decoded, no error on the
// page under its Content-Security-Policy.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const puppeteer = require('puppeteer-core');
const { Simulator, Master, SHOTS } = require('./harness');

const FIREFOX = process.env.VAK_FIREFOX || '/usr/bin/firefox-esr';
const TOKEN = 'firefox-token-51c2e8';

// Waits until `predicate` (run in the page) holds.
function until(page, predicate, ...args) {
  return page.waitForFunction(predicate, { timeout: 15000 }, ...args);
}

test('the console works in Firefox', async (t) => {
  const sim = await Simulator.start({ modules: 2, token: TOKEN });
  const master = new Master(sim.masterPort);
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX,
    headless: true,
  });
  t.after(async () => {
    await browser.close();
    master.close();
    assert.equal(await sim.stop(), 0, 'the simulator shuts down in order');
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));

  await t.test('the page asks for the token once and connects with it', async () => {
    const response = await page.goto(`${sim.base}/`);
    assert.equal(response.status(), 200);
    assert.match(response.headers()['content-security-policy'], /default-src 'self'/);
    await page.waitForSelector('#dialogo-token[open]');
    await page.type('#token', TOKEN);
    await page.keyboard.press('Enter');
    await page.waitForSelector('body[data-connected="1"]');
    await page.waitForSelector('#vak2');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('vak.console.token')), TOKEN);
    assert.equal(await page.title(), 'Simulador de Bombas Quendo');
  });

  await t.test('switching on and lifting on the page: the master reads the lift', async () => {
    await page.select('#vak1-modo', 'software');
    await page.click('#vak1-liga');
    await until(page, () => document.querySelector('#vak1 .state').textContent === 'LIGADA');
    assert.equal((await sim.ok('GET', '/modules/1')).mode, 'software');
    await sim.advance(1000);
    for (let p = 1; p <= 4; p += 1) assert.equal((await master.poll(1)).code, 12, 'every pump idle');

    await page.click('#vak1-bomba1-bico2');
    await until(page, () => document.querySelector('#vak1-bomba1-fase').textContent === 'Levantado');
    await sim.advance(1000);
    const lift = await master.poll(1);
    assert.deepEqual([lift.kind, lift.pump, lift.code], ['status', 1, 3], 'lifted, awaiting authorisation');
  });

  await t.test('a fill runs on the page and a change made elsewhere shows', async () => {
    await master.authorise(1, 1, 2);
    assert.equal((await master.poll(1)).code, 4, 'authorised');
    await sim.advance(3000);
    await until(page, () => document.querySelector('#vak1-bomba1-fase').textContent === 'Abastecendo');
    const pump = await sim.ok('GET', '/modules/1/pumps/1');
    const shown = `${Math.floor(pump.volume_ml / 1000)},${String(pump.volume_ml % 1000).padStart(3, '0')}`;
    await until(page, (text) => document.querySelector('#vak1-bomba1-volume').textContent === text, shown);

    await sim.ok('POST', '/modules/2/switch', { on: true, model: 'wayne', mode: 'card' });
    await until(page, () => document.querySelector('#vak2 .state').textContent === 'LIGADA');
    assert.equal(await page.$eval('#vak2-modelo', (s) => s.value), 'wayne');
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, 'firefox-forecourt.png') });
  });

  await t.test('a refused action shows the API\'s own refusal', async () => {
    await page.click('#vak1-bomba1-bico3');
    await page.waitForSelector('#aviso:not([hidden])');
    const refusal = await sim.call('POST', '/modules/1/pumps/1/nozzles/3/lift');
    assert.equal(refusal.status, 409);
    assert.equal(await page.$eval('#aviso-texto', (e) => e.textContent), refusal.body.error);
  });

  await t.test('the traffic view decodes the frames', async () => {
    await page.click('#aba-trafego');
    await until(page, () => document.querySelectorAll('#tabela-trafego tbody tr').length >= 5);
    const names = await page.$$eval('#tabela-trafego tbody tr td:nth-child(5)', (cells) => cells.map((c) => c.textContent));
    assert.ok(names.some((n) => /autoriza/i.test(n)), `an authorisation among ${names.join(' | ')}`);
  });

  await t.test('nothing went wrong on the page', () => {
    assert.deepEqual(errors, []);
  });
});
