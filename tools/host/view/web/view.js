// The browser view: one event stream from vexolan-host keeps the link panel,
// the variable table, the trends and the event log current.
//
// The table may hold tens of thousands of variables: the page keeps them as
// data and draws only the rows in sight of the table's scroll box; sorting
// and filtering work on the data, and the rows keep their order until the
// operator sorts again, so a row sorted by a live column does not move under
// the pointer.
'use strict';

const TREND_SECONDS = 600;
const SAMPLE_MS = 1000;
const ROW_PX = 27; // a row of the table: its cells' height and border
const OVERSCAN = 8; // rows drawn above and below the ones in sight
const CHOICES = 50; // matches the variable picker lists
const STREAM_SILENT_MS = 40000; // the server sends at least every 15 s
const RETRY_FIRST_MS = 1000;
const RETRY_LONGEST_MS = 30000;
const AREA_NAMES = ['bits 0', 'coils 1', 'bits 2', 'words 3', 'holding 4', 'words 5'];
// Areas whose writes go to another table than their reads (the same note as
// the command line's).
const WRITES_ELSEWHERE = {
  2: 'area 2 writes coils from 65 but reads discrete inputs from 10065: the value written does ' +
    'not read back through area 2',
  5: 'area 5 writes holding registers from 40017 but reads input registers from 30017: the ' +
    'value written does not read back through area 5',
};
const QUALITY_RANK = { good: 0, stale: 1, 'never read': 2, 'bad address': 3 };

const view = {
  token: new URLSearchParams(location.search).get('token') || '',
  rows: [], // by index, as the server sends them, with the page's own fields
  byName: new Map(),
  order: [], // indices of the rows shown, in the table's order
  sortKey: 'index',
  sortDir: 1,
  sortedAt: 0, // Date.now() of the last sort; live columns change after it
  filter: '',
  showRaw: false,
  clockOffsetMs: 0, // server time - browser time
  link: null,
  httpWrites: false,
  valueTypes: new Map(), // type name -> {words, reading, hint}, as the tool describes each
  pinned: [], // {name, element, label, chart, div}
  pinnedData: [], // [time, value of pin 0, value of pin 1, ...]
  linkData: [],
  linkChart: null,
  requests: new Map(), // request id -> {kind, name}
  outcomes: new Map(), // request id -> its outcome event, which may come before the POST's answer
  lastRequest: 0,
  seenEvents: 0,
  streamOpen: false,
  retries: 0, // stream attempts refused or failed since the last good one
  drawn: new Map(), // name -> <tr> of a row in sight
  chosen: '', // the picker's variable
  timing: { hello: 0, drawn: 0 }, // performance.now() of the last hello and its table drawn
};

function $(id) { return document.getElementById(id); }

// Text that is already there is not set again: the status comes twice a
// second and mostly says what it said.
function setText(id, text) {
  const el = $(id);
  if (el.textContent !== text) el.textContent = text;
}

function serverNow() { return Date.now() + view.clockOffsetMs; }

// Every time on the page is the browser's local time; the header names the zone.
function clock(date) { return date.toTimeString().slice(0, 8); }
function clockMs(date) {
  return clock(date) + '.' + String(date.getMilliseconds()).padStart(3, '0');
}
function zoneText() {
  const minutes = -new Date().getTimezoneOffset();
  const sign = minutes < 0 ? '-' : '+';
  const hhmm = String(Math.floor(Math.abs(minutes) / 60)).padStart(2, '0') + ':' +
    String(Math.abs(minutes) % 60).padStart(2, '0');
  let name = '';
  try { name = Intl.DateTimeFormat().resolvedOptions().timeZone || ''; } catch (e) { name = ''; }
  return 'times in ' + (name ? name + ' ' : '') + '(UTC' + sign + hhmm + ')';
}

// A time from the server as ms since the epoch: a number, or ISO 8601 text.
function epochMs(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string') {
    const ms = Date.parse(value);
    return Number.isFinite(ms) ? ms : 0;
  }
  return 0;
}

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
function num(v, digits) { return typeof v === 'number' ? v.toFixed(digits) : '-'; }

function showLink(link) {
  const wasUp = !view.link || view.link.linkUp !== false;
  view.link = link;
  if (wasUp !== (link.linkUp !== false)) draw(false);
  const state = $('link-state');
  setText('link-state', link.linkUp ? 'link up' : 'link down');
  state.className = 'badge ' + (link.linkUp ? 'up' : 'down');
  const since = epochMs(link.linkSinceMs !== undefined ? link.linkSinceMs : link.linkSince);
  setText('link-since', since ? 'since ' + clock(new Date(since - view.clockOffsetMs)) : '');
  setText('link-device', link.device);
  setText('link-settings', link.settings);
  setText('link-stations', link.stations);
  setText('link-runmode', link.runMode === 2
    ? '2 (writes go to the PLC)' : link.runMode + ' (writes reach the image only)');
  setText('link-rate', num(link.transactionsPerS, 1));
  setText('link-retries', num(link.retriesPerMin, 1));
  setText('link-giveups', num(link.giveupsPerMin, 1));
  const measured = link.measuredCycleUs !== undefined ? link.measuredCycleUs : link.cycleUs;
  setText('link-predicted', ms(link.predictedCycleUs));
  setText('link-measured', ms(measured));
  setText('link-load', typeof link.busLoad === 'number'
    ? (link.busLoad * 100).toFixed(0) + ' %' : '-');
  showGiveupCauses(link.giveupCauses || []);
  showBusTime(link);
  // Each station's time-out as the tool has learned it from late answers.
  $('link-timeouts').textContent = (link.stationTimeouts || []).map((t) =>
    'station ' + t.station + ': ' + t.timeoutMs.toFixed(0) + ' ms' +
    (t.answersInMs === null ? '' : ' (answers in ' + t.answersInMs.toFixed(0) + ' ms)') +
    ', guard ' + t.lateGuardMs.toFixed(0) + ' ms').join('; ') || '-';
}

