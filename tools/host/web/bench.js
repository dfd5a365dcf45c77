// The bench view: one event stream from vexolan-host keeps the link panel,
// the variable table, the trends and the event log current.
'use strict';

const TREND_SECONDS = 600;
const SAMPLE_MS = 1000;
const AREA_NAMES = ['bits 0', 'coils 1', 'bits 2', 'words 3', 'holding 4', 'words 5'];

const view = {
  token: new URLSearchParams(location.search).get('token') || '',
  rows: new Map(), // name -> row from the server
  trs: new Map(), // name -> <tr>
  clockOffsetMs: 0, // server time - browser time
  link: null,
  httpWrites: false,
  sortKey: 'index',
  sortDir: 1,
  filter: '',
  pinned: [], // {name, element, label}
  pinnedData: [],
  linkData: [],
  pinnedChart: null,
  linkChart: null,
  requests: new Map(), // request id -> {kind, name}
  outcomes: new Map(), // request id -> its outcome event, which may come before the POST's answer
  lastRequest: 0,
  seenEvents: 0,
  streamOpen: false,
};

function $(id) { return document.getElementById(id); }

function serverNow() { return Date.now() + view.clockOffsetMs; }

// "08:43:36", local time.
function clock(date) { return date.toTimeString().slice(0, 8); }

function api(path, body) {
  const headers = {};
  if (view.token) headers['X-Vexolan-Token'] = view.token;
  const init = { headers, cache: 'no-store' };
  if (body !== undefined) {
    init.method = 'POST';
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  return fetch(path, init).then((res) =>
    res.json().catch(() => ({})).then((json) => ({ status: res.status, json })));
}

// --- link -------------------------------------------------------------------

function ms(us) { return us > 0 ? (us / 1000).toFixed(1) + ' ms' : '-'; }

function showLink(link) {
  view.link = link;
  const state = $('link-state');
  state.textContent = link.linkUp ? 'link up' : 'link down';
  state.className = 'badge ' + (link.linkUp ? 'up' : 'down');
  $('link-since').textContent = link.linkSinceMs
    ? 'since ' + clock(new Date(link.linkSinceMs)) : '';
  $('link-device').textContent = link.device;
  $('link-settings').textContent = link.settings;
  $('link-stations').textContent = link.stations;
  $('link-runmode').textContent = link.runMode === 2
    ? '2 (writes go to the PLC)' : link.runMode + ' (writes reach the image only)';
  $('link-rate').textContent = link.transactionsPerS.toFixed(1);
  $('link-retries').textContent = link.retriesPerMin.toFixed(1);
  $('link-giveups').textContent = link.giveupsPerMin.toFixed(1);
  $('link-predicted').textContent = ms(link.predictedCycleUs);
  $('link-measured').textContent = ms(link.measuredCycleUs);
  $('link-load').textContent = link.busLoad === null || link.busLoad === undefined
    ? '-' : (link.busLoad * 100).toFixed(0) + ' %';
  showBusTime(link);
  view.linkData.push([new Date(serverNow()), link.measuredCycleUs / 1000,
    link.retriesPerMin, link.giveupsPerMin]);
  trim(view.linkData);
  drawLinkChart();
}

// Each station's part of the last pass, what its silence cost and what its
// rest saved; and whether the pass fits the scan period.
function showBusTime(link) {
  const policy = link.policy || {};
  const parts = [];
  parts.push(policy.rest ? 'silent stations rest' : 'no rests');
  parts.push(policy.holeLearning ? 'holes learned' : 'no hole learning');
  $('link-policy').textContent = parts.join(', ');
  const body = $('bus-table').tBodies[0];
  body.textContent = '';
  for (const st of link.stationShares || []) {
    const tr = body.insertRow();
    tr.className = st.restPasses > 0 ? 'resting' : st.failingUs > 0 ? 'failing' : '';
    const cells = [String(st.station), (st.share * 100).toFixed(0) + ' %', String(st.blocks),
      st.failingUs > 0 ? ms(st.failingUs) : '-',
      st.restPasses > 0 ? st.restPasses + ' passes, saves ' + ms(st.savedUs) : '-'];
    for (const text of cells) tr.insertCell().textContent = text;
  }
  let note = '';
  if (link.savedUs > 0) note = 'Resting stations save ' + ms(link.savedUs) + ' a pass. ';
  if (link.scanPeriodUs > 0 && link.predictedCycleUs > link.scanPeriodUs) {
    note += 'The predicted pass is longer than the scan period (' + ms(link.scanPeriodUs) +
      ') by ' + ms(link.predictedCycleUs - link.scanPeriodUs) + '.';
  }
  $('bus-note').textContent = note;
}

// The variables whose address the driver has learned the PLC does not have.
function showHoles() {
  const list = $('holes');
  list.textContent = '';
  for (const row of view.rows.values()) {
    if (row.quality !== 'bad address') continue;
    const li = document.createElement('li');
    li.textContent = row.name + ': station ' + row.station + ', ' +
      (AREA_NAMES[row.area] || row.area) + ' ' + row.address + ' (' + row.reason + ')';
    list.appendChild(li);
  }
  if (!list.firstChild) {
    const li = document.createElement('li');
    li.className = 'hint';
    li.textContent = 'none';
    list.appendChild(li);
  }
}

// --- variables ----------------------------------------------------------------

function ageText(row) {
  if (!row.lastGoodMs) return '-';
  const s = Math.max(0, (serverNow() - row.lastGoodMs) / 1000);
  return s < 60 ? s.toFixed(1) + ' s' : (s / 60).toFixed(1) + ' min';
}

function qualityClass(q) {
  return q === 'good' ? 'good' : q === 'stale' ? 'stale' : q === 'bad address' ? 'bad' : 'never';
}

// The quality with its reason: "stale, station resting", "bad address
// (illegal data address)".
function qualityText(row) {
  if (!row.reason) return row.quality;
  return row.quality === 'bad address' ? row.quality + ' (' + row.reason + ')'
    : row.quality + ', ' + row.reason;
}

// A number for the trend, or null where the element has none.
function elementNumber(row, i) {
  if (row.quality !== 'good') return null;
  const v = row.values[i];
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && /^0x[0-9a-f]+$/i.test(v)) return parseInt(v, 16);
  return null;
}

