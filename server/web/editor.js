// Velquor's editor in the browser: the text, the picture the server draws from it, the warnings,
// and the cell under the text cursor marked in the picture. Everything goes to this server only.
'use strict';

const EXAMPLE = [
  '# SPI transfer in mode 0: MOSI sends 0xA5 while MISO answers 0x3C, most significant bit first.',
  '# Data changes on the falling edge of SCLK; a and b mark the first and the last sampling edge.',
  '     =    |             |',
  'CS   =~~\\_________________/~~',
  'SCLK =____~_~_~_~_~_~_~_~____',
  'MOSI =---<1*0*1*0*0*1*0*1>---',
  'MISO =---<0*0*1*1*1*1*0*0>---',
  '',
].join('\n');
const STORED = 'velquor.document';
const STORED_NAME = 'velquor.name';
const STORED_ZOOM = 'velquor.zoom';
const MAX_DRAWN_CELLS = 128;
const QUIET_MS = 30;
const WINDOWED_ROWS = 150;
const MAX_FILE_BYTES = 16 << 20; // a text area grows slow long before the desktop's bound

const $ = (id) => document.getElementById(id);
const text = $('text');
const picture = $('picture');
const band = $('band');
const view = $('view');
const statusLine = $('status');

let name = 'untitled';
let sequence = 0; // of the last request for a picture
let shown = 0; // of the request whose picture is shown
let edits = 0; // of the text: a scrolled view asks again for the same one
let shownEdit = 0; // of the text the picture shows
let inFlight = null;
let layout = null; // of the picture shown
let pictureUrl = null;
let shownPicture = null; // the bytes of the picture shown, an SVG unless shownWindow says a part
let shownWindow = null; // the part of a tall picture shown: {top, height}
let storeTimer = 0;
let redrawTimer = 0;
let keyTime = 0; // when the newest edit happened, for the time to its picture
let keyDown = 0;
let bandPlace = ''; // where the band was put last
let before = null; // {text, name}: the user's text that the last open replaced
let untouched = true; // the text is as an open or the example put it, not edited since
let zoom = 1; // the picture's scale option: 1, screen metrics; 2, the export's

function say(message) {
  statusLine.textContent = message;
}

function setName(value) {
  name = value || 'untitled';
  $('name').textContent = name;
  document.title = name + ' \u2013 Velquor';
}

function baseName() {
  const stem = name.replace(/\.[^.]*$/, '');
  return stem && stem !== 'untitled' ? stem : 'diagram';
}

async function post(path, body, signal) {
  return fetch(path, {
    method: 'POST',
    body,
    signal,
    headers: { 'Content-Type': typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/octet-stream' },
    cache: 'no-store',
  });
}

// The text's lines: where each starts, so that a line and column become an offset.
function lineStarts(value) {
  const starts = [0];
  for (let i = value.indexOf('\n'); i >= 0; i = value.indexOf('\n', i + 1)) starts.push(i + 1);
  return starts;
}

function lineOf(starts, offset) {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// Line and column from 1, as the warnings give them.
function goTo(line, column) {
  const value = text.value;
  const starts = lineStarts(value);
  const l = Math.min(Math.max(line, 1), starts.length) - 1;
  const end = l + 1 < starts.length ? starts[l + 1] - 1 : value.length;
  const at = Math.min(starts[l] + Math.max(column, 1) - 1, end);
  text.focus();
  text.setSelectionRange(at, at);
  const lineHeight = parseFloat(getComputedStyle(text).lineHeight) || 19;
  const top = l * lineHeight;
  if (top < text.scrollTop || top + lineHeight > text.scrollTop + text.clientHeight)
    text.scrollTop = Math.max(0, top - text.clientHeight / 2);
  markCell();
}

function problemItem(kind, line, column, message) {
  const li = document.createElement('li');
  li.className = kind;
  const words = (kind === 'error' ? 'error: ' : '') + message;
  if (line > 0) {
    const a = document.createElement('a');
    a.href = '#';
    a.textContent = line + ':' + column + ': ' + words;
    a.addEventListener('click', (e) => {
      e.preventDefault();
      goTo(line, column);
    });
    li.append(a);
  } else {
    li.textContent = words;
  }
  return li;
}

function showProblems(report, failure) {
  const list = $('problems');
  const items = [];
  if (failure) items.push(problemItem('error', 0, 0, failure));
  if (report && report.error) {
    const e = report.error;
    items.push(problemItem('error', e.line || 0, e.column || 0, e.text));
  }
  for (const w of (report && report.warnings) || []) items.push(problemItem('warning', w.line, w.column, w.text));
  list.replaceChildren(...items);
}

function showNotes(file, notes) {
  $('notes').replaceChildren(
    ...notes.map((n) => {
      const li = document.createElement('li');
      li.textContent = file + ':' + n.line + ':' + n.column + ': not imported: ' + n.text;
      return li;
    }),
  );
}

// The cell the text cursor stands on: the one whose character follows it, or the next free cell
// at the end of the row's data; none in a label, on the "=" or off the rows.
function cursorCell() {
  if (!layout || !layout.rows.length) return null;
  const value = text.value;
  const offset = text.selectionDirection === 'backward' ? text.selectionStart : text.selectionEnd;
  const starts = lineStarts(value);
  const line = lineOf(starts, offset) + 1;
  const rows = layout.rows;
  let lo = 0;
  let hi = rows.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid][0] < line) lo = mid + 1;
    else hi = mid;
  }
  const [rowLine, start, length] = rows[lo];
  if (rowLine !== line) return null;
  const cell = offset - starts[line - 1] - start;
  return cell >= 0 && cell <= length ? { row: lo, cell } : null;
}