// Each station's part of the last pass, what its silence cost and what its
// rest saved; and whether the pass fits the scan period.
function showBusTime(link) {
  const policy = link.policy || {};
  const parts = [];
  parts.push(policy.rest ? 'silent stations rest' : 'no rests');
  parts.push(policy.holeLearning ? 'holes learned' : 'no hole learning');
  setText('link-policy', parts.join(', '));
  view.busLink = link;
  const showAll = $('bus-all').checked;
  const key = JSON.stringify([link.stationShares, link.savedUs, link.scanPeriodUs,
    link.predictedCycleUs, showAll]);
  if (key === view.busShown) return;
  view.busShown = key;
  const body = $('bus-table').tBodies[0];
  body.textContent = '';
  // Largest share first; on a long line only the stations worth naming
  // (the server says which) unless all are asked for.
  const shares = (link.stationShares || []).slice().sort((a, b) => b.share - a.share ||
    a.station - b.station);
  const hidden = shares.filter(st => !st.named).length;
  $('bus-all-label').hidden = hidden === 0 && !showAll;
  setText('bus-all-count', String(shares.length));
  for (const st of shares) {
    if (!showAll && !st.named) continue;
    const tr = body.insertRow();
    tr.className = st.restPasses > 0 ? 'resting' : st.failingUs > 0 ? 'failing' : '';
    const probed = st.probeEveryPasses > 0 ? ', probed every ' + st.probeEveryPasses +
      ' passes (about ' + ms(st.probeEveryUs) + ')' : '';
    const never = st.neverAnswered && (st.restPasses > 0 || st.failingUs > 0) ?
      ', never answered since start' : '';
    const cells = [String(st.station), (st.share * 100).toFixed(0) + ' %', String(st.blocks),
      st.failingUs > 0 ? ms(st.failingUs) : '-',
      st.restPasses > 0 ? st.restPasses + ' passes, saves ' + ms(st.savedUs) + probed + never :
        never ? never.slice(2) : '-'];
    for (const text of cells) tr.insertCell().textContent = text;
  }
  let note = showAll || hidden === 0 ? '' : hidden + ' other stations not shown. ';
  if (link.savedUs > 0) note = 'Resting stations save ' + ms(link.savedUs) + ' a pass. ';
  if (link.scanPeriodUs > 0 && link.predictedCycleUs > link.scanPeriodUs) {
    note += 'The predicted pass is longer than the scan period (' + ms(link.scanPeriodUs) +
      ') by ' + ms(link.predictedCycleUs - link.scanPeriodUs) + '.';
  }
  setText('bus-note', note);
}

// The variables whose address the driver has learned the PLC does not have.
function showHoles() {
  const holes = view.rows.filter((row) => row.quality === 'bad address').map((row) =>
    row.name + ': station ' + row.station + ', ' + (AREA_NAMES[row.area] || row.area) + ' ' +
    row.address + ' (' + row.reason + ')');
  const key = holes.join('\n');
  if (key === view.holesShown) return;
  view.holesShown = key;
  const list = $('holes');
  list.textContent = '';
  for (const text of holes) {
    const li = document.createElement('li');
    li.textContent = text;
    list.appendChild(li);
  }
  if (!list.firstChild) {
    const li = document.createElement('li');
    li.className = 'hint';
    li.textContent = 'none';
    list.appendChild(li);
  }
}

function sampleLink() {
  const link = view.link;
  if (!link || !view.streamOpen) return;
  const measured = link.measuredCycleUs !== undefined ? link.measuredCycleUs : link.cycleUs;
  view.linkData.push([new Date(), (measured || 0) / 1000, link.retriesPerMin || 0,
    link.giveupsPerMin || 0]);
  trim(view.linkData);
  drawLinkChart();
}

// --- the rows as data -------------------------------------------------------------

function rowType(row) { return row.valueType || row.type; }
// How the row's type reads, as the hello describes it; a type the hello did
// not describe reads one element a word.
function rowReading(row) {
  return view.valueTypes.get(rowType(row)) || { words: 1, reading: '', hint: '' };
}
// The value as the terminal table prints it.
function rowText(row) { return row.valueText !== undefined ? row.valueText : row.text; }

// The offset of the first element in the area: bits for bit areas
// ("byte.bit"), words for word areas (an even byte number).
function addressNumber(row) {
  const text = String(row.address);
  if (row.area <= 2) {
    const [byte, bit] = text.split('.');
    return Number(byte) * 8 + Number(bit || 0);
  }
  return Number(text) / 2;
}

// The reference number as Modbus pollers show it: five digits, the table's
// first digit leading (00001 for the first coil, 40101).
function referenceText(row) {
  if (typeof row.reference !== 'number') return '';
  return String(row.reference).padStart(5, '0');
}

function valueNumber(row) {
  if (!hasValue(row) || !Array.isArray(row.values) || !row.values.length) {
    return null;
  }
  const v = row.values[0];
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && /^0x[0-9a-f]+$/i.test(v)) return parseInt(v, 16);
  return null;
}

function hexWord(n, bits) {
  return bits ? String(n) : '0x' + Number(n).toString(16).toUpperCase().padStart(4, '0');
}