// Elements of a variable as its type reads them; a value never read yet has
// none to show but can be pinned all the same.
function elementCount(row) {
  if (row.type === 'ascii') return 0;
  if (/^(u32|i32|f32)(le)?$/.test(row.type)) return Math.floor(row.count / 2);
  return row.count;
}

function makeRow(row) {
  const tr = document.createElement('tr');
  tr.dataset.name = row.name;
  for (const cls of ['name', 'area', 'address', 'station', 'type', 'value', 'quality', 'age',
    'pins']) {
    const td = document.createElement('td');
    td.className = cls;
    tr.appendChild(td);
  }
  tr.cells[0].textContent = row.name;
  tr.cells[1].textContent = AREA_NAMES[row.area] || row.area;
  tr.cells[2].textContent = row.address;
  tr.cells[3].textContent = row.station;
  tr.cells[4].textContent = row.type;
  const elements = elementCount(row);
  if (elements > 0) {
    const shown = Math.min(elements, 8);
    for (let i = 0; i < shown; ++i) {
      const b = document.createElement('button');
      b.className = 'pin';
      b.type = 'button';
      b.dataset.name = row.name;
      b.dataset.element = i;
      b.title = 'pin ' + row.name + (elements > 1 ? '[' + i + ']' : '');
      b.textContent = elements > 1 ? String(i) : 'pin';
      b.addEventListener('click', () => togglePin(row.name, i, b));
      tr.cells[8].appendChild(b);
    }
  }
  return tr;
}

function fillRow(tr, row, old) {
  const value = tr.cells[5];
  const known = row.quality === 'good' || row.quality === 'stale';
  value.textContent = known ? row.valueText : '-';
  if (old && old.valueText !== row.valueText) {
    value.classList.add('flash');
    setTimeout(() => value.classList.remove('flash'), 600);
  }
  const q = qualityClass(row.quality);
  tr.className = 'quality-' + q;
  tr.cells[6].textContent = qualityText(row);
  tr.cells[6].className = 'quality quality-' + q;
  tr.cells[7].textContent = ageText(row);
}