function markCell() {
  const at = shownEdit === edits ? cursorCell() : null;
  $('cell').textContent = at ? 'Row ' + (at.row + 1) + ', cell ' + (at.cell + 1) : '';
  if (!at || at.cell >= MAX_DRAWN_CELLS) {
    band.hidden = true;
    bandPlace = '';
    return;
  }
  const left = layout.x + at.cell * layout.cellWidth;
  const top = layout.y + at.row * layout.rowStep;
  band.style.left = left + 'px';
  band.style.top = top + 'px';
  band.style.width = layout.cellWidth + 'px';
  band.style.height = layout.rowHeight + 'px';
  band.hidden = false;
  // A band that moved is kept in sight with some of its neighbours, as the desktop's view does;
  // one that stays leaves the view where the user scrolled it.
  const place = [left, top, layout.cellWidth].join();
  if (place === bandPlace) return;
  bandPlace = place;
  const margin = 2 * layout.cellWidth;
  if (left - margin < view.scrollLeft) view.scrollLeft = Math.max(0, left - margin);
  else if (left + layout.cellWidth + margin > view.scrollLeft + view.clientWidth)
    view.scrollLeft = left + layout.cellWidth + margin - view.clientWidth;
  if (top < view.scrollTop) view.scrollTop = top;
  else if (top + layout.rowHeight > view.scrollTop + view.clientHeight)
    view.scrollTop = top + layout.rowHeight - view.clientHeight;
}

// A click in the picture puts the text cursor before the character of the cell hit.
function pictureClicked(e) {
  if (!layout || !layout.rows.length || shownEdit !== edits) return;
  const box = $('paper').getBoundingClientRect();
  const x = e.clientX - box.left;
  const y = e.clientY - box.top;
  const rows = layout.rows;
  const row = Math.min(Math.max(Math.floor((y - layout.y) / layout.rowStep), 0), rows.length - 1);
  const [line, start, length] = rows[row];
  const cell = x < layout.x ? 0 : Math.min(Math.floor((x - layout.x) / layout.cellWidth), length);
  goTo(line, start + cell + 1);
}

// The query of a request for the picture or its report, with the zoom.
function query(...more) {
  const parts = (zoom === 2 ? ['scale=2'] : []).concat(more);
  return parts.length ? '?' + parts.join('&') : '';
}

function setZoom(value, keep = true) {
  zoom = value === 2 ? 2 : 1;
  $('zoom').setAttribute('aria-pressed', String(zoom === 2));
  if (!keep) return;
  try {
    localStorage.setItem(STORED_ZOOM, String(zoom));
  } catch (e) {
    // kept for this page only
  }
}

// Rows of the diagram, as the server counts them for its limits.
function rowCount(value) {
  let rows = 0;
  for (const line of value.split('\n')) if (line.includes('=') && line[0] !== '@') ++rows;
  return rows;
}