function valueText(row) {
  if (!hasValue(row)) return '-';
  if (view.showRaw && Array.isArray(row.raw)) {
    const bits = row.area <= 2;
    return row.raw.map((n) => hexWord(n, bits)).join(bits ? ',' : ' ');
  }
  return rowText(row);
}

// The page's own fields of a row: what sorting and filtering need, computed once.
function prepare(row, old) {
  row.lowerName = row.name.toLowerCase();
  row.addressKey = addressNumber(row);
  const lastGood = epochMs(row.lastGoodMs !== undefined ? row.lastGoodMs : row.lastGood);
  // Browser time of the last good answer.
  row.lastGoodLocal = lastGood ? lastGood - view.clockOffsetMs
    : old && row.quality !== 'never read' ? old.lastGoodLocal : 0;
  if (old && old.lastGoodLocal > row.lastGoodLocal) row.lastGoodLocal = old.lastGoodLocal;
  return row;
}

function ageSeconds(row) {
  return row.lastGoodLocal ? Math.max(0, (Date.now() - row.lastGoodLocal) / 1000) : null;
}

function ageText(row) {
  const s = ageSeconds(row);
  if (s === null) return '-';
  return s < 60 ? s.toFixed(1) + ' s' : s < 3600 ? (s / 60).toFixed(1) + ' min'
    : (s / 3600).toFixed(1) + ' h';
}

function qualityClass(q) {
  return q === 'good' ? 'good' : q === 'stale' ? 'stale' : q === 'bad address' ? 'bad' : 'never';
}

// A value is shown while it is good or stale (the last the PLC gave).
function hasValue(row) { return row.quality === 'good' || row.quality === 'stale'; }

// The quality with its reason: "stale, station resting", "bad address
// (illegal data address)".
function qualityText(row) {
  if (!row.reason) return row.quality;
  return row.quality === 'bad address' ? row.quality + ' (' + row.reason + ')'
    : row.quality + ', ' + row.reason;
}

// A number for the trend, or null where the element has none.
function elementNumber(row, i) {
  if (row.quality !== 'good' || !Array.isArray(row.values)) return null;
  const v = row.values[i];
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && /^0x[0-9a-f]+$/i.test(v)) return parseInt(v, 16);
  return null;
}

// Elements of a variable as its type reads them; a value never read yet has
// none to show but can be pinned all the same.
function elementCount(row) {
  const t = rowReading(row);
  if (t.reading === 'text') return 0;
  return Math.floor(row.count / t.words);
}

// --- sorting and filtering --------------------------------------------------------

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function byPlace(a, b) {
  return a.area - b.area || a.addressKey - b.addressKey || a.station - b.station ||
    a.index - b.index;
}

// Values: numbers in order, then text, then rows with no value.
function byValue(a, b) {
  const x = valueNumber(a);
  const y = valueNumber(b);
  if (x !== null && y !== null) return x - y;
  if (x !== null) return -1;
  if (y !== null) return 1;
  const xs = hasValue(a) ? rowText(a) : null;
  const ys = hasValue(b) ? rowText(b) : null;
  if (xs !== null && ys !== null) return collator.compare(xs, ys);
  return (xs === null) - (ys === null);
}

const COMPARE = {
  index: (a, b) => a.index - b.index,
  name: (a, b) => collator.compare(a.name, b.name),
  area: byPlace,
  address: byPlace,
  station: (a, b) => a.station - b.station || byPlace(a, b),
  type: (a, b) => collator.compare(rowType(a), rowType(b)),
  value: byValue,
  quality: (a, b) => (QUALITY_RANK[a.quality] ?? 3) - (QUALITY_RANK[b.quality] ?? 3),
  // Youngest first, never answered last.
  age: (a, b) => (b.lastGoodLocal || -Infinity) - (a.lastGoodLocal || -Infinity),
  giveups: (a, b) => (a.giveups || 0) - (b.giveups || 0),
};
const LIVE_KEYS = new Set(['value', 'quality', 'age', 'giveups']);

// Orders and filters the rows now; until the next call, rows keep their places.
function arrange() {
  const compare = COMPARE[view.sortKey] || COMPARE.index;
  const dir = view.sortDir;
  const filter = view.filter.toLowerCase();
  const shown = filter === '' ? view.rows.slice() : view.rows.filter((r) =>
    r.lowerName.includes(filter));
  shown.sort((a, b) => dir * compare(a, b) || a.index - b.index);
  view.order = shown.map((r) => r.index);
  view.sortedAt = Date.now();
  view.orderMoved = false;
  for (const th of document.querySelectorAll('#var-table th[data-key]')) {
    th.classList.toggle('sorted-up', th.dataset.key === view.sortKey && dir > 0);
    th.classList.toggle('sorted-down', th.dataset.key === view.sortKey && dir < 0);
  }
  $('resort').hidden = true;
  $('var-count').textContent = (filter === '' ? view.rows.length
    : shown.length + ' of ' + view.rows.length) + ' variables';
  draw(true);
}

// A live column's values moved after the sort: offer to sort again rather
// than move rows under the operator's eyes.
function noteLiveChange() {
  if (!LIVE_KEYS.has(view.sortKey) || view.orderMoved) return;
  view.orderMoved = true;
  const button = $('resort');
  button.hidden = false;
  button.textContent = 'sorted at ' + clock(new Date(view.sortedAt)) + '; sort again';
}

// --- drawing the rows in sight ------------------------------------------------------

function makeRow() {
  const tr = document.createElement('tr');
  tr.className = 'row';
  for (const cls of ['name', 'area', 'address', 'station', 'type', 'value', 'quality', 'age',
    'giveups', 'pins']) {
    const td = document.createElement('td');
    td.className = cls;
    tr.appendChild(td);
  }
  return tr;
}