function updateRows(rows) {
  let added = false;
  for (const row of rows) {
    const old = view.rows.get(row.name);
    view.rows.set(row.name, row);
    let tr = view.trs.get(row.name);
    if (!tr) {
      tr = makeRow(row);
      view.trs.set(row.name, tr);
      added = true;
    }
    fillRow(tr, row, old);
  }
  if (rows.length > 0) showHoles();
  if (added) {
    layoutTable();
    fillWriteChoices();
  } else if (view.sortKey !== 'index' && view.sortKey !== 'name') {
    layoutTable();
  }
}

function sortValue(row, key) {
  if (key === 'age') return row.lastGoodMs ? -row.lastGoodMs : -Infinity;
  return row[key];
}

function layoutTable() {
  const body = document.querySelector('#var-table tbody');
  const key = view.sortKey;
  const rows = [...view.rows.values()].sort((a, b) => {
    const x = sortValue(a, key);
    const y = sortValue(b, key);
    if (x < y) return -view.sortDir;
    if (x > y) return view.sortDir;
    return a.index - b.index;
  });
  const filter = view.filter.toLowerCase();
  for (const row of rows) {
    const tr = view.trs.get(row.name);
    tr.hidden = filter !== '' && !row.name.toLowerCase().includes(filter);
    body.appendChild(tr);
  }
  for (const th of document.querySelectorAll('#var-table th[data-key]')) {
    th.classList.toggle('sorted-up', th.dataset.key === key && view.sortDir > 0);
    th.classList.toggle('sorted-down', th.dataset.key === key && view.sortDir < 0);
  }
}

function refreshAges() {
  for (const [name, row] of view.rows) {
    const tr = view.trs.get(name);
    if (tr) tr.cells[7].textContent = ageText(row);
  }
}

// --- trends ---------------------------------------------------------------

function trim(data) {
  const oldest = serverNow() - TREND_SECONDS * 1000;
  while (data.length && data[0][0].getTime() < oldest) data.shift();
}

function togglePin(name, element, button) {
  const at = view.pinned.findIndex((p) => p.name === name && p.element === element);
  const row = view.rows.get(name);
  if (at >= 0) {
    view.pinned.splice(at, 1);
    for (const point of view.pinnedData) point.splice(at + 1, 1);
    button.classList.remove('pinned');
  } else {
    const label = elementCount(row) > 1 ? name + '[' + element + ']' : name;
    view.pinned.push({ name, element, label });
    for (const point of view.pinnedData) point.push(null);
    button.classList.add('pinned');
  }
  if (!view.pinned.length) view.pinnedData = [];
  $('pinned-empty').hidden = view.pinned.length > 0;
  samplePinned();
}

function samplePinned() {
  if (!view.pinned.length) {
    drawPinnedChart();
    return;
  }
  const point = [new Date(serverNow())];
  for (const p of view.pinned) {
    const row = view.rows.get(p.name);
    point.push(row ? elementNumber(row, p.element) : null);
  }
  view.pinnedData.push(point);
  trim(view.pinnedData);
  drawPinnedChart();
}

function haveDygraph() {
  if (typeof Dygraph === 'function') return true;
  $('chart-note').textContent =
    'Trends need dygraphs (Debian package libjs-dygraphs) on the machine running vexolan-host.';
  return false;
}

// Wall-clock times on the time axis, whatever the span.
const TIME_AXIS = {
  x: {
    axisLabelWidth: 70,
    axisLabelFormatter: (d) => clock(d instanceof Date ? d : new Date(d)),
    valueFormatter: (ms) => clock(new Date(ms)),
  },
};

