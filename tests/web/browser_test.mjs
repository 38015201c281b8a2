// The web page in a real browser: Debian's Chromium, headless, driven over the DevTools
// protocol on a pipe (no packages beyond Node itself). The site is served by a small static
// file server in this process, as any static host would serve it.
//
// Usage: node browser_test.mjs --site DIR --sim PELKIN_SIM --case NAME [--chromium PATH]
//                              [--screenshot FILE]
// Cases: load, first-frame, play-api, play-mouse-key, script, faults, fast-forward, pace. Prints
// what it checks and measures; exits 0 when the case passes, 1 with the differences when it fails.
// `--case bench` measures the page's costs and paces and checks nothing (README, "Try it in your
// browser"); it is no test.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []));
const SITE = args.site;
const SIM = args.sim;
const CASE = args.case;
const CHROMIUM = args.chromium || '/usr/bin/chromium';
const W = 128, H = 32;
// One expectation that holds and three that do not, checked by the page as by pelkin-sim.
const EXPECT_SCRIPT = '100 expect player playing == false\n200 expect player playing == true\n' +
  '300 expect pixel 0 0 on\n400 expect player speed == 2\n500 end\n';

function fail(message) {
  console.error('FAIL: ' + message);
  process.exitCode = 1;
  throw new Error(message);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// --- Static files -------------------------------------------------------------------------------

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.png': 'image/png' };
function serve(site) {
  const root = path.resolve(site);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname).replace(/^\/+/, '');
    const file = path.join(root, path.normalize(rel));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// --- The browser over the DevTools protocol ------------------------------------------------------

class Browser {
  constructor() {
    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pelkin-chromium-'));
    this.proc = spawn(CHROMIUM, [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
      '--user-data-dir=' + this.profile, '--remote-debugging-pipe', '--window-size=900,1000',
      'about:blank',
    ], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.proc.stderr.on('data', (d) => { this.stderr += d; });
    this.next = 1;
    this.pending = new Map();
    this.listeners = [];
    let buffer = Buffer.alloc(0);
    this.proc.stdio[4].on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      let end;
      while ((end = buffer.indexOf(0)) >= 0) {
        const msg = JSON.parse(buffer.subarray(0, end).toString());
        if (process.env.CDP_DEBUG) console.error('<', JSON.stringify(msg).slice(0, 300));
        buffer = buffer.subarray(end + 1);
        if (msg.id && this.pending.has(msg.id)) {
          const { resolve, reject } = this.pending.get(msg.id);
          this.pending.delete(msg.id);
          if (msg.error) reject(new Error(msg.error.message));
          else resolve(msg.result);
        } else if (msg.method) {
          for (const l of this.listeners) l(msg);
        }
      }
    });
  }

  send(method, params = {}, sessionId) {
    const id = this.next++;
    const msg = { id, method, params };
    if (sessionId) msg.sessionId = sessionId;
    if (process.env.CDP_DEBUG) console.error('>', JSON.stringify(msg).slice(0, 200));
    this.proc.stdio[3].write(JSON.stringify(msg) + '\0');
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }

  async page() {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    return new Page(this, sessionId);
  }

  async close() {
    if (this.proc.exitCode === null) {
      const gone = new Promise((r) => this.proc.once('exit', r));
      this.proc.kill();
      await gone;
    }
    try {
      fs.rmSync(this.profile, { recursive: true, force: true, maxRetries: 5 });
    } catch {
      // A helper process of the browser may still be writing its profile; the folder is temporary.
    }
  }
}