// A button for each element up to eight; past that, the first seven and a
// field that pins (or unpins) any element by its number.
const PIN_BUTTONS = 8;

function pinButton(row, i, elements) {
  const b = document.createElement('button');
  b.className = 'pin';
  b.type = 'button';
  b.dataset.name = row.name;
  b.dataset.element = i;
  b.title = 'pin ' + row.name + (elements > 1 ? '[' + i + ']' : '');
  b.textContent = elements > 1 ? String(i) : 'pin';
  if (isPinned(row.name, i)) b.classList.add('pinned');
  return b;
}

function fillPins(td, row) {
  td.textContent = '';
  const elements = elementCount(row);
  const buttons = elements > PIN_BUTTONS ? PIN_BUTTONS - 1 : elements;
  for (let i = 0; i < buttons; ++i) td.appendChild(pinButton(row, i, elements));
  if (elements > buttons) {
    const at = document.createElement('input');
    at.className = 'pin-at';
    at.type = 'number';
    at.min = '0';
    at.max = String(elements - 1);
    at.placeholder = buttons + '..' + (elements - 1);
    at.title = 'pin element ' + buttons + ' to ' + (elements - 1) + ' of ' + row.name +
      ' (its number, then Enter)';
    at.dataset.name = row.name;
    td.appendChild(at);
  }
}

// Everything of a drawn row that does not change while the run lasts.
function fillFixed(tr, row) {
  tr.dataset.name = row.name;
  tr.dataset.index = row.index;
  const c = tr.cells;
  c[0].textContent = row.name;
  c[0].title = row.name;
  c[1].textContent = AREA_NAMES[row.area] || row.area;
  c[2].textContent = row.address;
  const ref = referenceText(row);
  if (ref) {
    const span = document.createElement('span');
    span.className = 'ref';
    span.textContent = ref;
    c[2].append(' ', span);
  }
  c[3].textContent = row.station;
  c[4].textContent = rowType(row);
  fillPins(c[9], row);
}

function fillLive(tr, row, flash) {
  const value = tr.cells[5];
  const text = valueText(row);
  if (value.textContent !== text) {
    value.textContent = text;
    value.title = text;
    if (flash) {
      value.classList.add('flash');
      setTimeout(() => value.classList.remove('flash'), 600);
    }
  }
  // Without the stream, or with the link down, no value shown is known to
  // be what the PLC holds now, whatever its block's last outcome was.
  const linkDown = view.link && view.link.linkUp === false && row.quality === 'good';
  const known = view.streamOpen && !linkDown;
  const q = known ? qualityClass(row.quality) : 'stale';
  tr.className = 'row quality-' + q;
  tr.cells[6].textContent = known ? qualityText(row)
    : view.streamOpen ? 'link down' : 'not known';
  tr.cells[6].className = 'quality quality-' + q;
  tr.cells[7].textContent = ageText(row);
  tr.cells[8].textContent = row.giveups ? String(row.giveups) : '';
}

// Draws the rows in sight of the scroll box (and a few beyond), reusing
// the rows already drawn. `all`: the order changed, refill every row.
function draw(all) {
  const box = $('var-scroll');
  const body = document.querySelector('#var-table tbody');
  const total = view.order.length;
  const first = Math.max(0, Math.floor(box.scrollTop / ROW_PX) - OVERSCAN);
  const inSight = Math.ceil(box.clientHeight / ROW_PX) + 2 * OVERSCAN;
  const last = Math.min(total, first + inSight);

  let top = body.firstElementChild;
  if (!top || !top.classList.contains('spacer')) {
    body.textContent = '';
    top = spacer();
    body.appendChild(top);
    body.appendChild(spacer());
  }
  const bottom = body.lastElementChild;
  top.firstChild.style.height = first * ROW_PX + 'px';
  bottom.firstChild.style.height = (total - last) * ROW_PX + 'px';

  const want = last - first;
  while (body.children.length - 2 > want) body.removeChild(bottom.previousElementSibling);
  while (body.children.length - 2 < want) body.insertBefore(makeRow(), bottom);
  view.drawn.clear();
  let tr = top.nextElementSibling;
  for (let at = first; at < last; ++at, tr = tr.nextElementSibling) {
    const row = view.rows[view.order[at]];
    if (all || tr.dataset.index !== String(row.index)) fillFixed(tr, row);
    fillLive(tr, row, false);
    view.drawn.set(row.name, tr);
  }
}

function spacer() {
  const tr = document.createElement('tr');
  tr.className = 'spacer';
  const td = document.createElement('td');
  td.colSpan = 10;
  tr.appendChild(td);
  return tr;
}

let drawPending = false;
function drawSoon() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => {
    drawPending = false;
    draw(false);
  });
}

// --- rows from the stream ---------------------------------------------------------

function setAllRows(rows) {
  const old = view.byName;
  view.rows = [];
  view.byName = new Map();
  // The hello holds every row, by its place in the variable file.
  for (const row of rows.slice().sort((a, b) => a.index - b.index)) {
    prepare(row, old.get(row.name));
    row.index = view.rows.length;
    view.rows.push(row);
    view.byName.set(row.name, row);
  }
  view.pinned = view.pinned.filter((p) => view.byName.has(p.name) || dropChart(p));
  $('link-variables').textContent = String(view.rows.length);
  showHoles();
  arrange();
  chooseFirst();
  showGiveupVariables();
}