// The part of a tall picture to draw: what the view shows and a margin above and below, so that
// a little scrolling needs no new picture.
function wantedWindow() {
  const margin = Math.max(128, Math.round(view.clientHeight / 2));
  return { top: Math.max(0, Math.floor(view.scrollTop) - margin), height: view.clientHeight + 2 * margin };
}

// The picture of the text as it stands; an answer that comes back for an older text is never shown.
// A tall picture is drawn as a PNG of the part in view, as the desktop editor's view draws it: a
// browser takes longer to read an SVG of a thousand rows than the server takes to draw it.
async function redraw(retry = true) {
  const mine = sequence;
  const edit = edits;
  const control = new AbortController();
  inFlight = control;
  const source = text.value;
  const part = rowCount(source) > WINDOWED_ROWS ? wantedWindow() : null;
  try {
    const [image, reportAnswer] = await Promise.all([
      post(part ? 'velquor/png' + query('window=' + part.top + ',' + part.height) : 'velquor/svg' + query(), source,
        control.signal),
      post('velquor/report' + query(), source, control.signal),
    ]);
    const report = reportAnswer.ok ? await reportAnswer.json() : null;
    const failure = reportAnswer.ok ? '' : (await reportAnswer.text()).trim();
    const drawn = image.ok ? await image.blob() : null;
    const refusal = image.ok ? '' : (await image.text()).trim();
    if (mine !== sequence) return;
    // A busy server says when to ask again; the refusal shows meanwhile.
    if (image.status === 503 || reportAnswer.status === 503)
      setTimeout(() => mine === sequence && !inFlight && !redrawTimer && redraw(), 1000);
    if (drawn) {
      const url = URL.createObjectURL(drawn);
      const next = new Image();
      next.src = url;
      await next.decode().catch(() => {});
      if (mine !== sequence) {
        URL.revokeObjectURL(url);
        return;
      }
      layout = report && report.layout ? report.layout : null;
      picture.alt = report && report.alt ? report.alt : 'Timing diagram';
      picture.src = url;
      if (pictureUrl) URL.revokeObjectURL(pictureUrl);
      pictureUrl = url;
      shownPicture = drawn;
      shownWindow = part;
      const paper = $('paper');
      paper.classList.toggle('windowed', !!part);
      paper.style.width = part && layout ? layout.width + 'px' : '';
      paper.style.height = part && layout ? layout.height + 'px' : '';
      picture.style.top = part ? part.top + 'px' : '';
      picture.classList.remove('stale');
    } else {
      // The last picture stays, greyed: it is of an earlier text.
      picture.classList.add('stale');
      shownPicture = null;
      layout = null;
    }
    shown = mine;
    shownEdit = edit;
    showProblems(report, report && report.error ? '' : failure || (report ? '' : refusal));
    markCell();
    // Timed to just after the frame that shows the picture.
    requestAnimationFrame(() =>
      setTimeout(() => {
        if (mine !== sequence) return;
        const ms = performance.now() - keyTime;
        statusLine.dataset.keyMs = ms.toFixed(1);
        document.documentElement.dataset.painted = String(mine);
        say(drawn ? 'Drawn in ' + Math.round(ms) + ' ms' : 'Not drawn');
      }, 0),
    );
  } catch (e) {
    if (e.name === 'AbortError' || mine !== sequence) return;
    if (retry) {
      // A kept connection the server closed meanwhile fails once; a new one does not.
      setTimeout(() => mine === sequence && redraw(false), 50);
      return;
    }
    picture.classList.add('stale');
    showProblems(null, 'The server cannot be reached: ' + e.message);
  } finally {
    if (inFlight === control) inFlight = null;
  }
}

// A view scrolled past the part of a tall picture it has asks for the part now in view.
function scrolled() {
  if (!shownWindow || shown !== sequence || !layout) return;
  const top = view.scrollTop;
  const bottom = Math.min(top + view.clientHeight, layout.height);
  if (top >= shownWindow.top && bottom <= shownWindow.top + shownWindow.height) return;
  keyTime = performance.now();
  schedule();
}

function restore() {
  if (!before) return;
  const { text: kept, name: keptName } = before;
  before = null;
  $('restore').hidden = true;
  setText(kept, keptName);
  untouched = false;
  text.focus();
  say('The text before is back');
}