class Page {
  constructor(browser, sessionId) {
    this.b = browser;
    this.s = sessionId;
    this.problems = [];
    browser.listeners.push((m) => {
      if (m.sessionId !== sessionId) return;
      if (m.method === 'Runtime.consoleAPICalled' && (m.params.type === 'error' || m.params.type === 'warning')) {
        this.problems.push('console.' + m.params.type + ': ' + m.params.args.map((a) => a.value ?? a.description).join(' '));
      } else if (m.method === 'Runtime.exceptionThrown') {
        const d = m.params.exceptionDetails;
        this.problems.push('exception: ' + (d.exception?.description || d.text));
      } else if (m.method === 'Log.entryAdded' && m.params.entry.level === 'error') {
        this.problems.push('log: ' + m.params.entry.text + ' ' + (m.params.entry.url || ''));
      }
    });
  }
  send(method, params) { return this.b.send(method, params, this.s); }
  async open(url) {
    await this.send('Runtime.enable');
    await this.send('Log.enable');
    await this.send('Page.enable');
    const nav = await this.send('Page.navigate', { url });
    if (nav.errorText) fail(`cannot open ${url}: ${nav.errorText}`);
    // Until the new document has its script, evaluations may still reach the old one.
    for (let i = 0; ; ++i) {
      const r = await this.send('Runtime.evaluate', { expression: "typeof window.pelkin === 'object' && location.href", returnByValue: true });
      if (r.result && r.result.value === url) break;
      if (i > 600) fail('the page never set up window.pelkin');
      await sleep(50);
    }
    await this.eval('pelkin.ready.then(() => true)');
  }
  async eval(expression) {
    const r = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) fail('in the page: ' + (r.exceptionDetails.exception?.description || r.exceptionDetails.text));
    return r.result.value;
  }
  async frame() { return Uint8Array.from(await this.eval('Array.from(pelkin.frame())')); }
  async mouse(type, x, y) {
    await this.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type === 'mousePressed' ? 1 : 0, clickCount: 1 });
  }
}

// --- Frames -------------------------------------------------------------------------------------

function lit(img, x, y) { return (img[x + W * (y >> 3)] >> (y & 7)) & 1; }

// Both pictures side by side, row by row (# lit, . dark), with the differing rows marked.
function frameDiff(expected, actual) {
  const rows = [];
  let differ = 0;
  for (let y = 0; y < H; ++y) {
    let e = '', a = '';
    for (let x = 0; x < W; ++x) { e += lit(expected, x, y) ? '#' : '.'; a += lit(actual, x, y) ? '#' : '.'; }
    if (e !== a) ++differ;
    rows.push((e === a ? '  ' : '! ') + e + '  ' + a);
  }
  return differ === 0 ? null : `${differ} rows differ (expected left, page right):\n` + rows.join('\n');
}