function updateRows(rows) {
  let giveups = false;
  for (const row of rows) {
    const old = view.byName.get(row.name);
    if (!old) continue; // the run's variables are fixed; a new run sends a hello
    row.index = old.index;
    prepare(row, old);
    if ((row.giveups || 0) !== (old.giveups || 0)) giveups = true;
    view.rows[row.index] = row;
    view.byName.set(row.name, row);
    const tr = view.drawn.get(row.name);
    if (tr) fillLive(tr, row, rowText(old) !== rowText(row));
  }
  if (rows.length) {
    noteLiveChange();
    showHoles();
  }
  if (giveups) showGiveupVariables();
  if (view.chosen && rows.some((r) => r.name === view.chosen)) writeHint();
}

// Every row's age, by index, as the server saw it when it sent them.
function updateAges(ages) {
  const now = Date.now();
  const n = Math.min(ages.length, view.rows.length);
  for (let i = 0; i < n; ++i) {
    if (typeof ages[i] === 'number') view.rows[i].lastGoodLocal = now - ages[i];
  }
  refreshAges();
  if (view.sortKey === 'age') noteLiveChange();
}

function refreshAges() {
  for (const [name, tr] of view.drawn) {
    tr.cells[7].textContent = ageText(view.byName.get(name));
  }
}

// --- give-ups -----------------------------------------------------------------

function fillCounts(body, entries, none) {
  body.textContent = '';
  if (!entries.length) {
    const tr = body.insertRow();
    const td = tr.insertCell();
    td.colSpan = 2;
    td.className = 'hint';
    td.textContent = none;
    return;
  }
  for (const [label, count] of entries) {
    const tr = body.insertRow();
    tr.insertCell().textContent = label;
    tr.insertCell().textContent = String(count);
  }
}

function showGiveupCauses(causes) {
  const entries = causes.filter((c) => c.count > 0).sort((a, b) => b.count - a.count)
    .map((c) => [c.text, c.count]);
  const key = JSON.stringify(entries);
  if (key === view.causesShown) return;
  view.causesShown = key;
  fillCounts(document.querySelector('#giveup-causes tbody'), entries, 'no give-ups');
}

// The variables whose blocks were given up most.
function showGiveupVariables() {
  const top = view.rows.filter((r) => r.giveups > 0)
    .sort((a, b) => b.giveups - a.giveups || a.index - b.index).slice(0, 10)
    .map((r) => [r.name, r.giveups]);
  fillCounts(document.querySelector('#giveup-variables tbody'), top,
    'no variable given up');
}

// --- trends ---------------------------------------------------------------

function trim(data) {
  const oldest = Date.now() - TREND_SECONDS * 1000;
  while (data.length && data[0][0].getTime() < oldest) data.shift();
}

function isPinned(name, element) {
  return view.pinned.some((p) => p.name === name && p.element === element);
}

function dropChart(p) {
  if (p.chart) p.chart.destroy();
  if (p.div) p.div.remove();
  return false;
}

function togglePin(name, element) {
  const at = view.pinned.findIndex((p) => p.name === name && p.element === element);
  const row = view.byName.get(name);
  if (!row) return;
  if (at >= 0) {
    dropChart(view.pinned[at]);
    view.pinned.splice(at, 1);
    for (const point of view.pinnedData) point.splice(at + 1, 1);
  } else {
    const label = elementCount(row) > 1 ? name + '[' + element + ']' : name;
    const div = document.createElement('div');
    div.className = 'chart pinned';
    div.dataset.label = label;
    div.dataset.points = '0';
    $('pinned-charts').appendChild(div);
    view.pinned.push({ name, element, label, div, chart: null });
    for (const point of view.pinnedData) point.push(null);
  }
  if (!view.pinned.length) view.pinnedData = [];
  $('pinned-empty').hidden = view.pinned.length > 0;
  for (const b of document.querySelectorAll('button.pin[data-name="' + CSS.escape(name) +
    '"][data-element="' + element + '"]')) {
    b.classList.toggle('pinned', at < 0);
  }
  samplePinned();
}

function samplePinned() {
  if (view.pinned.length) {
    const point = [new Date()];
    for (const p of view.pinned) {
      const row = view.byName.get(p.name);
      point.push(row && view.streamOpen ? elementNumber(row, p.element) : null);
    }
    view.pinnedData.push(point);
    trim(view.pinnedData);
  }
  drawPinnedCharts();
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
    valueFormatter: (t) => clock(new Date(t)),
  },
};

// One chart per pinned value, each with its own scale and the same time
// span, so a 23.5 degree temperature is not a flat line under an 800 ramp.
function drawPinnedCharts() {
  if (!view.pinned.length || !haveDygraph()) return;
  const start = view.pinnedData.length ? view.pinnedData[0][0].getTime() : Date.now();
  const window = [start, Math.max(Date.now(), start + 1000)];
  view.pinned.forEach((p, i) => {
    const data = view.pinnedData.map((point) => [point[0], point[i + 1]]);
    p.div.dataset.points = String(data.length);
    if (!data.length) return;
    if (!p.chart) {
      p.chart = new Dygraph(p.div, data, {
        labels: ['time', p.label], title: p.label, legend: 'always', titleHeight: 22,
        connectSeparatedPoints: false, axes: TIME_AXIS, dateWindow: window,
        axisLabelFontSize: 12, yLabelWidth: 14,
      });
    } else {
      p.chart.updateOptions({ file: data, dateWindow: window });
    }
  });
}

