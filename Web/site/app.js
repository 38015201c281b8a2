// The page: draws the panel, holds the buttons, runs the firmware's module at the pace of the
// wall clock (one step per display frame), and offers window.pelkin for scripts and tests.
'use strict';

(() => {
  // The buttons' names, from the module's button table once it has loaded.
  const BUTTONS = [];
  // pelkin::sim::Command
  const CMD = { none: 0, pause: 1, step: 2, faster: 3, slower: 4, realTime: 5, screenshot: 6, colour: 7, help: 8,
    quit: 9, checkpoint: 10 };
  const SOURCE = { key: 0, pointer: 1, api: 2 };
  // Lit colours of the desktop window front end, and its unlit dots and glass.
  const COLOURS = { white: [235, 245, 255], blue: [70, 190, 255], yellow: [255, 214, 40] };
  const UNLIT = [18, 18, 24];
  const GLASS = [4, 4, 6];
  const W = 128, H = 32, BYTES = 512, SCALE = 6, GAP = 1;

  const params = new URLSearchParams(location.search);
  // ?no-fast-forward: every round of the firmware's idle loops runs (pelkin-sim's option).
  const fastForward = !params.has('no-fast-forward');
  const canvas = document.getElementById('panel');
  const ctx = canvas.getContext('2d');
  const image = ctx.createImageData(W * SCALE, H * SCALE);
  const statusEl = document.getElementById('status');
  const messageEl = document.getElementById('message');
  const textEl = document.getElementById('panel-text');
  const buttonEls = [...document.querySelectorAll('#buttons button')];
  const colourEl = document.getElementById('colour');
  let colour = COLOURS[params.get('colour')] ? params.get('colour') : 'white';
  colourEl.value = colour;

  // One module instance per run: the firmware's variables start zeroed only in a new instance.
  let wasmModule = null;
  async function instance() {
    if (wasmModule === null) {
      const response = fetch('pelkin.wasm');
      wasmModule = await (WebAssembly.compileStreaming
        ? WebAssembly.compileStreaming(response)
        : response.then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b)));
    }
    return createPelkin({
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(wasmModule, imports).then((inst) => done(inst, wasmModule));
        return {};
      },
      print: (t) => console.log(t),
      printErr: (t) => console.warn(t),
    });
  }

  let mod = null;   // the live run's module instance
  let run = 0;      // its handle
  let lastPanel = null;
  let held = new Set();  // buttons held by keys

  function panelBytes(m, r) {
    const p = m._pk_web_panel(r);
    return m.HEAPU8.slice(p, p + BYTES);
  }
  function state() {
    return JSON.parse(mod.UTF8ToString(mod._pk_web_state(run)));
  }
  function lit(bytes, x, y) {
    return (bytes[x + W * (y >> 3)] >> (y & 7)) & 1;
  }

  function draw(bytes) {
    const d = image.data;
    const rgb = COLOURS[colour];
    const rowBytes = W * SCALE * 4;
    for (let py = 0; py < H * SCALE; ++py) {
      const y = (py / SCALE) | 0;
      const inDotY = py % SCALE < SCALE - GAP;
      for (let px = 0; px < W * SCALE; ++px) {
        const x = (px / SCALE) | 0;
        const c = inDotY && px % SCALE < SCALE - GAP ? (lit(bytes, x, y) ? rgb : UNLIT) : GLASS;
        const i = py * rowBytes + px * 4;
        d[i] = c[0]; d[i + 1] = c[1]; d[i + 2] = c[2]; d[i + 3] = 255;
      }
    }
    ctx.putImageData(image, 0, 0);
  }

  function panelText(bytes) {
    const lines = [];
    for (let y = 0; y < H; ++y) {
      let line = '';
      for (let x = 0; x < W; ++x) line += lit(bytes, x, y) ? '#' : '.';
      lines.push(line);
    }
    return lines.join('\n');
  }

  function show(force) {
    const bytes = panelBytes(mod, run);
    const changed = lastPanel === null || bytes.some((b, i) => b !== lastPanel[i]);
    if (changed || force) {
      draw(bytes);
      textEl.textContent = panelText(bytes);
      lastPanel = bytes;
    }
    const s = state();
    buttonEls.forEach((el, i) => el.classList.toggle('down', s.buttons[i]));
    statusEl.textContent = s.status + '   ' + s.pace;
    // The message line of the desktop front ends: the last command's note, and what the switch
    // filter did with the latest press ("play armed: this press only arms its 70 ms filter").
    if (messageEl.textContent !== s.note) messageEl.textContent = s.note;
    document.getElementById('pause').textContent = s.paused ? 'resume' : 'pause';
  }

  // Pace figures of the page itself: display frames per second and virtual per wall time.
  // `cost`: wall time spent running the firmware per virtual time run (below 1 keeps real time).
  // `busyTotal`: all the wall time spent running the firmware since the run began.
  // `framesTotal`: the display frames drawn since then.
  const stats = { frames: 0, since: 0, virtualSince: 0, busy: 0, fps: 0, pace: 0, cost: 0, busyTotal: 0, framesTotal: 0 };
  function measure(now) {
    if (stats.since === 0) {
      stats.since = now;
      stats.virtualSince = mod._pk_web_now_ms(run);
      stats.frames = 0;
      stats.busy = 0;
      return;
    }
    ++stats.frames;
    if (now - stats.since >= 1000) {
      const v = mod._pk_web_now_ms(run);
      stats.fps = (stats.frames * 1000) / (now - stats.since);
      stats.pace = (v - stats.virtualSince) / (now - stats.since);
      stats.cost = v > stats.virtualSince ? stats.busy / (v - stats.virtualSince) : 0;
      stats.since = now;
      stats.virtualSince = v;
      stats.frames = 0;
      stats.busy = 0;
    }
  }

  let lastTick = 0;
  function tick(now) {
    if (run !== 0) {
      const t0 = performance.now();
      // The wall time since the previous frame: an unpaced run takes most of it.
      mod._pk_web_advance(run, lastTick > 0 ? t0 - lastTick : 16);
      lastTick = t0;
      const busy = performance.now() - t0;
      stats.busy += busy;
      stats.busyTotal += busy;
      ++stats.framesTotal;
      show(false);
      measure(now);
    }
    requestAnimationFrame(tick);
  }

  async function reset() {
    // A new run: a recording of the old one ends with it.
    if (recording) record(false);
    const noPanel = document.getElementById('no-panel').checked;
    const cold = document.getElementById('cold-panel').checked;
    const bounce = Math.max(0, Math.min(1000, Number(document.getElementById('bounce').value) | 0));
    const next = await instance();
    if (BUTTONS.length === 0) {
      // The page's buttons are named and labelled from the board's button table.
      for (let i = 0; i < next._pk_web_button_count(); ++i) {
        BUTTONS.push(next.UTF8ToString(next._pk_web_button_name(i)));
        const el = buttonEls.find((b) => Number(b.dataset.button) === i);
        if (el) el.textContent = next.UTF8ToString(next._pk_web_button_label(i));
      }
    }
    const handle = next._pk_web_open(noPanel ? 1 : 0, cold ? 1 : 0, bounce, 1, fastForward ? 1 : 0);
    if (run !== 0) mod._pk_web_close(run);
    mod = next;
    run = handle;
    held = new Set();
    lastPanel = null;
    stats.since = 0;
    stats.busyTotal = 0;
    stats.framesTotal = 0;
    show(true);
  }

  function command(c) {
    if (c === CMD.colour) {
      const names = Object.keys(COLOURS);
      setColour(names[(names.indexOf(colour) + 1) % names.length]);
    } else if (c === CMD.screenshot) {
      savePng();
    } else if ((c >= CMD.pause && c <= CMD.realTime) || c === CMD.checkpoint) {
      mod._pk_web_command(run, c);
      stats.since = 0;
      show(false);
    }
  }

  // Recording: what the person does as a script (and the pictures of its checkpoints, key e),
  // downloaded when it stops.
  let recording = false;
  function record(on) {
    if (on === recording || run === 0) return null;
    recording = on;
    mod._pk_web_record(run, on ? 1 : 0);
    recordEl.textContent = on ? 'stop recording' : 'record';
    if (on) return null;
    const files = [];
    for (let i = 0; i < mod._pk_web_record_file_count(run); ++i) {
      files.push({ name: mod.UTF8ToString(mod._pk_web_record_file_name(run, i)),
        text: mod.UTF8ToString(mod._pk_web_record_file_text(run, i)) });
    }
    return { script: mod.UTF8ToString(mod._pk_web_record_script(run)), files };
  }
  function download(name, text) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
    a.download = name;
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  }
  const recordEl = document.getElementById('record');
  recordEl.addEventListener('click', () => {
    const r = record(!recording);
    if (!r) return;
    download('recording.txt', r.script);
    for (const f of r.files) download(f.name, f.text);
  });

  function setColour(name) {
    colour = name;
    colourEl.value = name;
    if (lastPanel) draw(lastPanel);
  }

  function savePng() {
    const t = mod._pk_web_now_ms(run) / 1000;
    canvas.toBlob((blob) => {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = 'pelkin-' + t.toFixed(3) + 's.png';
      a.click();
      setTimeout(() => URL.revokeObjectURL(a.href), 1000);
    }, 'image/png');
  }

  // Keys: those of the window front end. A button is held while its key is down.
  function keyButton(e) {
    if (e.key === 'ArrowLeft') return 2;
    if (e.key === 'ArrowRight') return 4;
    if (e.key.length !== 1) return -1;
    return mod._pk_web_button_for_key(e.key.charCodeAt(0));
  }
  window.addEventListener('keydown', (e) => {
    if (run === 0 || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
    const b = keyButton(e);
    if (b >= 0) {
      e.preventDefault();
      if (!e.repeat) {
        held.add(b);
        mod._pk_web_hold(run, b, SOURCE.key, 1);
      }
      return;
    }
    if (e.repeat || e.key.length !== 1) return;
    const c = mod._pk_web_command_for_key(e.key.charCodeAt(0));
    if (c !== CMD.none) {
      e.preventDefault();
      command(c);
    }
  });
  window.addEventListener('keyup', (e) => {
    if (run === 0) return;
    const b = keyButton(e);
    if (b >= 0 && held.delete(b)) mod._pk_web_hold(run, b, SOURCE.key, 0);
  });
  // Key releases do not reach a page without focus: let go of key-held buttons.
  window.addEventListener('blur', () => {
    if (run === 0) return;
    for (const b of held) mod._pk_web_hold(run, b, SOURCE.key, 0);
    held.clear();
  });

  // Mouse and fingers: a button is held while the pointer that pressed it is down.
  buttonEls.forEach((el, i) => {
    el.addEventListener('pointerdown', (e) => {
      if (run === 0) return;
      e.preventDefault();
      el.setPointerCapture(e.pointerId);
      mod._pk_web_hold(run, i, SOURCE.pointer, 1);
    });
    const up = () => { if (run !== 0) mod._pk_web_hold(run, i, SOURCE.pointer, 0); };
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', up);
    el.addEventListener('lostpointercapture', up);
    el.addEventListener('contextmenu', (e) => e.preventDefault());
  });

  document.getElementById('pause').addEventListener('click', () => command(CMD.pause));
  document.getElementById('step').addEventListener('click', () => command(CMD.step));
  document.getElementById('faster').addEventListener('click', () => command(CMD.faster));
  document.getElementById('slower').addEventListener('click', () => command(CMD.slower));
  document.getElementById('realtime').addEventListener('click', () => command(CMD.realTime));
  document.getElementById('save').addEventListener('click', savePng);
  document.getElementById('reset').addEventListener('click', () => reset());
  colourEl.addEventListener('change', () => setColour(colourEl.value));

  function buttonIndex(name) {
    const i = BUTTONS.indexOf(name);
    if (i < 0) throw new Error("unknown button '" + name + "' (buttons: " + BUTTONS.join(', ') + ')');
    return i;
  }

  // Runs a script on a fresh board of its own (the live board goes on meanwhile), in slices of
  // a few milliseconds so that the display never waits long; onProgress, if given, hears the
  // fraction of the script's time done after each slice. Resolves with the frames, the
  // snapshots, the end, and every expectation's result (failed counts those that did not pass);
  // rejects a script that pelkin-sim would refuse, with its message.
  async function runScript(text, { onProgress, fastForward: skip = fastForward } = {}) {
    const m = await instance();
    text = String(text);
    const bytes = m.lengthBytesUTF8(text);
    // Text and length go in together, so a NUL inside is read as pelkin-sim reads it; a script
    // over the limit goes in without its text, only to be refused with the limit's message.
    const fits = m._pk_web_script_fits(bytes) !== 0;
    const textPtr = fits ? m._malloc(bytes + 1) : 0;
    if (fits) m.stringToUTF8(text, textPtr, bytes + 1);
    const r = m._pk_web_open_script(textPtr, bytes, skip ? 1 : 0);
    if (textPtr) m._free(textPtr);
    try {
      const error = m.UTF8ToString(m._pk_web_error(r));
      if (error) throw new Error(error);
      const SLICE_MS = 8;  // wall time of one slice
      const endMs = m._pk_web_end_ms(r);
      let step = 20;       // virtual ms per call, adapted so that a call stays well inside a slice
      while (!m._pk_web_script_done(r)) {
        const start = performance.now();
        while (!m._pk_web_script_done(r) && performance.now() - start < SLICE_MS) {
          const before = performance.now();
          m._pk_web_run_script_for(r, step);
          const took = performance.now() - before;
          if (took > SLICE_MS / 2) step = Math.max(1, step / 2);
          else if (took < SLICE_MS / 8) step = Math.min(step * 2, 10000);
        }
        if (onProgress) onProgress(endMs > 0 ? Math.min(1, m._pk_web_now_ms(r) / endMs) : 1);
        if (!m._pk_web_script_done(r)) await new Promise((resolve) => setTimeout(resolve, 0));
      }
      const grab = (p) => m.HEAPU8.slice(p, p + BYTES);
      const frames = [];
      for (let i = 0; i < m._pk_web_frame_count(r); ++i) {
        frames.push({ index: i, timeMs: m._pk_web_frame_time(r, i), image: grab(m._pk_web_frame_image(r, i)) });
      }
      const snapshots = [];
      for (let i = 0; i < m._pk_web_snapshot_count(r); ++i) {
        snapshots.push({ timeMs: m._pk_web_snapshot_time(r, i), image: grab(m._pk_web_snapshot_image(r, i)) });
      }
      const expectations = JSON.parse(m.UTF8ToString(m._pk_web_expectations(r)));
      const bus = JSON.parse(m.UTF8ToString(m._pk_web_bus_digest(r)));
      const end = JSON.parse(m.UTF8ToString(m._pk_web_state(r)));
      return {
        frames, snapshots, endMs: end.timeMs, skippedMs: end.skippedMs, bus, status: end.status,
        panel: grab(m._pk_web_panel(r)),
        expectations, failed: expectations.filter((e) => !e.passed).length,
      };
    } finally {
      m._pk_web_close(r);
    }
  }

  // A page opened as a file cannot fetch its module: say how to serve it rather than load for
  // ever. Any other failure to start is shown too.
  const ready = (location.protocol === 'file:'
    ? Promise.reject(new Error('this page must come from a web server: run  python3 -m http.server -d ' +
        'build/web/site  and open http://localhost:8000'))
    : reset()).then(() => {
    if (params.has('paused')) command(CMD.pause);
    requestAnimationFrame(tick);
  }, (e) => {
    statusEl.textContent = 'cannot start: ' + e.message;
    throw e;
  });

  window.pelkin = {
    ready,
    get buttons() { return BUTTONS.slice(); },
    press(name) { mod._pk_web_hold(run, buttonIndex(name), SOURCE.api, 1); },
    release(name) { mod._pk_web_hold(run, buttonIndex(name), SOURCE.api, 0); },
    frame() { return panelBytes(mod, run); },
    time() { return mod._pk_web_now_ms(run); },
    state,
    stats() { return { fps: stats.fps, pace: stats.pace, cost: stats.cost, busyMs: stats.busyTotal, frames: stats.framesTotal }; },
    pause() { if (!state().paused) command(CMD.pause); },
    resume() { if (state().paused) command(CMD.pause); },
    step() { command(CMD.step); },
    reset,
    runScript,
    // Starts recording, or stops and returns { script, files: [{ name, text }] } (the page's
    // record button downloads them).
    record,
    checkpoint() { command(CMD.checkpoint); },
    panelText() { return textEl.textContent; },
  };
})();