function drawPinnedChart() {
  const div = $('pinned-chart');
  div.dataset.points = String(view.pinnedData.length);
  div.hidden = !view.pinned.length;
  if (!view.pinned.length || !haveDygraph()) {
    if (view.pinnedChart) { view.pinnedChart.destroy(); view.pinnedChart = null; }
    return;
  }
  const labels = ['time', ...view.pinned.map((p) => p.label)];
  if (view.pinnedChart && view.pinnedChart.getLabels().length !== labels.length) {
    view.pinnedChart.destroy();
    view.pinnedChart = null;
  }
  if (!view.pinnedChart) {
    view.pinnedChart = new Dygraph(div, view.pinnedData, {
      labels, title: 'Pinned values', legend: 'always', connectSeparatedPoints: false,
      axes: TIME_AXIS,
    });
  } else {
    view.pinnedChart.updateOptions({ file: view.pinnedData, labels });
  }
}

function drawLinkChart() {
  const div = $('link-chart');
  div.dataset.points = String(view.linkData.length);
  if (!haveDygraph()) return;
  if (!view.linkChart) {
    view.linkChart = new Dygraph(div, view.linkData, {
      labels: ['time', 'cycle ms', 'retries/min', 'give-ups/min'],
      title: 'Link', legend: 'always',
      series: { 'retries/min': { axis: 'y2' }, 'give-ups/min': { axis: 'y2' } },
      axes: { ...TIME_AXIS, y2: { independentTicks: true } },
    });
  } else {
    view.linkChart.updateOptions({ file: view.linkData });
  }
}

// --- events -------------------------------------------------------------------

function addEvents(events) {
  const list = $('events');
  for (const e of events) {
    if (e.seq <= view.seenEvents) continue;
    view.seenEvents = e.seq;
    const li = document.createElement('li');
    li.dataset.seq = e.seq;
    if (e.type) li.dataset.type = e.type;
    if (/given up|dropped|refused|failed|unfinished|down/.test(e.outcome || e.state || '')) {
      li.className = 'bad';
    }
    const time = document.createElement('time');
    time.dateTime = e.time;
    time.textContent = e.time.replace('T', ' ').replace('Z', '');
    li.appendChild(time);
    li.appendChild(document.createTextNode(e.text));
    list.insertBefore(li, list.firstChild);
    // A write's outcome is its write_request event (a write event is one of
    // its records); a one-shot read has one event.
    if (e.request !== undefined && (e.type === 'write_request' || e.type === 'read_once')) {
      view.outcomes.set(e.request, e);
      if (view.outcomes.size > 200) view.outcomes.delete(view.outcomes.keys().next().value);
      if (view.requests.has(e.request)) showOutcome(e.request, e);
    }
  }
  while (list.children.length > 500) list.removeChild(list.lastChild);
}

// --- write and read -------------------------------------------------------------

function fillWriteChoices() {
  const select = $('write-variable');
  const chosen = select.value;
  select.textContent = '';
  for (const row of [...view.rows.values()].sort((a, b) => a.index - b.index)) {
    const option = document.createElement('option');
    option.value = row.name;
    option.textContent = row.name + (row.writable ? '' : ' (read only)');
    option.dataset.writable = row.writable ? '1' : '0';
    select.appendChild(option);
  }
  if (chosen) {
    select.value = chosen;
  } else {
    const first = [...select.options].find((o) => o.dataset.writable === '1');
    if (first) select.value = first.value;
  }
  writeHint();
}

function writeHint() {
  const row = view.rows.get($('write-variable').value);
  if (!row) return;
  let hint = row.type === 'ascii' ? 'text' : row.area <= 2 ? 'bits 0 or 1, comma-separated'
    : row.type + ' values, comma-separated';
  if (!row.writable) hint = 'area ' + row.area + ' cannot be written; read once only';
  else if (!view.httpWrites) hint = 'writes over HTTP are off (start with --http-writes)';
  $('write-hint').textContent = hint;
  $('write-submit').disabled = !row.writable || !view.httpWrites;
}

function parseValues(row, text) {
  if (row.type === 'ascii') return [text];
  const parts = text.split(',').map((s) => s.trim()).filter((s) => s !== '');
  return parts.map((s) => {
    if (row.type === 'hex' || /^0x/i.test(s)) return s;
    const n = Number(s);
    return Number.isFinite(n) ? n : s;
  });
}