function drawLinkChart() {
  const div = $('link-chart');
  div.dataset.points = String(view.linkData.length);
  if (!haveDygraph() || !view.linkData.length) return;
  if (!view.linkChart) {
    view.linkChart = new Dygraph(div, view.linkData, {
      labels: ['time', 'cycle ms', 'retries/min', 'give-ups/min'],
      title: 'Link', legend: 'always',
      series: { 'retries/min': { axis: 'y2' }, 'give-ups/min': { axis: 'y2' } },
      axes: { ...TIME_AXIS, y2: { independentTicks: true } },
      ylabel: 'cycle ms', y2label: 'per minute',
    });
  } else {
    view.linkChart.updateOptions({ file: view.linkData });
  }
}

// --- events -------------------------------------------------------------------

function addEvents(events) {
  const list = $('events');
  const fragment = document.createDocumentFragment();
  for (const e of events) {
    if (e.seq <= view.seenEvents) continue;
    view.seenEvents = e.seq;
    // A repeat of a known cause takes the place of the event it counts on.
    if (e.replaces) {
      const old = list.querySelector('li[data-seq="' + Number(e.replaces) + '"]') ||
        fragment.querySelector('li[data-seq="' + Number(e.replaces) + '"]');
      if (old) old.remove();
    }
    const li = document.createElement('li');
    li.dataset.seq = e.seq;
    if (e.type) li.dataset.type = e.type;
    if (/given up|dropped|refused|failed|unfinished|down/.test(e.outcome || e.state || '')) {
      li.className = 'bad';
    }
    const time = document.createElement('time');
    const at = epochMs(e.timeMs !== undefined ? e.timeMs : e.time);
    time.dateTime = e.time || '';
    time.textContent = at ? clockMs(new Date(at - view.clockOffsetMs)) : String(e.time || '');
    li.appendChild(time);
    li.appendChild(document.createTextNode(e.text));
    fragment.insertBefore(li, fragment.firstChild);
    // A write's outcome is its write_request event (a write event is one of
    // its records); a one-shot read has one event.
    if (e.request !== undefined && (e.type === 'write_request' || e.type === 'read_once')) {
      view.outcomes.set(e.request, e);
      if (view.outcomes.size > 200) view.outcomes.delete(view.outcomes.keys().next().value);
      if (view.requests.has(e.request)) showOutcome(e.request, e);
    }
  }
  list.insertBefore(fragment, list.firstChild);
  while (list.children.length > 500) list.removeChild(list.lastChild);
}

// --- frames -----------------------------------------------------------------------

function refreshFrames() {
  if (!$('frames-details').open || !view.streamOpen) return;
  api('/api/frames').then(({ status, json }) => {
    if (status !== 200 || !Array.isArray(json.frames)) return;
    $('frames').textContent = json.frames.map((f) => {
      const at = epochMs(f.timeMs !== undefined ? f.timeMs : f.time);
      return (at ? clockMs(new Date(at - view.clockOffsetMs)) : f.time) + ' ' + f.text;
    }).join('\n') || 'no frames yet';
  }, () => {});
}

// --- the variable picker ---------------------------------------------------------------

// A variable whose written value reads back: coils or holding registers.
function readsBack(row) { return row.writable && (row.area === 1 || row.area === 4); }

function chooseFirst() {
  if (view.chosen && view.byName.has(view.chosen)) {
    writeHint();
    return;
  }
  const first = view.rows.find(readsBack) || view.rows.find((r) => r.writable) || view.rows[0];
  choose(first ? first.name : '');
}

function choose(name) {
  view.chosen = name;
  $('write-variable').value = name;
  closeChoices();
  writeHint();
}

// Names starting with what is typed come first, then names containing it.
function matches(text) {
  const t = text.toLowerCase();
  const starts = [];
  const contains = [];
  for (const row of view.rows) {
    const at = row.lowerName.indexOf(t);
    if (at === 0) starts.push(row);
    else if (at > 0 && contains.length < CHOICES) contains.push(row);
    if (starts.length >= CHOICES) break;
  }
  return starts.concat(contains).slice(0, CHOICES);
}

function showChoices() {
  const list = $('write-choices');
  const text = $('write-variable').value.trim();
  const found = matches(text);
  list.textContent = '';
  for (const row of found) {
    const li = document.createElement('li');
    li.dataset.name = row.name;
    li.setAttribute('role', 'option');
    li.textContent = row.name;
    const note = document.createElement('span');
    note.className = 'hint';
    note.textContent = (AREA_NAMES[row.area] || row.area) + ' ' + row.address +
      (!row.writable ? ', read only' : WRITES_ELSEWHERE[row.area] ? ', reads elsewhere' : '');
    li.appendChild(note);
    li.addEventListener('mousedown', (e) => {
      e.preventDefault();
      choose(row.name);
    });
    list.appendChild(li);
  }
  if (!found.length) {
    const li = document.createElement('li');
    li.className = 'hint';
    li.textContent = 'no variable matches';
    list.appendChild(li);
  }
  list.hidden = false;
  view.activeChoice = -1;
}

function closeChoices() {
  $('write-choices').hidden = true;
  view.activeChoice = -1;
}

function moveChoice(step) {
  const items = [...$('write-choices').querySelectorAll('li[data-name]')];
  if (!items.length) return;
  view.activeChoice = Math.max(0, Math.min(items.length - 1, view.activeChoice + step));
  items.forEach((li, i) => li.classList.toggle('active', i === view.activeChoice));
  items[view.activeChoice].scrollIntoView({ block: 'nearest' });
}

