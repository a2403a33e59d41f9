// The console in Chromium against a real windowless simulator and a real
// UDP master: a fill played on the page, authorised by the master and sold,
// a change made elsewhere, a refusal, and the views photographed.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { Simulator, Master, launchBrowser, openPage, screenshot } = require('./harness');

test('the console plays a fill with a real master', async (t) => {
  const sim = await Simulator.start({ modules: 2 });
  const master = new Master(sim.masterPort);
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close();
    master.close();
    assert.equal(await sim.stop(), 0, 'the simulator shuts down in order');
  });
  const page = await openPage(browser);

  await t.test('the page loads, with its guard headers, and shows every module', async () => {
    const response = await page.goto(`${sim.base}/`);
    assert.equal(response.status(), 200);
    const headers = response.headers();
    assert.match(headers['content-security-policy'], /default-src 'self'/);
    assert.match(headers['content-security-policy'], /frame-ancestors 'none'/);
    assert.equal(headers['x-content-type-options'], 'nosniff');
    await page.waitForSelector('body[data-connected="1"]');
    await page.waitForSelector('#vak2');
    assert.equal(await page.locator('#vak1 .state').textContent(), 'DESLIGADA');
    assert.equal(await page.title(), 'Simulador de Bombas Quendo');
  });

  await t.test('switching on and lifting on the page: the master reads the lift', async () => {
    await page.selectOption('#vak1-modo', 'software');
    await page.click('#vak1-liga');
    await page.waitForFunction(() => document.querySelector('#vak1 .state').textContent === 'LIGADA');
    assert.equal((await sim.ok('GET', '/modules/1')).mode, 'software');
    await sim.advance(1000);
    for (let p = 1; p <= 4; p += 1) assert.equal((await master.poll(1)).code, 12, 'every pump idle');

    await page.click('#vak1-bomba1-bico2');
    await page.waitForFunction(() => document.querySelector('#vak1-bomba1-fase').textContent === 'Levantado');
    assert.equal(await page.textContent('#vak1-bomba1-bico2'), 'Desl');
    await sim.advance(1000);
    const lift = await master.poll(1);
    assert.deepEqual([lift.kind, lift.pump, lift.code], ['status', 1, 3], 'lifted, awaiting authorisation');
  });

  let saleVolume = 0;
  await t.test('the fill the master authorises runs on the page and its sale shows in the ledger', async () => {
    await master.authorise(1, 1, 2);
    assert.equal((await master.poll(1)).code, 4, 'authorised');
    await page.waitForFunction(() => document.querySelector('#vak1-bomba1-fase').textContent === 'Autorizada');
    await sim.advance(2000);
    await page.waitForFunction(() => document.querySelector('#vak1-bomba1-fase').textContent === 'Abastecendo');
    const litres = async () => Number((await page.textContent('#vak1-bomba1-volume')).replace(',', '.'));
    // The phase and the first litres may reach the page in two paints.
    await page.waitForFunction(
      () => Number(document.querySelector('#vak1-bomba1-volume').textContent.replace(',', '.')) > 0);
    const first = await litres();
    // A running fill's figures alone repaint at a pump display's pace (5 a
    // second), however often they change.
    const paintsBefore = Number(await page.evaluate(() => document.body.dataset.paints));
    const started = Date.now();
    for (let i = 0; i < 30; i += 1) {
      await sim.advance(100);
      await page.waitForTimeout(40);
    }
    await page.waitForTimeout(250);
    const figurePaints = Number(await page.evaluate(() => document.body.dataset.paints)) - paintsBefore;
    const seconds = (Date.now() - started) / 1000;
    console.log(`# ${figurePaints} repaints of the running figures in ${seconds.toFixed(2)} s`);
    assert.ok(figurePaints >= 1, 'the figures were repainted');
    assert.ok(figurePaints <= Math.ceil(seconds * 5) + 2, `${figurePaints} repaints in ${seconds} s`);
    await sim.advance(2000);
    // The advance is over: the page comes to the pump's figure as the API gives it.
    const pump = await sim.ok('GET', '/modules/1/pumps/1');
    const shown = `${Math.floor(pump.volume_ml / 1000)},${String(pump.volume_ml % 1000).padStart(3, '0')}`;
    await page.waitForFunction((text) => document.querySelector('#vak1-bomba1-volume').textContent === text, shown);
    assert.ok(await litres() > first, 'the volume grew');
    assert.equal((await master.poll(1)).code, 6, 'dispensing');
    await screenshot(page, 'forecourt');

    await page.click('#vak1-bomba1-bico2');
    await page.waitForFunction(() => document.querySelector('#vak1-bomba1-bico2').textContent === 'Liga');
    await sim.advance(1000);
    const sale = await master.poll(1);
    assert.equal(sale.kind, 'sale');
    assert.deepEqual([sale.pump, sale.nozzle], [1, 2]);
    saleVolume = sale.volumeMl;
    assert.equal((await master.poll(1, true)).kind, 'ack');

    await page.click('#aba-vendas');
    const row = page.locator('#tabela-vendas tbody tr', { hasText: 'Lida' });
    await row.first().waitFor();
    const cells = await row.first().locator('td').allTextContents();
    assert.deepEqual(cells.slice(1, 4), ['1', '1', '2']);
    assert.equal(cells[6], `${Math.floor(saleVolume / 1000)},${String(saleVolume % 1000).padStart(3, '0')}`);
    await page.waitForSelector('#veredito .title');
    await page.waitForFunction(() => document.querySelectorAll('#tabela-auditoria tbody tr').length === 2);
    await screenshot(page, 'sales');
  });

  await t.test('the JUnit report downloads from the sales view', async () => {
    await page.click('#aba-vendas');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#baixar-junit')]);
    assert.equal(download.suggestedFilename(), 'veredito-junit.xml');
    const stream = await download.createReadStream();
    let text = '';
    for await (const chunk of stream) text += chunk;
    assert.match(text, /<testsuite/);
  });

  await t.test('the traffic view decodes the frames of the fill', async () => {
    await page.click('#aba-trafego');
    await page.selectOption('#filtro-vak', '1');
    const rows = page.locator('#tabela-trafego tbody tr');
    await page.waitForFunction(() => document.querySelectorAll('#tabela-trafego tbody tr').length >= 10);
    const names = await rows.locator('td:nth-child(5)').allTextContents();
    assert.ok(names.some((n) => /autoriza/i.test(n)), `an authorisation among ${names.join(' | ')}`);
    await page.selectOption('#filtro-sentido', 'tx');
    await page.waitForFunction(() => document.querySelectorAll('#tabela-trafego tbody tr').length > 0);
    const directions = await rows.locator('td:nth-child(4)').allTextContents();
    assert.ok(directions.every((d) => d === 'VAK → Mestre'));
    await page.selectOption('#filtro-sentido', '');
    await page.waitForFunction(() => document.querySelectorAll('#tabela-trafego tbody tr').length >= 10);
    await screenshot(page, 'traffic');
  });

  await t.test('a switch made through the API shows on the page at once', async () => {
    await page.click('#aba-pista');
    await page.evaluate(() => {
      const state = document.querySelector('#vak2 .state');
      window.seenOn = null;
      new MutationObserver(() => {
        if (state.textContent === 'LIGADA' && window.seenOn === null) window.seenOn = Date.now();
      }).observe(state, { childList: true, characterData: true, subtree: true });
    });
    const asked = Date.now();
    await sim.ok('POST', '/modules/2/switch', { on: true, model: 'wayne', mode: 'card' });
    await page.waitForFunction(() => window.seenOn !== null);
    const shown = await page.evaluate(() => window.seenOn);
    // Timed loosely: the machine is shared. The figure goes to the log.
    console.log(`# the switch showed on the page ${shown - asked} ms after the request was sent`);
    assert.ok(shown - asked < 5000);
    assert.equal(await page.inputValue('#vak2-modelo'), 'wayne');
  });

  await t.test('a refused action shows the API\'s own refusal', async () => {
    // With nozzle 1 up, the pump's other nozzles take no press.
    await page.click('#vak2-bomba1-bico1');
    await page.waitForFunction(() => document.querySelector('#vak2-bomba1-fase').textContent === 'Levantado');
    await page.click('#vak2-bomba1-bico2');
    await page.waitForSelector('#aviso:not([hidden])');
    const refusal = await sim.call('POST', '/modules/2/pumps/1/nozzles/2/lift');
    assert.equal(refusal.status, 409);
    assert.equal(await page.textContent('#aviso-texto'), refusal.body.error);
    assert.equal((await sim.ok('GET', '/modules/2/pumps/1')).active_nozzle, 1, 'nothing changed');

    // A tag that is no tag, in card mode, with the window's message.
    await page.fill('#vak2-bomba1-tag-attendant', 'xyz');
    await page.click('#vak2-bomba1-ler-attendant');
    const tagRefusal = await sim.call('POST', '/modules/2/pumps/1/tag', { kind: 'attendant', text: 'xyz' });
    assert.equal(tagRefusal.status, 400);
    await page.waitForFunction((text) => document.querySelector('#aviso-texto').textContent === text,
      tagRefusal.body.error);
  });

  await t.test('the page repaints at most about twenty times a second', async () => {
    const before = Number(await page.evaluate(() => document.body.dataset.paints));
    const started = Date.now();
    // Many changes at once: a tag read and a minute of the clock on a lifted pump.
    await page.fill('#vak2-bomba1-tag-attendant', '0123456789abcdef');
    await page.click('#vak2-bomba1-ler-attendant');
    for (let i = 0; i < 20; i += 1) await sim.advance(3000);
    await page.waitForTimeout(200);
    const paints = Number(await page.evaluate(() => document.body.dataset.paints)) - before;
    const seconds = (Date.now() - started) / 1000;
    console.log(`# ${paints} repaints in ${seconds.toFixed(2)} s`);
    assert.ok(paints <= Math.ceil(seconds * 20) + 2, `${paints} repaints in ${seconds} s`);
    assert.equal(await page.textContent('#vak2-bomba1-frentista'), '0123456789abcdef');
  });

  await t.test('the clock view advances the manual clock and starts and stops the autopilot', async () => {
    await page.click('#aba-cenarios');
    const before = (await sim.ok('GET', '/clock')).now;
    await page.click('button[data-advance="3600000"]');
    await page.waitForFunction((was) => !document.querySelector('#relogio-grande').textContent.startsWith(
      was.replace('T', ' ').slice(0, 13)), before);
    const after = (await sim.ok('GET', '/clock')).now;
    assert.equal(Date.parse(after) - Date.parse(before) >= 3600000, true);

    await page.selectOption('#piloto-perfil', 'quiet');
    await page.fill('#piloto-semente', '9');
    await page.fill('#piloto-modulos', '1');
    await page.click('#piloto-iniciar');
    await page.waitForFunction(() => /Em andamento: perfil quiet, semente 9, VAKs 1/.test(
      document.querySelector('#piloto-estado').textContent));
    const running = await sim.ok('GET', '/autopilot');
    assert.equal(running.running, true);
    assert.equal(running.seed, 9);
    assert.deepEqual(running.modules, [1]);
    await page.click('#piloto-parar');
    await page.waitForFunction(() => document.querySelector('#piloto-estado').textContent === 'Parado');
    assert.equal((await sim.ok('GET', '/autopilot')).running, false);
    // The browser logs every refused request (the 409 and 400 above);
    // nothing else may go wrong on the page.
    assert.deepEqual(page.consoleErrors.filter((e) => !/^Failed to load resource/.test(e)), []);
  });

  await t.test('a module out of view shows what changed meanwhile once it comes into view', async () => {
    await page.click('#aba-pista');
    // One column of modules, and a window that shows only the first.
    await page.setViewportSize({ width: 700, height: 200 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForTimeout(200);
    const paintsBefore = Number(await page.evaluate(() => document.body.dataset.paints));
    await sim.ok('POST', '/modules/2/switch', { on: false });
    await page.waitForFunction((before) => Number(document.body.dataset.paints) > before, paintsBefore);
    await page.locator('#vak2').scrollIntoViewIfNeeded();
    await page.waitForFunction(() => document.querySelector('#vak2 .state').textContent === 'DESLIGADA');
    await page.setViewportSize({ width: 1280, height: 800 });
  });
});