// A picture of the panel as pelkin-sim writes it: a palette PNG, one pixel per panel pixel.
function readPanelPng(file) {
  const data = fs.readFileSync(file);
  let pos = 8, width = 0, height = 0, depth = 0, type = 0, palette = null;
  const idat = [];
  while (pos < data.length) {
    const len = data.readUInt32BE(pos);
    const kind = data.toString('latin1', pos + 4, pos + 8);
    const body = data.subarray(pos + 8, pos + 8 + len);
    if (kind === 'IHDR') { width = body.readUInt32BE(0); height = body.readUInt32BE(4); depth = body[8]; type = body[9]; }
    if (kind === 'PLTE') palette = body;
    if (kind === 'IDAT') idat.push(body);
    pos += 12 + len;
  }
  if (type !== 3 || width !== W || height !== H) fail(`${file}: not a 128 x 32 palette picture`);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = Math.ceil((width * depth) / 8);
  const rows = [];
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const f = raw[y * (stride + 1)];
    const row = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const a = i > 0 ? row[i - 1] : 0, b = prev[i], c = i > 0 ? prev[i - 1] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const add = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][f];
      row[i] = (row[i] + add) & 255;
    }
    rows.push(row);
    prev = row;
  }
  const img = new Uint8Array(512);
  for (let y = 0; y < H; ++y) {
    for (let x = 0; x < W; ++x) {
      const bit = x * depth;
      const idx = (rows[y][bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
      if (palette[idx * 3] >= 128) img[x + W * (y >> 3)] |= 1 << (y & 7);
    }
  }
  return img;
}

// pelkin-sim --ui headless with the frames folder: every frame with its time.
function nativeFrames(extraArgs) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelkin-frames-'));
  try {
    execFileSync(SIM, ['--ui', 'headless', '--frames', dir, ...extraArgs], { stdio: ['ignore', 'ignore', 'inherit'] });
    return fs.readFileSync(path.join(dir, 'frames.txt'), 'utf8').split('\n')
      .filter((l) => l && !l.startsWith('#'))
      .map((l) => { const [name, t] = l.split(' '); return { timeMs: Number(t), image: readPanelPng(path.join(dir, name)) }; });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// --- Cases --------------------------------------------------------------------------------------

// Presses a button and lets it go once 150 ms of virtual time have passed, however fast the
// page runs; then waits as long again.
async function tapThroughApi(page, name) {
  await page.eval(`(async () => {
    const wait = async (ms) => { const t = pelkin.time() + ms; while (pelkin.time() < t) await new Promise((r) => setTimeout(r, 10)); };
    pelkin.press(${JSON.stringify(name)}); await wait(150); pelkin.release(${JSON.stringify(name)}); await wait(150);
  })()`);
}
async function waitVirtual(page, ms) {
  await page.eval(`(async () => { const t = pelkin.time() + ${ms}; while (pelkin.time() < t) await new Promise((r) => setTimeout(r, 10)); })()`);
}

// Taps until the player's state says `wanted`: the first press after reset only arms the
// button's filter, and a release that falls between the filter's two reads of the switch arms
// it again, so how many taps it takes depends on where the page's strides put the edges.
async function tapUntil(page, tap, wanted, how, tries = 5) {
  for (let i = 0; i < tries; ++i) {
    await tap();
    if (await page.eval(`pelkin.state().playing === ${wanted}`)) return i + 1;
  }
  fail(`${how}: still ${wanted ? 'stopped' : 'playing'} after ${tries} taps: ` + (await page.eval('pelkin.state().status')));
}

async function expectPlayback(page, how) {
  const before = await page.eval('pelkin.state()');
  if (!before.playing) fail(`${how}: not playing after two presses of play; status: ${before.status}`);
  await waitVirtual(page, 500);
  const after = await page.eval('pelkin.state()');
  if (!(after.position > before.position)) fail(`${how}: the position did not move: ${before.position} then ${after.position}`);
  console.log(`${how}: playing, position ${before.position.toFixed(4)} -> ${after.position.toFixed(4)}`);
}

const SCRIPT = `# start playing, wind, change the theme
100  tap play 100
400  tap play 100
900  press forward
1400 release forward
1600 tap theme 100
1900 tap theme 100
2500 end
`;

// A script's run with and without idle fast-forward, in a form to compare.
async function scriptRun(page, text, fastForward) {
  return page.eval(`pelkin.runScript(${JSON.stringify(text)}, { fastForward: ${fastForward} }).then((r) => ({
    endMs: r.endMs, status: r.status, skippedMs: r.skippedMs, bus: r.bus, failed: r.failed,
    expectations: r.expectations.map((e) => e.line + ' ' + e.passed + ' ' + e.message),
    frames: r.frames.map((f) => ({ timeMs: f.timeMs, image: Array.from(f.image) })),
    snapshots: r.snapshots.map((f) => ({ timeMs: f.timeMs, image: Array.from(f.image) })) }))`);
}

// What differs between two runs of a script, or null.
function runDiff(a, b) {
  if (a.frames.length !== b.frames.length) return `${a.frames.length} frames against ${b.frames.length}`;
  for (let i = 0; i < a.frames.length; ++i) {
    if (a.frames[i].timeMs !== b.frames[i].timeMs) return `frame ${i} at ${a.frames[i].timeMs} ms against ${b.frames[i].timeMs} ms`;
    const diff = frameDiff(Uint8Array.from(b.frames[i].image), Uint8Array.from(a.frames[i].image));
    if (diff) return `frame ${i} (${a.frames[i].timeMs} ms): ` + diff;
  }
  for (const key of ['bus', 'snapshots', 'expectations', 'endMs', 'status']) {
    if (JSON.stringify(a[key]) !== JSON.stringify(b[key])) {
      return `${key}: ${JSON.stringify(a[key]).slice(0, 300)} against ${JSON.stringify(b[key]).slice(0, 300)}`;
    }
  }
  return null;
}

const cases = {
  async load(page, base) {
    const t0 = Date.now();
    await page.open(base + '/');
    const loadMs = Date.now() - t0;
    const inPage = await page.eval('performance.now()');
    await waitVirtual(page, 300);
    const text = await page.eval("document.getElementById('panel-text').textContent");
    const lines = text.split('\n');
    if (lines.length !== 32 || lines.some((l) => !/^[#.]{128}$/.test(l))) fail('panel-text is not 32 lines of 128 # and .: ' + JSON.stringify(text.slice(0, 200)));
    const frame = await page.frame();
    const expected = Array.from({ length: 32 }, (_, y) => Array.from({ length: 128 }, (_, x) => (lit(frame, x, y) ? '#' : '.')).join('')).join('\n');
    await sleep(100);
    const state = await page.eval('pelkin.state()');
    if (state.frames < 1) fail('no frame reached the panel: ' + state.status);
    const status = await page.eval("document.getElementById('status').textContent");
    if (!status.includes('position')) fail('the status line lacks the player: ' + status);
    if (page.problems.length) fail('the page reported problems:\n' + page.problems.join('\n'));
    // Opened as a file, the page cannot fetch its module: it says how to serve it.
    const file = 'file://' + path.resolve(SITE) + '/index.html';
    await page.send('Page.navigate', { url: file });
    let said = '';
    for (let i = 0; i < 200 && !said.includes('web server'); ++i) {
      await sleep(50);
      const r = await page.send('Runtime.evaluate', { expression: "location.href + ' ' + document.getElementById('status')?.textContent", returnByValue: true });
      said = r.result?.value?.startsWith(file) ? r.result.value : '';
    }
    if (!said.includes('cannot start: this page must come from a web server: run  python3 -m http.server')) {
      fail('opened as a file, the page says: ' + said);
    }
    console.log(`loaded and running in ${loadMs} ms (page clock ${inPage.toFixed(0)} ms); text view ${expected === text ? 'equals' : 'follows'} the frame; status: ${status}; as a file: ${said.slice(file.length + 1)}`);
  },

  // What a person does in the page, recorded with a checkpoint, plays back in pelkin-sim with
  // its checks holding: the same firmware, the same instants.
  async record(page, base) {
    await page.open(base + '/');
    await waitVirtual(page, 200);
    await page.eval('pelkin.record(true)');
    await tapUntil(page, () => tapThroughApi(page, 'play'), true, 'recording: play');
    await waitVirtual(page, 300);
    await page.eval('pelkin.checkpoint()');
    const note = await page.eval('pelkin.state().note');
    if (!note.startsWith('checkpoint 1 at ')) fail('the checkpoint said: ' + note);
    await waitVirtual(page, 100);
    const r = await page.eval('pelkin.record(false)');
    if (!/^\d+ press play$/m.test(r.script) || !/ expect frame recording-1\.txt$/m.test(r.script)) {
      fail('the recording lacks the press or the checkpoint:\n' + r.script);
    }
    if (r.files.length !== 1 || r.files[0].text.split('\n').length !== 33) fail('the checkpoint\'s frame file: ' + JSON.stringify(r.files).slice(0, 200));
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelkin-recording-'));
    fs.writeFileSync(path.join(dir, 'recording.txt'), r.script);
    for (const f of r.files) fs.writeFileSync(path.join(dir, f.name), f.text);
    let out;
    try {
      out = execFileSync(SIM, ['--ui', 'headless', '--script', path.join(dir, 'recording.txt')], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (e) {
      fail('pelkin-sim did not play the recording back: ' + e.stderr + '\n' + r.script);
    }
    if (!out.includes('expectations: 7 passed, 0 failed')) fail('played back: ' + out);
    console.log(`recorded ${r.script.split('\n').filter((l) => / (press|release) /.test(l)).length} button changes and a checkpoint; pelkin-sim plays them back: ${out.trim().split('\n').pop()}`);
  },

  async 'first-frame'(page, base) {
    await page.open(base + '/?paused');
    const t = await page.eval('pelkin.time()');
    if (t !== 0) fail(`paused page should stand at 0 ms, stands at ${t}`);
    await page.eval('pelkin.step()');
    const state = await page.eval('pelkin.state()');
    if (state.frames !== 1) fail(`one frame step gave ${state.frames} frames`);
    const actual = await page.frame();
    const expected = nativeFrames(['--for', '200ms'])[0].image;
    const diff = frameDiff(expected, actual);
    if (diff) fail('the first frame differs from the native engine\'s:\n' + diff);
    if (page.problems.length) fail('the page reported problems:\n' + page.problems.join('\n'));
    console.log(`first frame at ${state.timeMs} ms equals pelkin-sim's first frame bit for bit`);
  },

  async 'play-api'(page, base) {
    await page.open(base + '/');
    const taps = await tapUntil(page, () => tapThroughApi(page, 'play'), true, 'window.pelkin.press');
    await expectPlayback(page, `window.pelkin.press (${taps} taps)`);
  },

  async 'play-mouse-key'(page, base) {
    await page.open(base + '/');
    const box = await page.eval(`(() => { const r = document.querySelector('#buttons button[data-button="3"]').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
    const tap = async () => {
      await page.mouse('mouseMoved', box.x, box.y);
      await page.mouse('mousePressed', box.x, box.y);
      await waitVirtual(page, 50);
      const down = await page.eval('pelkin.state().buttons[3]');
      if (!down) fail('the play button is not held while the mouse presses it');
      await waitVirtual(page, 100);
      await page.mouse('mouseReleased', box.x, box.y);
      await waitVirtual(page, 150);
      const up = await page.eval('pelkin.state().buttons[3]');
      if (up) fail('the play button is still held after the mouse let go');
    };
    // A click that starts and ends at once still holds the button for the minimum hold, so the
    // firmware sees the press; the message line says what its filter did with it. Paused, no
    // display frame can pass the hold between the click and the look.
    await page.eval('pelkin.pause()');
    await page.mouse('mouseMoved', box.x, box.y);
    await page.mouse('mousePressed', box.x, box.y);
    await page.mouse('mouseReleased', box.x, box.y);
    if (!(await page.eval('pelkin.state().buttons[3]'))) fail('a quick click did not hold the play button');
    await page.eval('pelkin.resume()');
    await waitVirtual(page, 300);
    const said = await page.eval("document.getElementById('message').textContent");
    if (!said.includes('play armed: this press only arms its 70 ms filter')) fail('after a first quick click the message line says: ' + said);
    const taps = await tapUntil(page, tap, true, 'mouse on the play button');
    await expectPlayback(page, `mouse on the play button (${taps} taps)`);
    // The window front end's key for play, held like the mouse: it stops the playback again.
    const key = { key: 'p', code: 'KeyP', text: 'p', windowsVirtualKeyCode: 80 };
    const keyTap = async () => {
      await page.send('Input.dispatchKeyEvent', { type: 'keyDown', ...key });
      await waitVirtual(page, 50);
      if (!(await page.eval('pelkin.state().buttons[3]'))) fail('the play button is not held while the p key is down');
      await waitVirtual(page, 100);
      await page.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
      await waitVirtual(page, 150);
      if (await page.eval('pelkin.state().buttons[3]')) fail('the play button is still held after the p key came up');
    };
    const keyTaps = await tapUntil(page, keyTap, false, 'the p key');
    console.log(`a quick click: ${said}; the p key stopped it (${keyTaps} taps): ` + (await page.eval('pelkin.state().status')));
  },

  async script(page, base) {
    await page.open(base + '/');
    const web = await page.eval(`pelkin.runScript(${JSON.stringify(SCRIPT)}).then((r) => ({ endMs: r.endMs, status: r.status, frames: r.frames.map((f) => ({ timeMs: f.timeMs, image: Array.from(f.image) })) }))`);
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'pelkin-script-')), 'walk.txt');
    fs.writeFileSync(file, SCRIPT);
    const native = nativeFrames(['--script', file]);
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
    if (web.frames.length !== native.length) fail(`the page received ${web.frames.length} frames, pelkin-sim ${native.length}`);
    native.forEach((n, i) => {
      const w = web.frames[i];
      if (Math.abs(w.timeMs - n.timeMs) > 0.0005) fail(`frame ${i}: at ${w.timeMs} ms in the page, at ${n.timeMs} ms in pelkin-sim`);
      const diff = frameDiff(n.image, Uint8Array.from(w.image));
      if (diff) fail(`frame ${i} (${n.timeMs} ms) differs:\n` + diff);
    });
    const refused = async (text) =>
      page.eval(`pelkin.runScript(${JSON.stringify(text)}).then(() => 'accepted', (e) => e.message)`);
    const bad = await refused('100 tap nothing 100');
    if (!bad.includes("unknown button 'nothing'")) fail('a bad script gave: ' + bad);
    // A NUL is part of the text, as for pelkin-sim, not its end.
    const nul = await refused('100 tap play 100\n\0\n200 tap paly 100\n300 end\n');
    if (!nul.includes('script:2: bad time')) fail('a script with a NUL gave: ' + nul);
    // pelkin-sim's limit, and its words.
    const long = await page.eval(`pelkin.runScript('#'.repeat(5 * 1024 * 1024) + '\\n100 end\\n').then(() => 'accepted', (e) => e.message)`);
    if (!long.includes('longer than 4 MiB')) fail('a 5 MiB script gave: ' + long);
    // Every expectation comes back, failed ones with pelkin-sim's message.
    const expected = await page.eval(`pelkin.runScript(${JSON.stringify(EXPECT_SCRIPT)}).then((r) => ({ failed: r.failed, expectations: r.expectations }))`);
    const lines = expected.expectations.map((e) => `${e.line} ${e.passed ? 'passed' : 'failed'}`).join(', ');
    if (expected.failed !== 3 || lines !== '1 passed, 2 failed, 3 failed, 4 failed') {
      fail(`expectations came back as ${lines} (${expected.failed} failed):\n` + JSON.stringify(expected.expectations, null, 1));
    }
    if (!expected.expectations[1].message.includes('expected player playing == true, found false')) {
      fail('a failed expectation says: ' + expected.expectations[1].message);
    }
    // A long script shares the page's time: how long the display waited at most (a figure,
    // not a check: it depends on the machine).
    const gap = await page.eval(`(async () => {
      let last = performance.now(), worst = 0, going = true;
      const watch = () => { const t = performance.now(); worst = Math.max(worst, t - last); last = t; if (going) requestAnimationFrame(watch); };
      requestAnimationFrame(watch);
      let progress = 0;
      await pelkin.runScript('100 tap play 100\\n20000 end\\n', { onProgress: (f) => { progress = f; } });
      going = false;
      return { worst, progress };
    })()`);
    if (gap.progress !== 1) fail('a long script ended with progress ' + gap.progress);
    if (page.problems.length) fail('the page reported problems:\n' + page.problems.join('\n'));
    console.log(`${native.length} frames equal pelkin-sim's, bit for bit and in time; end: ${web.status}; a bad script: ${bad}; ` +
                `a NUL: ${nul}; 5 MiB: ${long}; expectations: ${lines}; ` +
                `a 20 s script let the display wait at most ${gap.worst.toFixed(1)} ms`);
  },

  // The fault switches take effect on a reset: without a panel no frame arrives; with contact
  // bounce the buttons still work.
  async faults(page, base) {
    await page.open(base + '/');
    await page.eval("document.getElementById('no-panel').checked = true; pelkin.reset()");
    if ((await page.eval('pelkin.time()')) > 100) fail('the reset did not start a fresh board');
    await waitVirtual(page, 400);
    const dark = await page.eval('pelkin.state()');
    const frame = await page.frame();
    if (dark.frames !== 0 || frame.some((b) => b !== 0)) fail(`without a panel: ${dark.frames} frames, panel ${frame.some((b) => b) ? 'lit' : 'dark'}`);
    await page.eval("document.getElementById('no-panel').checked = false; document.getElementById('bounce').value = '5'; pelkin.reset()");
    await waitVirtual(page, 200);
    // With 5 ms of chatter many presses bounce (a release between the two reads of a pass),
    // and which do depends on where the page's strides put the edges: more tries.
    await tapUntil(page, () => tapThroughApi(page, 'play'), true, 'with 5 ms of contact bounce', 15);
    await expectPlayback(page, 'with 5 ms of contact bounce');
    if (page.problems.length) fail('the page reported problems:\n' + page.problems.join('\n'));
    console.log(`no panel: ${dark.status}`);
  },

  // Idle fast-forward in WebAssembly changes nothing but the time a run takes: the same frames at
  // the same times, the same bus trace, snapshots, expectations and end as running every round
  // of the firmware's idle loops, over the examples (idle, playing, winding, every control).
  async 'fast-forward'(page, base) {
    await page.open(base + '/?paused');
    const examples = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../Sim/examples');
    const lines = [];
    for (const name of ['tour.txt', 'scenario.txt']) {
      const text = fs.readFileSync(path.join(examples, name), 'utf8');
      const on = await scriptRun(page, text, true);
      const off = await scriptRun(page, text, false);
      const diff = runDiff(on, off);
      if (diff) fail(`${name}: with fast-forward and without, the runs part: ` + diff);
      if (off.skippedMs !== 0) fail(`${name}: without fast-forward ${off.skippedMs} ms were skipped`);
      // Most of a run is the firmware waiting; a gate that never matched would skip nothing.
      if (!(on.skippedMs > on.endMs / 2)) fail(`${name}: fast-forward skipped only ${on.skippedMs} of ${on.endMs} ms`);
      lines.push(`${name}: ${on.frames.length} frames, ${on.bus.events} bus events (hash ${on.bus.hash}), ` +
                 `${on.expectations.length} expectations alike; ${on.skippedMs.toFixed(1)} of ${on.endMs} ms skipped`);
    }
    if (page.problems.length) fail('the page reported problems:\n' + page.problems.join('\n'));
    console.log(lines.join('\n'));
  },

  // Figures, not a check: the page's display frames per second and virtual per wall time.
  async pace(page, base) {
    await page.open(base + '/');
    await tapUntil(page, () => tapThroughApi(page, 'play'), true, 'play');
    await sleep(3000);
    const s = await page.eval('pelkin.stats()');
    console.log(`pace: ${s.fps.toFixed(1)} display frames per second, ${s.pace.toFixed(3)} virtual s per wall s, ` +
                `${s.cost.toFixed(3)} wall s spent running the firmware per virtual s`);
    // A browser that gives few animation frames (a busy or throttled one): four a second. The
    // pace it keeps is a figure of this machine, printed, not checked.
    const slow = await page.b.page();
    await slow.send('Page.enable');
    await slow.send('Page.addScriptToEvaluateOnNewDocument', {
      source: 'window.requestAnimationFrame = (cb) => setTimeout(() => cb(performance.now()), 250);' });
    await slow.open(base + '/');
    await sleep(4000);
    const t = await slow.eval('pelkin.stats()');
    console.log(`with animation frames 250 ms apart: ${t.fps.toFixed(1)} display frames per second, ` +
                `${t.pace.toFixed(3)} virtual s per wall s`);
    if (args.screenshot) {
      const shot = await page.send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: false });
      fs.writeFileSync(args.screenshot, Buffer.from(shot.data, 'base64'));
      console.log('screenshot: ' + args.screenshot);
    }
  },
};

// --- Figures of the page (--case bench): measured, never checked ------------------------------------

// The page's cost (wall s spent running the firmware per virtual s) and pace (virtual s per wall
// s) over `seconds` of wall time.
async function measure(page, seconds) {
  const look = '({ t: pelkin.time(), busy: pelkin.stats().busyMs, wall: performance.now(), frames: pelkin.stats().frames })';
  const a = await page.eval(look);
  await sleep(seconds * 1000);
  const b = await page.eval(look);
  return { cost: (b.busy - a.busy) / (b.t - a.t), pace: (b.t - a.t) / (b.wall - a.wall),
           fps: (1000 * (b.frames - a.frames)) / (b.wall - a.wall) };
}

// Sets the page's pace with its buttons: `steps` times faster from real time (7 reach max).
async function setPace(page, steps) {
  await page.eval(`(() => { document.getElementById('realtime').click();
    for (let i = 0; i < ${steps}; ++i) document.getElementById('faster').click(); return pelkin.state().rate; })()`);
}

// Taps a button until the player's field says `wanted` (the first press only arms).
async function tapField(page, button, field, wanted) {
  for (let i = 0; i < 6 && (await page.eval(`pelkin.state().${field}`)) !== wanted; ++i) await tapThroughApi(page, button);
  if ((await page.eval(`pelkin.state().${field}`)) !== wanted) fail(`${field} never became ${wanted}`);
}

// A script's virtual s per wall s, run unpaced by runScript.
async function scriptPace(page, text, fastForward = true) {
  return page.eval(`(async () => { const t0 = performance.now();
    const r = await pelkin.runScript(${JSON.stringify(text)}, { fastForward: ${fastForward} });
    return r.endMs / (performance.now() - t0); })()`);
}

async function bench(browser, base) {
  const f = (x) => x.toFixed(x < 0.1 ? 4 : x < 10 ? 3 : 1);
  // Each figure as it comes (a slow machine takes a while), then the table.
  const rows = [];
  rows.push = (...r) => { r.forEach(([k, v]) => console.error(`${k}: ${v}`)); return Array.prototype.push.apply(rows, r); };
  const page = await browser.page();
  await page.open(base + '/');
  await waitVirtual(page, 1000);
  const stopped = await measure(page, 6);
  rows.push(['player stopped, x1', `cost ${f(stopped.cost)} wall s per virtual s, pace ${f(stopped.pace)}`]);
  await tapField(page, 'loop', 'loop', true);  // so that the track never ends while it plays
  await tapField(page, 'play', 'playing', true);
  const playing = await measure(page, 6);
  rows.push(['player playing (looping), x1', `cost ${f(playing.cost)} wall s per virtual s, pace ${f(playing.pace)}`]);
  for (const [steps, name] of [[6, 'x64'], [7, 'max']]) {
    await setPace(page, steps);
    await sleep(500);
    const p = await measure(page, 4);
    rows.push([`player playing, ${name}`, `pace ${f(p.pace)} virtual s per wall s (cost ${f(p.cost)}, ${f(p.fps)} display frames per s)`]);
  }
  await tapField(page, 'play', 'playing', false);
  for (const [steps, name] of [[6, 'x64'], [7, 'max']]) {
    await setPace(page, steps);
    await sleep(500);
    const p = await measure(page, 4);
    rows.push([`player stopped, ${name}`, `pace ${f(p.pace)} virtual s per wall s (cost ${f(p.cost)}, ${f(p.fps)} display frames per s)`]);
  }
  // Scripts run unpaced, with and without fast-forward, the live run paused.
  await page.eval('pelkin.pause()');
  const idle = '60000 end\n';
  const play = '100 tap loop 100\n100 tap play 100\n400 tap loop 100\n700 tap play 100\n30000 end\n';
  rows.push(['script, player stopped (60 s)', `${f(await scriptPace(page, idle))} virtual s per wall s, ` +
             `${f(await scriptPace(page, idle, false))} without fast-forward`]);
  rows.push(['script, player playing (30 s)', `${f(await scriptPace(page, play))} virtual s per wall s, ` +
             `${f(await scriptPace(page, play, false))} without fast-forward`]);
  // A browser that gives few animation frames: four a second.
  const slow = await browser.page();
  await slow.send('Page.enable');
  await slow.send('Page.addScriptToEvaluateOnNewDocument', {
    source: 'window.requestAnimationFrame = (cb) => setTimeout(() => cb(performance.now()), 250);' });
  await slow.open(base + '/');
  await sleep(1500);
  const slowStopped = await measure(slow, 12);
  rows.push(['animation frames 250 ms apart, stopped', `pace ${f(slowStopped.pace)} (cost ${f(slowStopped.cost)})`]);
  await tapField(slow, 'loop', 'loop', true);
  await tapField(slow, 'play', 'playing', true);
  const slowPlaying = await measure(slow, 12);
  rows.push(['animation frames 250 ms apart, playing', `pace ${f(slowPlaying.pace)} (cost ${f(slowPlaying.cost)})`]);
  const width = Math.max(...rows.map((r) => r[0].length));
  console.log(rows.map(([k, v]) => k.padEnd(width) + '  ' + v).join('\n'));
}

async function main() {
  if (!cases[CASE] && CASE !== 'bench') fail(`unknown case '${CASE}' (cases: ${Object.keys(cases).join(', ')}, or bench)`);
  if (!fs.existsSync(path.join(SITE, 'pelkin.wasm'))) fail(`no site in '${SITE}': build the web preset first`);
  if (['first-frame', 'script', 'record'].includes(CASE) && !fs.existsSync(SIM)) fail(`no pelkin-sim at '${SIM}': build the host preset first`);
  const server = await serve(SITE);
  const browser = new Browser();
  const timer = setTimeout(() => { console.error('FAIL: timed out\n' + browser.stderr.slice(-2000)); process.exit(1); },
                           CASE === 'bench' ? 600000 : 120000);
  try {
    const base = `http://127.0.0.1:${server.address().port}`;
    if (CASE === 'bench') await bench(browser, base);
    else await cases[CASE](await browser.page(), base);
  } finally {
    clearTimeout(timer);
    await browser.close();
    server.close();
  }
}

main().then(() => process.exit(process.exitCode || 0), (e) => { if (!process.exitCode) console.error('FAIL: ' + e.message); process.exit(1); });
