// The operator console: the forecourt, the traffic, the sales and the
// referee, the clock and the scenarios of a running simulator, all through
// its control API on the same port. Plain script, no library: the page must
// work offline and under a Content-Security-Policy that allows only its own
// files.
'use strict';

(() => {
  const API = '/api/v1';
  const TOKEN_KEY = 'vak.console.token';  // sessionStorage: this tab only
  const REPAINT_MS = 50;                   // at most ~20 repaints a second
  const FIGURES_MS = 200;                  // a fill's running figures alone: 5 a second, as a pump's display
  const STREAM_BATCH_MS = 40;              // the stream's events come at most this often
  const TRAFFIC_POLL_MS = 250;
  const TRAFFIC_ROWS = 500;                // rows kept in the table
  const STATUS_POLL_MS = 1000;

  const PHASES = {
    idle: 'Livre',
    lifted: 'Levantado',
    authorised: 'Autorizada',
    dispensing: 'Abastecendo',
    finished: 'Encerrada',
    blocked: 'Bloqueada',
  };
  const MODELS = [['gilbarco', 'Gilbarco'], ['wayne', 'Wayne'], ['mecanica', 'Mecânica']];
  const MODES = [['automatic', 'Autorização Automatica.'], ['software', 'Autorização Pelo Software.'],
    ['card', 'Autorização Por Cartão.']];
  const MODE_LETTER = { automatic: 'A', software: 'S', card: 'C' };
  const SALE_STATES = {
    open: 'Aberta', read: 'Lida', no_fuel: 'Sem combustível', interrupted: 'Interrompida',
    overwritten: 'Sobrescrita',
  };
  const AUTHORISED_BY = {
    master: 'Mestre', preset: 'Predeterminação', automatic: 'Automática', tag: 'Cartão', offline: 'Off-line',
  };
  // The verdict's checks in the console's words.
  const CHECK_NAMES = [
    [/^every sale read$/, () => 'Toda venda lida'],
    [/^no sale read twice unnoticed$/, () => 'Nenhuma venda lida duas vezes sem aviso'],
    [/^reconciliation clean$/, () => 'Conciliação sem diferenças'],
    [/^poll gap at most (\d+) ms$/, (n) => `Intervalo entre consultas de no máximo ${n} ms`],
    [/^authorisation at most (\d+) ms after the lift$/, (n) => `Autorização em até ${n} ms após levantar o bico`],
    [/^sale read at most (\d+) ms after it was ready$/, (n) => `Venda lida em até ${n} ms após ficar pronta`],
    [/^recovery at most (\d+) ms after injected faults$/, (n) => `Recuperação em até ${n} ms após falhas injetadas`],
  ];
  function checkName(name) {
    for (const [pattern, words] of CHECK_NAMES) {
      const found = pattern.exec(name);
      if (found) return words(found[1]);
    }
    return name;
  }

  const $ = (id) => document.getElementById(id);

  // ---- Small helpers

  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    if (props) {
      for (const [key, value] of Object.entries(props)) {
        if (key === 'class') node.className = value;
        else if (key === 'text') node.textContent = value;
        else if (key.startsWith('data-') || key.startsWith('aria-') || key === 'role' || key === 'for') {
          node.setAttribute(key, value);
        } else node[key] = value;
      }
    }
    for (const child of children) if (child) node.append(child);
    return node;
  }

  // Each only when it changes: an unchanged value costs the page nothing.
  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }
  function setAttr(node, name, value) {
    if (node.getAttribute(name) !== value) node.setAttribute(name, value);
  }
  function setClass(node, name) {
    if (node.className !== name) node.className = name;
  }

  function litres(ml) {
    if (ml === null || ml === undefined) return '—';
    const whole = Math.floor(ml / 1000);
    const rest = String(ml % 1000).padStart(3, '0');
    return `${whole},${rest}`;
  }

  // "12.345678" (exact) as the display shows it: two decimals, rounded.
  function money(amount) {
    if (amount === null || amount === undefined) return '—';
    const value = Number(amount);
    if (!Number.isFinite(value)) return amount;
    return value.toFixed(2).replace('.', ',');
  }

  function price(thousandths) {
    if (thousandths === null || thousandths === undefined) return '—';
    return `${Math.floor(thousandths / 1000)},${String(thousandths % 1000).padStart(3, '0')}`;
  }

  function timeOnly(stamp) {
    if (!stamp) return '—';
    const at = stamp.indexOf('T');
    return at >= 0 ? stamp.slice(at + 1) : stamp;
  }

  // ---- Messages

  let noticeTimer = null;
  function notice(text, kind) {
    const box = $('aviso');
    box.classList.toggle('info', kind === 'info');
    setText($('aviso-texto'), text);
    box.hidden = false;
    clearTimeout(noticeTimer);
    if (kind === 'info') noticeTimer = setTimeout(() => { box.hidden = true; }, 4000);
  }

  // ---- The API, with the token

  class ApiFailure extends Error {
    constructor(status, message, body) {
      super(message);
      this.status = status;
      this.body = body;
    }
  }

  function headers(extra) {
    const out = Object.assign({}, extra);
    const token = sessionStorage.getItem(TOKEN_KEY);
    if (token) out.Authorization = `Bearer ${token}`;
    return out;
  }

  let tokenWaiters = null;
  // Asks for the token once for every request that met a 401 meanwhile.
  function askToken(refused) {
    if (!tokenWaiters) {
      tokenWaiters = [];
      const dialog = $('dialogo-token');
      const error = $('token-erro');
      error.hidden = !refused;
      setText(error, refused ? 'Token recusado pelo simulador.' : '');
      $('token').value = '';
      if (!dialog.open) dialog.showModal();
      $('token').focus();
    } else if (refused) {
      $('token-erro').hidden = false;
      setText($('token-erro'), 'Token recusado pelo simulador.');
    }
    return new Promise((resolve) => tokenWaiters.push(resolve));
  }

  function tokenGiven(token) {
    sessionStorage.setItem(TOKEN_KEY, token);
    $('dialogo-token').close();
    const waiters = tokenWaiters || [];
    tokenWaiters = null;
    for (const resolve of waiters) resolve();
  }

  async function call(method, path, body, options) {
    const raw = options && options.raw;
    for (;;) {
      const init = { method, headers: headers(body !== undefined ? { 'Content-Type': 'application/json' } : {}),
        cache: 'no-store', credentials: 'omit' };
      if (body !== undefined) init.body = JSON.stringify(body);
      let response;
      try {
        response = await fetch(API + path, init);
      } catch (e) {
        throw new ApiFailure(0, 'O simulador não responde.', null);
      }
      if (response.status === 401) {
        await askToken(Boolean(sessionStorage.getItem(TOKEN_KEY)));
        continue;
      }
      if (raw && response.ok) return response;
      const text = await response.text();
      let parsed = null;
      try { parsed = text ? JSON.parse(text) : null; } catch (e) { parsed = null; }
      if (!response.ok) {
        const message = parsed && typeof parsed.error === 'string' ? parsed.error : `HTTP ${response.status}`;
        throw new ApiFailure(response.status, message, parsed);
      }
      return parsed;
    }
  }

  // An operator action: the API's own refusal shown as it gave it.
  async function act(method, path, body) {
    try {
      return await call(method, path, body);
    } catch (e) {
      notice(e.message);
      return null;
    }
  }

  // ---- The forecourt

  const station = { count: 0, modules: [] };  // modules[i]: the API's module with its pumps
  const views = [];                            // per module: its elements
  const dirtyModules = new Set();
  const dirtyPumps = new Set();                // "m:p": a change of state
  const runningPumps = new Set();              // "m:p": only the figures of a fill moved
  let paintTimer = null;
  let paintDue = Infinity;
  let lastPaint = 0;
  let paints = 0;

  // A change of state shows at the next repaint; a fill's figures alone
  // wait for the slower pace, so 64 running fills do not keep the page
  // repainting 20 times a second.
  function schedulePaint(figuresOnly) {
    const due = lastPaint + (figuresOnly ? FIGURES_MS : REPAINT_MS);
    if (paintTimer !== null) {
      if (due >= paintDue) return;
      clearTimeout(paintTimer);
    }
    paintDue = due;
    paintTimer = setTimeout(paint, Math.max(0, due - performance.now()));
  }

  // The modules in or near the window: only those are repainted; one out
  // of view keeps its changes until it comes into view (scrolled to, or
  // its tab shown). Until the first report, every module counts as in view.
  const inView = new Set();
  const staleModules = new Set();
  let viewKnown = false;
  const viewWatch = new IntersectionObserver((entries) => {
    viewKnown = true;
    for (const entry of entries) {
      const m = Number(entry.target.dataset.module);
      if (!entry.isIntersecting) {
        inView.delete(m);
      } else {
        inView.add(m);
        if (staleModules.delete(m)) {
          dirtyModules.add(m);
          schedulePaint(false);
        }
      }
    }
  }, { rootMargin: '100px 0px' });
  const shown = (m) => !viewKnown || inView.has(m);

  function paint() {
    paintTimer = null;
    paintDue = Infinity;
    lastPaint = performance.now();
    paints += 1;
    for (const m of dirtyModules) {
      if (shown(m)) paintModule(m);
      else staleModules.add(m);
    }
    for (const key of [...dirtyPumps, ...runningPumps]) {
      const [m, p] = key.split(':').map(Number);
      if (dirtyModules.has(m)) continue;
      if (shown(m)) paintPump(m, p);
      else staleModules.add(m);
    }
    dirtyModules.clear();
    dirtyPumps.clear();
    runningPumps.clear();
    document.body.dataset.paints = String(paints);
  }

  function buildModule(m) {
    const n = m + 1;
    const view = { pumps: [] };
    const title = el('h2', { text: `VAK ${n}` });
    view.state = el('span', { class: 'state', text: 'DESLIGADA' });
    view.model = el('select', { id: `vak${n}-modelo`, 'aria-label': `Modelo do VAK ${n}` });
    for (const [value, label] of MODELS) view.model.append(el('option', { value, text: label }));
    view.mode = el('select', { id: `vak${n}-modo`, 'aria-label': `Modo de operação do VAK ${n}` });
    for (const [value, label] of MODES) view.mode.append(el('option', { value, text: label }));
    view.pumpCount = el('span', { class: 'badge muted' });
    view.onOff = el('button', { type: 'button', id: `vak${n}-liga`, text: 'Liga' });
    view.onOff.addEventListener('click', () => {
      const module = station.modules[m];
      if (module && module.switched_on) {
        act('POST', `/modules/${n}/switch`, { on: false });
      } else {
        act('POST', `/modules/${n}/switch`, { on: true, model: view.model.value, mode: view.mode.value });
      }
    });
    view.offline = el('input', { type: 'checkbox', id: `vak${n}-offline` });
    view.offline.addEventListener('change', () => {
      act('POST', `/modules/${n}/offline`, { on: view.offline.checked }).then(() => markModule(m));
    });
    view.fast = el('input', { type: 'checkbox', id: `vak${n}-rapido` });
    view.fast.addEventListener('change', () => {
      act('POST', `/modules/${n}/fast`, { on: view.fast.checked }).then(() => markModule(m));
    });
    view.faults = el('span', { class: 'badge faults', text: 'Falhas', title: 'Falhas de enlace injetadas' });
    view.offlineBadge = el('span', { class: 'badge offline', text: 'Off-line para o mestre' });
    const head = el('div', { class: 'module-head' }, title, view.state,
      el('label', { for: view.model.id, text: 'Modelo:' }), view.model,
      el('label', { for: view.mode.id, text: 'Modo:' }), view.mode, view.onOff,
      el('label', { class: 'check' }, view.offline, 'Off-Line'),
      el('label', { class: 'check' }, view.fast, 'Rápido'),
      view.pumpCount, view.faults, view.offlineBadge);
    const pumps = el('div', { class: 'pumps' });
    for (let p = 0; p < 4; p += 1) {
      const pumpView = buildPump(m, p);
      view.pumps.push(pumpView);
      pumps.append(pumpView.root);
    }
    view.root = el('section', { class: 'module off', id: `vak${n}`, 'aria-label': `VAK ${n}` }, head, pumps);
    return view;
  }

  function buildPump(m, p) {
    const n = m + 1;
    const b = p + 1;
    const id = `vak${n}-bomba${b}`;
    const v = { nozzles: [] };
    v.phase = el('span', { class: 'phase idle', id: `${id}-fase`, text: PHASES.idle });
    const field = (label, key) => {
      const dd = el('dd', { id: `${id}-${key}`, text: '—' });
      return [el('dt', { text: label }), dd];
    };
    const [activeT, active] = field('Bico', 'bico');
    const [volumeT, volume] = field('Volume (L)', 'volume');
    const [amountT, amount] = field('Valor', 'valor');
    const [presetT, preset] = field('Predeterminado', 'preset');
    const [attendantT, attendant] = field('Frentista', 'frentista');
    const [customerT, customer] = field('Cliente', 'cliente');
    attendant.classList.add('tag');
    customer.classList.add('tag');
    volume.classList.add('live');
    amount.classList.add('live');
    Object.assign(v, { active, volume, amount, preset, attendant, customer });
    const figures = el('dl', { class: 'figures' }, activeT, active, volumeT, volume, amountT, amount, presetT, preset,
      attendantT, attendant, customerT, customer);
    const tbody = el('tbody');
    for (let k = 0; k < 4; k += 1) {
      const z = k + 1;
      const button = el('button', { type: 'button', id: `${id}-bico${z}`, text: 'Liga',
        'aria-label': `Liga bico ${z} da bomba ${b} do VAK ${n}` });
      button.addEventListener('click', () => {
        const action = button.dataset.up === '1' ? 'hang-up' : 'lift';
        act('POST', `/modules/${n}/pumps/${b}/nozzles/${z}/${action}`);
      });
      const total = el('td', { id: `${id}-bico${z}-tot` });
      const ppl = el('td', { id: `${id}-bico${z}-ppl` });
      const row = el('tr', null, el('td', { text: String(z) }), total, ppl, el('td', null, button));
      v.nozzles.push({ row, total, ppl, button });
      tbody.append(row);
    }
    const nozzles = el('table', { class: 'nozzles' },
      el('colgroup', null, el('col', { class: 'n' }), el('col'), el('col'), el('col', { class: 'b' })),
      el('thead', null, el('tr', null, el('th', { text: '' }), el('th', { text: 'Tot (L)' }),
        el('th', { text: 'Ppl' }), el('th', { text: '' }))), tbody);
    const tag = (kind, label) => {
      const input = el('input', { type: 'text', id: `${id}-tag-${kind}`, maxLength: 16, placeholder: '0123456789abcdef',
        autocomplete: 'off', spellcheck: false });
      const button = el('button', { type: 'button', id: `${id}-ler-${kind}`, text: 'Ler',
        'aria-label': `Ler ${label.toLowerCase()} da bomba ${b} do VAK ${n}` });
      button.addEventListener('click', () => {
        act('POST', `/modules/${n}/pumps/${b}/tag`, { kind, text: input.value }).then((done) => {
          if (done) input.value = '';
        });
      });
      return [el('label', { for: input.id, text: `${label}:` }), input, button];
    };
    v.tags = el('div', { class: 'tags' }, ...tag('attendant', 'Frentista'), ...tag('customer', 'Cliente'));
    v.title = el('h3', { text: `Bomba ${b}` });
    v.root = el('article', { class: 'pump', id, 'aria-label': `Bomba ${b} do VAK ${n}` },
      el('div', { class: 'pump-head' }, v.title, v.phase), figures, nozzles, v.tags);
    return v;
  }

  // Which nozzle is up, as the pump's phase and active nozzle tell it.
  function nozzleUp(pump, z) {
    return pump.active_nozzle === z && ['lifted', 'authorised', 'dispensing', 'blocked'].includes(pump.phase);
  }

  function paintModule(m) {
    const module = station.modules[m];
    const view = views[m];
    if (!module || !view) return;
    const on = module.switched_on;
    view.root.classList.toggle('off', !on);
    setText(view.state, on ? 'LIGADA' : 'DESLIGADA');
    view.state.classList.toggle('on', on);
    setText(view.onOff, on ? 'Desliga' : 'Liga');
    setAttr(view.onOff, 'aria-label', `${on ? 'Desliga' : 'Liga'} o VAK ${m + 1}`);
    if (document.activeElement !== view.model && module.model && module.model !== 'unknown') {
      view.model.value = module.model;
    }
    if (document.activeElement !== view.mode && module.mode) view.mode.value = module.mode;
    view.model.disabled = on;
    view.mode.disabled = on;
    view.offline.checked = Boolean(module.offline_box);
    view.fast.checked = Boolean(module.fast);
    setText(view.pumpCount, on ? `${module.pump_count} bombas · modo ${MODE_LETTER[module.mode] || '-'}` : '');
    view.faults.hidden = !module.faults;
    view.offlineBadge.hidden = !(module.offline && !module.offline_box);
    for (let p = 0; p < 4; p += 1) paintPump(m, p);
  }

  function paintPump(m, p) {
    const module = station.modules[m];
    const view = views[m] && views[m].pumps[p];
    const pump = module && module.pumps && module.pumps[p];
    if (!view || !pump) return;
    const inUse = module.switched_on && p < module.pump_count;
    if (view.root.classList.contains('unused') === inUse) view.root.classList.toggle('unused', !inUse);
    if (view.title.title !== (inUse ? '' : 'Bomba desabilitada')) view.title.title = inUse ? '' : 'Bomba desabilitada';
    setClass(view.phase, `phase ${pump.phase}`);
    setText(view.phase, PHASES[pump.phase] || pump.phase);
    setText(view.active, pump.active_nozzle ? String(pump.active_nozzle) : '—');
    setText(view.volume, litres(pump.volume_ml));
    setText(view.amount, money(pump.amount));
    setText(view.preset, pump.preset_ml === null ? '—' : `${litres(pump.preset_ml)} L`);
    setText(view.attendant, pump.attendant_tag || '—');
    setText(view.customer, pump.customer_tag || '—');
    if (view.tags.hidden !== (module.mode !== 'card')) view.tags.hidden = module.mode !== 'card';
    for (let k = 0; k < 4; k += 1) {
      const z = k + 1;
      const nozzle = pump.nozzles[k];
      const nv = view.nozzles[k];
      setText(nv.total, litres(nozzle.totalizer_ml));
      setText(nv.ppl, price(nozzle.price_per_litre));
      const up = nozzleUp(pump, z);
      if (nv.button.dataset.up !== (up ? '1' : '0')) {
        nv.button.dataset.up = up ? '1' : '0';
        nv.button.classList.toggle('up', up);
        setText(nv.button, up ? 'Desl' : 'Liga');
        nv.button.setAttribute('aria-label', `${up ? 'Desl' : 'Liga'} bico ${z} da bomba ${p + 1} do VAK ${m + 1}`);
      }
      const active = pump.active_nozzle === z && pump.phase !== 'idle';
      if (nv.row.classList.contains('active') !== active) nv.row.classList.toggle('active', active);
    }
  }

  // A module's whole record again (after a panel change, which does not
  // carry every field), once for however many changes come meanwhile.
  const refetching = new Set();
  function markModule(m) {
    if (refetching.has(m)) return;
    refetching.add(m);
    setTimeout(async () => {
      refetching.delete(m);
      try {
        station.modules[m] = await call('GET', `/modules/${m + 1}`);
        dirtyModules.add(m);
        schedulePaint();
      } catch (e) { /* the stream's reconnection loads everything again */ }
    }, 20);
  }

  async function loadStation() {
    const summary = await call('GET', '/station');
    station.count = summary.module_count;
    showClock(summary.clock);
    const modules = await Promise.all(
      Array.from({ length: station.count }, (_, m) => call('GET', `/modules/${m + 1}`)));
    station.modules = modules;
    const box = $('modulos');
    if (views.length !== station.count) {
      box.replaceChildren();
      views.length = 0;
      viewWatch.disconnect();
      inView.clear();
      staleModules.clear();
      viewKnown = false;
      for (let m = 0; m < station.count; m += 1) {
        const view = buildModule(m);
        views.push(view);
        box.append(view.root);
        view.root.dataset.module = String(m);
        viewWatch.observe(view.root);
      }
      const filter = $('filtro-vak');
      filter.replaceChildren(el('option', { value: '', text: 'Todos' }));
      for (let m = 1; m <= station.count; m += 1) filter.append(el('option', { value: String(m), text: `VAK ${m}` }));
    }
    for (let m = 0; m < station.count; m += 1) dirtyModules.add(m);
    schedulePaint();
  }

  // ---- The event stream (a fetch, since EventSource sends no header)

  let streamAbort = null;
  function connected(on) {
    const badge = $('conexao');
    badge.classList.toggle('on', on);
    badge.classList.toggle('off', !on);
    setText(badge, on ? 'Conectado' : 'Desconectado');
    document.body.dataset.connected = on ? '1' : '0';
  }

  // Whether a pump's new record differs from the old only in a running
  // fill's figures (volumes, amounts, totalizers).
  function sameState(before, after) {
    if (!before || before.phase !== after.phase || before.active_nozzle !== after.active_nozzle
      || before.preset_ml !== after.preset_ml || before.attendant_tag !== after.attendant_tag
      || before.customer_tag !== after.customer_tag || before.report_code !== after.report_code) return false;
    for (let k = 0; k < 4; k += 1) {
      const a = before.nozzles[k];
      const b = after.nozzles[k];
      if (a.price_per_litre !== b.price_per_litre) return false;
    }
    return true;
  }

  function onEvent(event) {
    const m = event.module ? event.module - 1 : -1;
    switch (event.type) {
      case 'pump': {
        const module = station.modules[m];
        if (!module || !module.pumps) return;
        const p = event.pump - 1;
        delete event.type;
        delete event.module;
        const figuresOnly = sameState(module.pumps[p], event);
        module.pumps[p] = event;
        (figuresOnly ? runningPumps : dirtyPumps).add(`${m}:${p}`);
        schedulePaint(figuresOnly);
        break;
      }
      case 'module': {
        const module = station.modules[m];
        if (!module) return;
        for (const key of ['switched_on', 'model', 'mode', 'pump_count', 'awaiting_ack', 'stored_sales']) {
          module[key] = event[key];
        }
        module.offline = event.offline || module.offline_box;
        dirtyModules.add(m);
        schedulePaint();
        break;
      }
      case 'panel':
        if (station.modules[m]) {
          station.modules[m].offline_box = event.offline_box;
          station.modules[m].fast = event.fast;
          dirtyModules.add(m);
          schedulePaint();
        }
        markModule(m);
        break;
      case 'sale':
        addSales([event]);
        break;
      case 'message':
        notice(`${event.title}: ${event.text}`);
        break;
      default:
        break;
    }
  }

  async function readStream() {
    for (;;) {
      streamAbort = new AbortController();
      try {
        const response = await fetch(`${API}/events?types=pump,module,panel,sale,message&batch_ms=${STREAM_BATCH_MS}`,
          { headers: headers(), cache: 'no-store', credentials: 'omit', signal: streamAbort.signal });
        if (response.status === 401) {
          await askToken(Boolean(sessionStorage.getItem(TOKEN_KEY)));
          continue;
        }
        if (!response.ok || !response.body) throw new Error(`HTTP ${response.status}`);
        // What happened before the stream opened is read whole, after it.
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        connected(true);
        await Promise.all([loadStation(), loadSales(true)]);
        let buffer = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffer += decoder.decode(value, { stream: true });
          const blocks = buffer.split('\n\n');
          buffer = blocks.pop();  // the start of an event still coming
          for (const block of blocks) {
            let data = '';
            for (const line of block.split('\n')) {
              if (line.startsWith('data: ')) data += line.slice(6);
            }
            if (data) {
              try { onEvent(JSON.parse(data)); } catch (e) { /* a broken event is skipped */ }
            }
          }
        }
      } catch (e) {
        // Reconnected below.
      }
      connected(false);
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }

  // ---- Traffic

  const traffic = { next: 0, paused: false, timer: null, rows: 0 };

  function directionText(dir) {
    return dir === 'rx' ? 'Mestre → VAK' : 'VAK → Mestre';
  }

  function addFrames(frames) {
    const body = $('tabela-trafego').tBodies[0];
    const wanted = $('filtro-sentido').value;
    const fragment = document.createDocumentFragment();
    for (const f of frames) {
      if (wanted && f.dir !== wanted) continue;
      const d = f.decoded || {};
      const bad = Boolean(f.fault) || d.lrc_ok === false || d.kind === 'checksum_error';
      const row = el('tr', { class: `${f.dir}${bad ? ' fault' : ''}` },
        el('td', { class: 'num', text: String(f.seq) }),
        el('td', { text: timeOnly(f.time) }),
        el('td', { text: f.module ? String(f.module) : '—' }),
        el('td', { text: directionText(f.dir) }),
        el('td', { text: (d.name || '?') + (f.fault ? ` [${f.fault}]` : '') }),
        el('td', { text: d.pump ? String(d.pump) : '' }),
        el('td', { text: d.nozzle ? String(d.nozzle) : '' }),
        el('td', { class: 'summary', text: d.summary || '', title: d.summary || '' }),
        el('td', { text: d.lrc_ok === null || d.lrc_ok === undefined ? '' : (d.lrc_ok ? 'ok' : 'errado') }),
        el('td', { class: 'hex', text: f.hex, title: f.hex }));
      fragment.append(row);
    }
    body.append(fragment);
    while (body.rows.length > TRAFFIC_ROWS) body.deleteRow(0);
    traffic.rows = body.rows.length;
    setText($('trafego-contagem'), `${traffic.rows} quadros`);
    if ($('trafego-acompanhar').checked) {
      const wrap = $('trafego-rolagem');
      wrap.scrollTop = wrap.scrollHeight;
    }
  }

  async function pollTraffic() {
    traffic.timer = null;
    if (traffic.paused || $('vista-trafego').hidden) return;
    const module = $('filtro-vak').value;
    try {
      let path = `/traffic?decoded=1&since=${traffic.next}`;
      if (module) path += `&module=${module}`;
      const answer = await call('GET', path);
      // A first look starts near the end, not at the ring's oldest frame.
      const frames = traffic.next === 0 ? answer.frames.slice(-TRAFFIC_ROWS) : answer.frames;
      traffic.next = answer.next;
      addFrames(frames);
    } catch (e) {
      notice(e.message);
    }
    if (!traffic.timer) traffic.timer = setTimeout(pollTraffic, TRAFFIC_POLL_MS);
  }

  function restartTraffic(clear) {
    if (clear) {
      $('tabela-trafego').tBodies[0].replaceChildren();
      setText($('trafego-contagem'), '0 quadros');
      traffic.next = 0;
    }
    clearTimeout(traffic.timer);
    traffic.timer = setTimeout(pollTraffic, 0);
  }

  // ---- Sales, audit, verdict

  const sales = { next: 1, rows: new Map() };

  function saleRow(s) {
    return el('tr', { id: `venda-${s.id}`, class: s.state === 'overwritten' ? 'fault' : '' },
      el('td', { class: 'num', text: String(s.id) }),
      el('td', { class: 'num', text: String(s.module) }),
      el('td', { class: 'num', text: String(s.pump) }),
      el('td', { class: 'num', text: String(s.nozzle) }),
      el('td', { text: s.mode || '—' }),
      el('td', { text: AUTHORISED_BY[s.authorised_by] || '—' }),
      el('td', { class: 'num', text: litres(s.volume_ml) }),
      el('td', { class: 'num', text: money(s.amount) }),
      el('td', { text: SALE_STATES[s.state] || s.state }),
      el('td', { text: timeOnly(s.lifted_at) }),
      el('td', { text: timeOnly(s.read_at) }));
  }

  function addSales(records) {
    const body = $('tabela-vendas').tBodies[0];
    for (const s of records) {
      const row = saleRow(s);
      const old = sales.rows.get(s.id);
      if (old) old.replaceWith(row);
      else body.prepend(row);
      sales.rows.set(s.id, row);
    }
    setText($('vendas-contagem'), `${sales.rows.size} ${sales.rows.size === 1 ? 'registro' : 'registros'}`);
  }

  async function loadSales(fromStart) {
    if (fromStart) {
      sales.next = 0;
      sales.rows.clear();
      $('tabela-vendas').tBodies[0].replaceChildren();
    }
    // The ledger in pages; its cursor stops at the first record still open.
    for (let page = 0; page < 100; page += 1) {
      const answer = await call('GET', `/sales?since=${sales.next}`);
      addSales(answer.sales);
      const done = answer.next === sales.next || answer.sales.length === 0;
      sales.next = answer.next;
      if (done) break;
    }
  }

  async function loadReferee() {
    try {
      const [audit, verdict] = await Promise.all([call('GET', '/audit'), call('GET', '/report')]);
      const body = $('tabela-auditoria').tBodies[0];
      body.replaceChildren();
      for (const m of audit.modules) {
        body.append(el('tr', null,
          el('td', { class: 'num', text: String(m.module) }),
          el('td', { class: 'num', text: String(m.requests) }),
          el('td', { class: 'num', text: String(m.polls) }),
          el('td', { class: 'num', text: m.poll_interval.mean_ms === null ? '—' : `${m.poll_interval.mean_ms.toFixed(0)} ms` }),
          el('td', { class: 'num', text: `${m.longest_silence_ms} ms` }),
          el('td', { class: 'num', text: String(m.lrc_errors) }),
          el('td', { class: 'num', text: String(m.ignored_commands) }),
          el('td', { class: 'num', text: String(m.sales_unacknowledged) })));
      }
      const box = $('veredito');
      const title = el('div', { class: `title ${verdict.passed ? 'pass' : 'fail'}`,
        text: verdict.passed ? 'Aprovado' : `Reprovado: ${verdict.failures} de ${verdict.tests} verificações` });
      const list = el('ul');
      for (const c of verdict.checks) {
        const result = c.result === 'passed' ? 'ok' : (c.result === 'skipped' ? 'não verificado' : 'falhou');
        list.append(el('li', { class: c.result, text: `${checkName(c.name)}: ${result}${c.message && c.result !== 'passed' ? ` — ${c.message}` : ''}` }));
      }
      box.replaceChildren(title, el('div', { class: 'count', text: `em ${verdict.at}` }), list);
    } catch (e) {
      notice(e.message);
    }
  }

  async function downloadJunit() {
    try {
      const response = await call('GET', '/report?format=junit', undefined, { raw: true });
      const blob = await response.blob();
      const url = URL.createObjectURL(blob);
      const link = el('a', { href: url, download: 'veredito-junit.xml' });
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
    } catch (e) {
      notice(e.message);
    }
  }

  // ---- Clock, scenarios, autopilot

  function showClock(clock) {
    if (!clock) return;
    const now = clock.now.replace('T', ' ');
    setText($('relogio'), `${now}${clock.manual ? ' (manual)' : ''}`);
    setText($('relogio-grande'), now);
    setText($('relogio-modo'), clock.manual ? 'relógio manual' : 'relógio real (os avanços só valem com --manual-clock)');
    document.querySelectorAll('[data-advance], #form-avancar button, #form-acertar button').forEach((b) => {
      b.disabled = !clock.manual;
    });
  }

  async function refreshClock() {
    try { showClock(await call('GET', '/clock')); } catch (e) { /* shown by the next action */ }
  }

  async function advance(ms) {
    const clock = await act('POST', '/clock/advance', { ms });
    if (clock) refreshClock();
  }

  function describeFile(state, verb) {
    if (!state) return '--';
    if (state.running) return `${verb}: ${state.file}`;
    return state.file ? `Parado (último: ${state.file}${state.failed ? ', falhou' : ''})` : 'Parado';
  }

  async function refreshScenarios() {
    try {
      const [record, replay] = await Promise.all([call('GET', '/record'), call('GET', '/replay')]);
      setText($('gravacao-estado'), describeFile(record, `Gravando (${record.actions} ações)`));
      setText($('reproducao-estado'), replay.running
        ? `Reproduzindo ${replay.file}: ${replay.done} de ${replay.total}`
        : describeFile(replay, 'Reproduzindo'));
    } catch (e) { /* shown by the next action */ }
    await refreshAutopilot();
  }

  let autopilotAvailable = true;
  async function refreshAutopilot() {
    const state = $('piloto-estado');
    try {
      const pilot = await call('GET', '/autopilot');
      autopilotAvailable = true;
      $('piloto-iniciar').disabled = false;
      $('piloto-parar').disabled = false;
      setText(state, pilot.running
        ? `Em andamento: perfil ${pilot.profile}, semente ${pilot.seed}, VAKs ${(pilot.modules || []).join(', ') || 'todos'} · `
          + `${pilot.served} atendidos, ${pilot.waiting} esperando, ${pilot.gave_up} desistiram, `
          + `${Number(pilot.litres).toFixed(3).replace('.', ',')} L`
        : 'Parado');
    } catch (e) {
      if (e.status === 404 || e.status === 405) {
        autopilotAvailable = false;
        setText(state, 'Piloto automático indisponível neste simulador.');
        $('piloto-iniciar').disabled = true;
        $('piloto-parar').disabled = true;
      } else {
        setText(state, e.message);
      }
    }
  }

  async function startAutopilot() {
    const body = { name: $('piloto-perfil').value, seed: Number($('piloto-semente').value) };
    const text = $('piloto-modulos').value.trim();
    if (text) {
      const modules = text.split(/[\s,;]+/).filter(Boolean).map(Number);
      if (modules.some((n) => !Number.isInteger(n))) {
        notice('VAKs: números separados por vírgula (ex.: 1,2).');
        return;
      }
      body.modules = modules;
    }
    await act('POST', '/autopilot', body);
    refreshAutopilot();
  }

  // ---- Tabs

  const tabs = ['pista', 'trafego', 'vendas', 'cenarios'];
  function showTab(name, focus) {
    for (const t of tabs) {
      const tab = $(`aba-${t}`);
      const selected = t === name;
      tab.setAttribute('aria-selected', selected ? 'true' : 'false');
      tab.tabIndex = selected ? 0 : -1;
      $(`vista-${t}`).hidden = !selected;
      if (selected && focus) tab.focus();
    }
    document.body.dataset.view = name;
    if (name === 'trafego') restartTraffic(false);
    if (name === 'vendas') loadReferee();
    if (name === 'cenarios') refreshScenarios();
  }

  function wire() {
    for (const t of tabs) {
      const tab = $(`aba-${t}`);
      tab.addEventListener('click', () => showTab(t));
      tab.addEventListener('keydown', (e) => {
        const i = tabs.indexOf(t);
        if (e.key === 'ArrowRight') showTab(tabs[(i + 1) % tabs.length], true);
        else if (e.key === 'ArrowLeft') showTab(tabs[(i + tabs.length - 1) % tabs.length], true);
        else return;
        e.preventDefault();
      });
    }
    $('aviso-fechar').addEventListener('click', () => { $('aviso').hidden = true; });
    $('form-token').addEventListener('submit', (e) => {
      e.preventDefault();
      const token = $('token').value.trim();
      if (token) tokenGiven(token);
    });
    $('dialogo-token').addEventListener('cancel', (e) => e.preventDefault());

    $('filtro-vak').addEventListener('change', () => restartTraffic(true));
    $('filtro-sentido').addEventListener('change', () => restartTraffic(true));
    $('trafego-pausa').addEventListener('click', () => {
      traffic.paused = !traffic.paused;
      const button = $('trafego-pausa');
      button.setAttribute('aria-pressed', traffic.paused ? 'true' : 'false');
      setText(button, traffic.paused ? 'Continuar' : 'Pausar');
      if (!traffic.paused) restartTraffic(false);
    });
    $('trafego-limpar').addEventListener('click', () => {
      $('tabela-trafego').tBodies[0].replaceChildren();
      setText($('trafego-contagem'), '0 quadros');
    });

    $('vendas-atualizar').addEventListener('click', () => { loadSales(true).catch((e) => notice(e.message)); loadReferee(); });
    $('baixar-junit').addEventListener('click', downloadJunit);
    $('auditoria-zerar').addEventListener('click', async () => {
      if (await act('POST', '/audit/reset')) loadReferee();
    });

    document.querySelectorAll('[data-advance]').forEach((b) => {
      b.addEventListener('click', () => advance(Number(b.dataset.advance)));
    });
    $('form-avancar').addEventListener('submit', (e) => {
      e.preventDefault();
      advance(Math.round(Number($('avancar-segundos').value) * 1000));
    });
    $('form-acertar').addEventListener('submit', async (e) => {
      e.preventDefault();
      let time = $('acertar-hora').value;
      if (time.length === 16) time += ':00';
      if (await act('POST', '/clock/set', { time })) refreshClock();
    });
    $('form-gravar').addEventListener('submit', async (e) => {
      e.preventDefault();
      const body = { file: $('gravar-arquivo').value };
      if ($('gravar-substituir').checked) body.replace = true;
      if (await act('POST', '/record', body)) notice('Gravação iniciada.', 'info');
      refreshScenarios();
    });
    $('gravar-parar').addEventListener('click', async () => {
      await act('POST', '/record', { stop: true });
      refreshScenarios();
    });
    $('form-reproduzir').addEventListener('submit', async (e) => {
      e.preventDefault();
      if (await act('POST', '/replay', { file: $('reproduzir-arquivo').value })) notice('Reprodução iniciada.', 'info');
      refreshScenarios();
    });
    $('reproduzir-parar').addEventListener('click', async () => {
      await act('POST', '/replay', { stop: true });
      refreshScenarios();
    });
    $('form-piloto').addEventListener('submit', (e) => {
      e.preventDefault();
      startAutopilot();
    });
    $('piloto-parar').addEventListener('click', async () => {
      await act('DELETE', '/autopilot');
      refreshAutopilot();
    });

    // The clock (no event tells it) and the open view's figures.
    setInterval(() => {
      if (document.hidden) return;
      refreshClock();
      if (!$('vista-cenarios').hidden) refreshScenarios();
    }, STATUS_POLL_MS);
  }

  wire();
  connected(false);
  readStream();
})();