function setOutcome(text, cls) {
  const el = $('write-outcome');
  el.textContent = text;
  el.className = 'outcome ' + cls;
}

function showOutcome(id, event) {
  const asked = view.requests.get(id);
  view.requests.delete(id);
  if (id !== view.lastRequest) return;
  const good = event.outcome === 'accepted' || event.outcome === 'read' ||
    event.outcome === 'image';
  setOutcome(asked.kind + ' ' + id + ' ' + asked.name + ': ' + event.outcome +
    (event.cause ? ' (' + event.cause + ')' : '') +
    (event.valueText ? ' = ' + event.valueText : ''), good ? 'ok' : 'failed');
}

function submit(kind) {
  const name = $('write-variable').value;
  const row = view.rows.get(name);
  if (!row) return;
  let body;
  if (kind === 'write') {
    const values = parseValues(row, $('write-values').value);
    if (!values.length) {
      setOutcome('write: give at least one value', 'failed');
      return;
    }
    body = { variable: name, values };
  } else {
    body = { variable: name };
  }
  setOutcome(kind + ' ' + name + ': sending', 'waiting');
  api(kind === 'write' ? '/api/write' : '/api/read-once', body).then(({ status, json }) => {
    if (status === 202) {
      view.requests.set(json.id, { kind, name });
      view.lastRequest = json.id;
      setOutcome(kind + ' ' + json.id + ' ' + name + ': queued', 'waiting');
      if (view.outcomes.has(json.id)) showOutcome(json.id, view.outcomes.get(json.id));
    } else {
      setOutcome(kind + ' ' + name + ': refused (' + status + '): ' + (json.error || ''),
        'failed');
    }
  }, (err) => setOutcome(kind + ' ' + name + ': ' + err, 'failed'));
}

// --- the stream -------------------------------------------------------------------

function connect() {
  const stream = new EventSource('/api/stream' +
    (view.token ? '?token=' + encodeURIComponent(view.token) : ''));
  stream.addEventListener('hello', (m) => {
    const data = JSON.parse(m.data);
    // Another run of the tool: its events, requests and rows start again.
    if (view.run && data.run !== view.run) {
      window.location.reload();
      return;
    }
    view.run = data.run;
    view.clockOffsetMs = data.nowMs - Date.now();
    view.httpWrites = data.httpWrites;
    $('link-writes').textContent = data.httpWrites ? 'on' : 'off (--http-writes)';
    view.streamOpen = true;
    $('view-state').textContent = '';
    updateRows(data.variables);
    showLink(data.link);
    addEvents(data.events);
    writeHint();
  });
  stream.addEventListener('values', (m) => updateRows(JSON.parse(m.data).variables));
  stream.addEventListener('status', (m) => {
    const data = JSON.parse(m.data);
    view.clockOffsetMs = data.nowMs - Date.now();
    showLink(data.link);
  });
  stream.addEventListener('events', (m) => addEvents(JSON.parse(m.data).events));
  stream.onerror = () => {
    view.streamOpen = false;
    $('view-state').textContent = 'vexolan-host is not answering; retrying';
    const state = $('link-state');
    state.textContent = 'not known';
    state.className = 'badge unknown';
  };
}

function start() {
  for (const th of document.querySelectorAll('#var-table th[data-key]')) {
    th.addEventListener('click', () => {
      view.sortDir = view.sortKey === th.dataset.key ? -view.sortDir : 1;
      view.sortKey = th.dataset.key;
      layoutTable();
    });
  }
  $('filter').addEventListener('input', (e) => {
    view.filter = e.target.value;
    layoutTable();
  });
  $('write-variable').addEventListener('change', writeHint);
  $('write-form').addEventListener('submit', (e) => {
    e.preventDefault();
    submit('write');
  });
  $('read-submit').addEventListener('click', () => submit('read'));
  $('pinned-chart').hidden = true;
  setInterval(() => {
    refreshAges();
    samplePinned();
  }, SAMPLE_MS);
  connect();
}

window.benchView = view;
document.addEventListener('DOMContentLoaded', start);