function pickerKey(e) {
  const list = $('write-choices');
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    if (list.hidden) showChoices();
    moveChoice(e.key === 'ArrowDown' ? 1 : -1);
    e.preventDefault();
  } else if (e.key === 'Enter' && !list.hidden) {
    const items = [...list.querySelectorAll('li[data-name]')];
    const pick = items[view.activeChoice] || items.find((li) =>
      li.dataset.name.toLowerCase() === e.target.value.trim().toLowerCase()) || items[0];
    if (pick) choose(pick.dataset.name);
    e.preventDefault();
  } else if (e.key === 'Escape') {
    closeChoices();
  }
}

function pickerDone() {
  closeChoices();
  const typed = $('write-variable').value.trim();
  const exact = view.byName.get(typed) ||
    view.rows.find((r) => r.lowerName === typed.toLowerCase());
  if (exact) choose(exact.name);
  else if (typed === '') $('write-variable').value = view.chosen;
  else writeHint(typed);
}

// --- write and read -------------------------------------------------------------

function writeHint(unknown) {
  const row = unknown === undefined ? view.byName.get(view.chosen) : undefined;
  const note = $('write-note');
  if (!row) {
    $('write-hint').textContent = unknown ? 'no variable named "' + unknown + '"' : '';
    note.hidden = true;
    $('write-submit').disabled = true;
    $('read-submit').disabled = true;
    return;
  }
  const unit = (row.area <= 2 ? ' bit' : ' word') + (row.count === 1 ? '' : 's');
  let hint = (AREA_NAMES[row.area] || 'area ' + row.area) + ' ' + row.address +
    (referenceText(row) ? ' (' + referenceText(row) + ')' : '') + ', ' + row.count + unit +
    ': ' + (rowReading(row).hint || rowType(row));
  if (!row.writable) hint = 'area ' + row.area + ' cannot be written; read once only';
  else if (!view.httpWrites) hint = 'writes over HTTP are off (start with --http-writes)';
  $('write-hint').textContent = hint;
  note.textContent = WRITES_ELSEWHERE[row.area] || '';
  note.hidden = !WRITES_ELSEWHERE[row.area];
  $('write-submit').disabled = !row.writable || !view.httpWrites;
  $('read-submit').disabled = false;
}

function parseValues(row, text) {
  const reading = rowReading(row).reading;
  if (reading === 'text') return [text];
  // An empty field ("7, , 8") is sent as it is, and refused as the API and
  // the command line refuse it, never dropped so that 8 lands in word 1.
  if (text.trim() === '') return [];
  const parts = text.split(',').map((s) => s.trim());
  return parts.map((s) => {
    if (reading === 'hex' || /^0x/i.test(s)) return s;
    // Decimal as a person types it: 0100 is one hundred.
    if (/^[+-]?\d+$/.test(s)) return parseInt(s, 10);
    const n = Number(s);
    return /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(s) && Number.isFinite(n) ? n : s;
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
  // Which records of a write failed, and how.
  const failed = Array.isArray(event.failed) ? event.failed.map((f) =>
    (f.count > 1 ? 'records ' + f.record + '..' + (f.record + f.count - 1) : 'record ' + f.record) +
    ' ' + f.outcome + (f.exceptionName ? ' (exception ' + f.exception + ', ' + f.exceptionName +
      ')' : f.cause ? ' (' + f.cause + ')' : '')).join('; ') + (event.failedLeft ? '; ' + event.failedLeft + ' more' : '') : '';
  setOutcome(asked.kind + ' ' + id + ' ' + asked.name + ': ' + event.outcome +
    (event.cause ? ' (' + event.cause + ')' : '') + (failed ? ': ' + failed : '') +
    (event.valueText ? ' = ' + event.valueText : ''), good ? 'ok' : 'failed');
}

function submit(kind) {
  const name = view.chosen;
  const row = view.byName.get(name);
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
      if (Array.isArray(json.notes) && json.notes.length) {
        $('write-note').textContent = json.notes.join('; ');
        $('write-note').hidden = false;
      }
      if (view.outcomes.has(json.id)) showOutcome(json.id, view.outcomes.get(json.id));
    } else {
      setOutcome(kind + ' ' + name + ': refused (' + status + '): ' + (json.error || ''),
        'failed');
    }
  }, () => setOutcome(kind + ' ' + name + ': not sent: vexolan-host does not answer ' +
    '(stopped, or the connection to it is gone)', 'failed'));
}

// --- the stream -------------------------------------------------------------------

// A stream that fails or is refused is tried again after a wait that doubles
// up to half a minute, and never before the server's Retry-After; the
// header says why and when.
function retryLater(why, retryAfterS) {
  view.streamOpen = false;
  document.body.classList.add('view-lost');
  const state = $('link-state');
  state.textContent = 'not known';
  state.className = 'badge unknown';
  draw(false);
  const backoff = Math.min(RETRY_LONGEST_MS, RETRY_FIRST_MS * 2 ** Math.min(view.retries, 5));
  const wait = Math.max(backoff, (retryAfterS || 0) * 1000);
  view.retries += 1;
  view.retryAt = Date.now() + wait;
  view.retryWhy = why;
  showRetry();
  clearTimeout(view.retryTimer);
  view.retryTimer = setTimeout(connect, wait);
}

function showRetry() {
  if (view.streamOpen || !view.retryAt) return;
  const s = Math.max(0, Math.ceil((view.retryAt - Date.now()) / 1000));
  $('view-state').textContent = view.retryWhy + '; ' +
    (s > 0 ? 'retrying in ' + s + ' s' : 'retrying now') + ' (attempt ' + (view.retries + 1) + ')';
}