function edited(e) {
  if (e) untouched = false;
  ++edits;
  // The time of the key behind the edit, else of the edit itself (a paste, a drop, a file).
  keyTime = keyDown || (e && e.timeStamp ? e.timeStamp : performance.now());
  keyDown = 0;
  schedule();
  clearTimeout(storeTimer);
  storeTimer = setTimeout(store, 300);
}

// An edit while nothing is on its way is drawn at once. One while a picture is on its way cancels
// that (it is of an older text) and waits for a pause of QUIET_MS, so that a burst of keys costs
// one drawing rather than one each.
function schedule() {
  document.documentElement.dataset.sent = String(++sequence);
  if (inFlight || redrawTimer) {
    if (inFlight) inFlight.abort();
    inFlight = null;
    clearTimeout(redrawTimer);
    redrawTimer = setTimeout(() => {
      redrawTimer = 0;
      redraw();
    }, QUIET_MS);
  } else {
    redraw();
  }
}

function store() {
  try {
    localStorage.setItem(STORED, text.value);
    localStorage.setItem(STORED_NAME, name);
  } catch (e) {
    say('The text is not kept in this browser: ' + e.message);
  }
}

// Opening a file, an example, a link or pasted WaveJSON replaces the text; the user's own text
// (one edited since it was put there) is kept to be brought back with a button.
function setText(value, fileName) {
  if (!untouched) {
    before = { text: text.value, name };
    $('restore').hidden = false;
  }
  untouched = true;
  text.value = value.replace(/\r\n?/g, '\n');
  setName(fileName);
  text.setSelectionRange(0, 0);
  text.scrollTop = 0;
  store();
  edited();
}

function download(blob, fileName) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// The document as the desktop editor saves it: Windows-1252, lines ended by CR LF.
const CODE_PAGE = (() => {
  const bytes = new Uint8Array(256).map((_, i) => i);
  const chars = new TextDecoder('windows-1252').decode(bytes);
  const map = new Map();
  for (let i = 0; i < 256; ++i) map.set(chars.charCodeAt(i), i);
  return map;
})();

function saveDocument() {
  const value = text.value;
  const bytes = [];
  for (let i = 0; i < value.length; ++i) {
    if (value[i] === '\n') {
      bytes.push(13, 10);
      continue;
    }
    const byte = CODE_PAGE.get(value.charCodeAt(i));
    if (byte === undefined) {
      const starts = lineStarts(value);
      const line = lineOf(starts, i);
      const column = i - starts[line] + 1;
      goTo(line + 1, column);
      say('Not saved: ' + (line + 1) + ':' + column + ' is no character of a Velquor document (Windows-1252)');
      return;
    }
    bytes.push(byte);
  }
  download(new Blob([new Uint8Array(bytes)], { type: 'application/octet-stream' }), baseName() + '.vqd');
  say('Saved ' + baseName() + '.vqd');
}

async function savePicture(format) {
  if (format === 'svg' && shownPicture && !shownWindow && shown === sequence) {
    download(shownPicture, baseName() + '.svg');
    say('Saved ' + baseName() + '.svg');
    return;
  }
  try {
    const answer = await post('velquor/' + format + query(), text.value);
    if (!answer.ok) {
      say('Not drawn: ' + (await answer.text()).trim());
      return;
    }
    download(await answer.blob(), baseName() + '.' + format);
    say('Saved ' + baseName() + '.' + format);
  } catch (e) {
    say('The server cannot be reached: ' + e.message);
  }
}

// Kroki's encoding: the UTF-8 text deflated with the zlib header, in URL-safe base64.
async function encode(value) {
  const stream = new Blob([new TextEncoder().encode(value)]).stream().pipeThrough(new CompressionStream('deflate'));
  const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

async function decode(encoded) {
  const base = encoded.replace(/-/g, '+').replace(/_/g, '/');
  const binary = atob(base + '==='.slice((base.length + 3) % 4));
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
  return new TextDecoder().decode(await new Response(stream).arrayBuffer());
}

function here() {
  return location.origin + location.pathname.replace(/[^/]*$/, '');
}

async function updateLinks() {
  const encoded = await encode(text.value);
  $('picture-link').value = here() + 'velquor/svg/' + encoded + query();
  $('editor-link').value = here() + '#' + encoded;
  // Kroki's clients switch to POST past 4,000 characters, and a server takes 16 KiB by default.
  const length = $('picture-link').value.length;
  $('link-note').hidden = length <= 4000;
  $('link-note').textContent =
    'The picture link is ' + length + ' characters long: some platforms take 4,000 at most, the service 16 KiB unless told otherwise (--max-url).';
}

async function showLinks() {
  await updateLinks();
  $('links').hidden = false;
  $('share').setAttribute('aria-expanded', 'true');
  $('picture-link').focus();
  $('picture-link').select();
}

async function copy(input) {
  input.select();
  try {
    await navigator.clipboard.writeText(input.value);
    say('Link copied');
  } catch (e) {
    say('Press Ctrl+C to copy the selected link');
  }
}

function startsWith(bytes, prefix) {
  return prefix.every((b, i) => bytes[i] === b);
}

function firstChar(bytes) {
  let i = bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf ? 3 : 0;
  while (i < bytes.length && (bytes[i] === 0x20 || bytes[i] === 0x09 || bytes[i] === 0x0a || bytes[i] === 0x0d)) ++i;
  return String.fromCharCode(bytes[i] || 0);
}

// A document, a picture of ours (its document comes back) or a WaveJSON file (imported), by its
// name and else by its first bytes.
async function openFile(file) {
  if (file.size > MAX_FILE_BYTES) {
    say('Cannot open ' + file.name + ': it is larger than the ' + (MAX_FILE_BYTES >> 20) + ' MiB this page opens');
    return;
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  const lower = file.name.toLowerCase();
  const png = startsWith(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const ext = lower.includes('.') ? lower.slice(lower.lastIndexOf('.')) : '';
  const kind = png || ext === '.png' || ext === '.svg' || (!ext && firstChar(bytes) === '<') ? 'picture'
    : ext === '.json' || ext === '.json5' || (!ext && firstChar(bytes) === '{') ? 'wavejson' : 'document';
  const stem = file.name.replace(/\.[^.]*$/, '');
  try {
    if (kind === 'picture') {
      const answer = await post('extract', bytes);
      const body = await answer.text();
      if (!answer.ok) throw new Error(body.trim());
      showNotes(file.name, []);
      setText(body, stem + '.vqd');
    } else if (kind === 'wavejson') {
      const answer = await post('wavedrom/report', bytes);
      if (!answer.ok) throw new Error((await answer.text()).trim());
      const report = await answer.json();
      if (report.error) {
        const e = report.error;
        throw new Error((e.line ? e.line + ':' + e.column + ': ' : '') + e.text);
      }
      showNotes(file.name, report.warnings);
      setText(report.document, stem + '.vqd');
    } else {
      if (bytes.includes(0)) throw new Error('it is no document: it holds a zero byte');
      let value;
      try {
        value = new TextDecoder('utf-8', { fatal: true, ignoreBOM: false }).decode(bytes);
      } catch (e) {
        value = new TextDecoder('windows-1252').decode(bytes); // the desktop editor's own files
      }
      showNotes(file.name, []);
      setText(value, file.name);
    }
    say('Opened ' + file.name);
  } catch (e) {
    say('Cannot open ' + file.name + ': ' + e.message);
  }
}

// WaveJSON pasted over the whole text (or into an empty one) is imported, as an opened file is.
async function pasted(e) {
  const pasting = e.clipboardData ? e.clipboardData.getData('text/plain') : '';
  const whole = text.selectionStart === 0 && text.selectionEnd === text.value.length;
  if (!whole || !/^\s*\{[\s\S]*\bsignal['"]?\s*:/.test(pasting)) return;
  e.preventDefault();
  try {
    const answer = await post('wavedrom/report', pasting);
    if (!answer.ok) throw new Error((await answer.text()).trim());
    const report = await answer.json();
    if (report.error) {
      const error = report.error;
      throw new Error((error.line ? error.line + ':' + error.column + ': ' : '') + error.text);
    }
    showNotes('pasted', report.warnings);
    setText(report.document, name);
    say('Imported the pasted WaveJSON');
  } catch (error) {
    say('The pasted WaveJSON cannot be imported: ' + error.message);
  }
}

function shortcut(e) {
  const key = e.key.toLowerCase();
  if ((e.ctrlKey || e.metaKey) && !e.altKey) {
    if (key === 's' && !e.shiftKey) saveDocument();
    else if (key === 's') savePicture('svg');
    else if (key === 'o' && !e.shiftKey) $('file').click();
    else if (key === 'l' && e.shiftKey) showLinks();
    else return;
    e.preventDefault();
  } else if (e.altKey && !e.ctrlKey && key === 'z') {
    $('zoom').click();
    e.preventDefault();
  } else if (e.key === 'Escape' && document.activeElement !== text) {
    text.focus();
    e.preventDefault();
  }
}

// An editor link carries its diagram after "#", which never leaves the browser; once read, the
// address drops it, so that a reload shows the text as edited since.
async function linkedText() {
  if (location.hash.length <= 1) return null;
  let value = null;
  try {
    value = await decode(decodeURIComponent(location.hash.slice(1)));
  } catch (e) {
    say('The link holds no diagram');
  }
  history.replaceState(null, '', location.pathname + location.search);
  return value;
}

async function start() {
  let value = await linkedText();
  let fileName = value === null ? null : 'shared.vqd';
  if (value === null) {
    try {
      value = localStorage.getItem(STORED);
      fileName = localStorage.getItem(STORED_NAME);
    } catch (e) {
      value = null;
    }
  }
  try {
    setZoom(Number(localStorage.getItem(STORED_ZOOM)), false);
  } catch (e) {
    setZoom(1, false);
  }
  text.value = value === null ? EXAMPLE : value;
  setName(value === null ? 'example.vqd' : fileName);
  untouched = value === null;
  if (value !== null && fileName === 'shared.vqd') store();

  text.addEventListener('keydown', (e) => {
    keyDown = e.timeStamp;
  });
  text.addEventListener('input', edited);
  text.addEventListener('paste', pasted);
  document.addEventListener('selectionchange', () => {
    if (document.activeElement === text) markCell();
  });
  text.addEventListener('keyup', () => {
    keyDown = 0;
    markCell();
  });
  text.addEventListener('click', markCell);
  $('paper').addEventListener('click', pictureClicked);
  view.addEventListener('scroll', scrolled, { passive: true });
  view.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      text.focus();
      e.preventDefault();
    }
  });
  document.addEventListener('keydown', shortcut);
  window.addEventListener('hashchange', async () => {
    const linked = await linkedText();
    if (linked !== null) setText(linked, 'shared.vqd');
  });
  $('open').addEventListener('click', () => $('file').click());
  $('examples').addEventListener('change', async () => {
    const chosen = $('examples').value;
    $('examples').value = '';
    if (!chosen) return;
    try {
      const answer = await fetch('examples/' + chosen);
      if (!answer.ok) throw new Error(answer.statusText);
      openFile(new File([await answer.arrayBuffer()], chosen));
    } catch (e) {
      say('Cannot open the example ' + chosen + ': ' + e.message);
    }
  });
  $('file').addEventListener('change', () => {
    const file = $('file').files[0];
    if (file) openFile(file);
    $('file').value = '';
  });
  $('save').addEventListener('click', saveDocument);
  $('restore').addEventListener('click', restore);
  $('zoom').addEventListener('click', () => {
    setZoom(zoom === 2 ? 1 : 2);
    ++edits; // the cells move
    keyTime = performance.now();
    schedule();
    if (!$('links').hidden) updateLinks();
  });
  for (const format of ['svg', 'png', 'pdf']) $(format).addEventListener('click', () => savePicture(format));
  $('share').addEventListener('click', () => {
    if ($('links').hidden) showLinks();
    else {
      $('links').hidden = true;
      $('share').setAttribute('aria-expanded', 'false');
    }
  });
  $('copy-picture').addEventListener('click', () => copy($('picture-link')));
  $('copy-editor').addEventListener('click', () => copy($('editor-link')));
  text.addEventListener('input', () => {
    if (!$('links').hidden) updateLinks();
  });
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', (e) => {
    if (!e.relatedTarget) document.body.classList.remove('dropping');
  });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dropping');
    const file = e.dataTransfer.files[0];
    if (file) openFile(file);
  });
  text.focus();
  // A load is no edit: it draws the text and stores nothing.
  keyTime = performance.now();
  schedule();
}

start();