function handleMessage(name, data) {
  if (name === 'hello') {
    view.timing.hello = performance.now();
    // Another run of the tool: its events, requests and rows start again.
    if (view.run && data.run !== view.run) {
      window.location.reload();
      return;
    }
    view.run = data.run;
    view.clockOffsetMs = epochMs(data.nowMs !== undefined ? data.nowMs : data.now) - Date.now();
    view.httpWrites = data.httpWrites;
    view.valueTypes = new Map((data.valueTypes || []).map((t) => [t.name, t]));
    $('link-writes').textContent = data.httpWrites ? 'on' : 'off (--http-writes)';
    view.streamOpen = true;
    view.retries = 0;
    view.retryAt = 0;
    document.body.classList.remove('view-lost');
    $('view-state').textContent = '';
    // Each hello is a fresh start: the run may be a new one.
    view.seenEvents = 0;
    $('events').textContent = '';
    setAllRows(data.variables || []);
    showLink(data.link);
    addEvents(data.events || []);
    writeHint();
    refreshFrames();
    view.timing.drawn = performance.now();
  } else if (name === 'values') {
    updateRows(data.variables || []);
  } else if (name === 'ages') {
    updateAges(data.ageMs || []);
  } else if (name === 'status') {
    if (data.nowMs !== undefined || data.now !== undefined) {
      view.clockOffsetMs = epochMs(data.nowMs !== undefined ? data.nowMs : data.now) - Date.now();
    }
    showLink(data.link);
  } else if (name === 'events') {
    addEvents(data.events || []);
  }
}

// One block of server-sent events ("event: NAME\ndata: JSON").
function dispatch(block) {
  let name = 'message';
  const data = [];
  for (const line of block.split('\n')) {
    if (line.startsWith('event:')) name = line.slice(6).trim();
    else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
  }
  if (!data.length) return;
  handleMessage(name, JSON.parse(data.join('\n')));
}

// The stream through fetch rather than EventSource, which shows neither the
// status of a refusal nor its reason.
async function connect() {
  const headers = { Accept: 'text/event-stream' };
  if (view.token) headers['X-Vexolan-Token'] = view.token;
  const abort = new AbortController();
  let heard = Date.now();
  const watchdog = setInterval(() => {
    if (Date.now() - heard > STREAM_SILENT_MS) abort.abort();
  }, 5000);
  try {
    const res = await fetch('/api/stream', { headers, cache: 'no-store', signal: abort.signal });
    if (res.status !== 200) {
      const json = await res.json().catch(() => ({}));
      const after = Number(res.headers.get('Retry-After')) || 0;
      retryLater('the view was refused (' + res.status + '): ' + (json.error || res.statusText),
        after);
      return;
    }
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    let scanned = 0; // the hello of a large table comes in many pieces: look at each once
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      heard = Date.now();
      buffer += decoder.decode(value, { stream: true });
      let end;
      while ((end = buffer.indexOf('\n\n', Math.max(0, scanned - 1))) >= 0) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        scanned = 0;
        dispatch(block);
      }
      scanned = buffer.length;
    }
    retryLater('vexolan-host ended the stream');
  } catch (err) {
    retryLater(abort.signal.aborted ? 'vexolan-host fell silent'
      : 'vexolan-host is not answering');
  } finally {
    clearInterval(watchdog);
  }
}

function start() {
  $('time-zone').textContent = zoneText();
  for (const th of document.querySelectorAll('#var-table th[data-key]')) {
    // Ascending, descending, then back to the order of the variable file.
    th.addEventListener('click', () => {
      if (view.sortKey !== th.dataset.key) {
        view.sortKey = th.dataset.key;
        view.sortDir = 1;
      } else if (view.sortDir > 0) {
        view.sortDir = -1;
      } else {
        view.sortKey = 'index';
        view.sortDir = 1;
      }
      arrange();
    });
  }
  $('resort').addEventListener('click', arrange);
  $('filter').addEventListener('input', (e) => {
    view.filter = e.target.value;
    arrange();
  });
  $('bus-all').addEventListener('change', () => {
    if (view.busLink) showBusTime(view.busLink);
  });
  $('show-raw').addEventListener('change', (e) => {
    view.showRaw = e.target.checked;
    draw(false);
  });
  $('var-scroll').addEventListener('scroll', drawSoon, { passive: true });
  window.addEventListener('resize', drawSoon);
  document.querySelector('#var-table tbody').addEventListener('click', (e) => {
    const b = e.target.closest('button.pin');
    if (b) togglePin(b.dataset.name, Number(b.dataset.element));
  });
  document.querySelector('#var-table tbody').addEventListener('keydown', (e) => {
    const at = e.target.closest('input.pin-at');
    if (!at || e.key !== 'Enter') return;
    const element = Number(at.value);
    if (at.value !== '' && Number.isInteger(element) && element >= 0 &&
      element <= Number(at.max)) {
      togglePin(at.dataset.name, element);
      at.value = '';
    }
  });
  const picker = $('write-variable');
  picker.addEventListener('input', showChoices);
  picker.addEventListener('focus', () => picker.select());
  picker.addEventListener('keydown', pickerKey);
  picker.addEventListener('blur', pickerDone);
  picker.addEventListener('search', () => { if (picker.value === '') showChoices(); });
  $('write-form').addEventListener('submit', (e) => {
    e.preventDefault();
    submit('write');
  });
  $('read-submit').addEventListener('click', () => submit('read'));
  $('frames-details').addEventListener('toggle', refreshFrames);
  setInterval(() => {
    refreshAges();
    samplePinned();
    sampleLink();
    showRetry();
  }, SAMPLE_MS);
  setInterval(refreshFrames, 2000);
  arrange();
  connect();
}

window.browserView = view;
document.addEventListener('DOMContentLoaded', start);
