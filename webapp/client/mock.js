// A mock of Kelo for a page in any browser: it installs the same page-side
// object Kelo's web view installs (window.__JUCE__ with the native function
// "sendToPlugin") and answers every message as the bridge's contract says,
// so a page made against it runs in Kelo unchanged.
//
//   import { installMockIfAlone } from "@kelo/page-client/mock";
//   installMockIfAlone();          // does nothing inside Kelo
//
// Saves and exports really fetch their address (so a 404 fails as in Kelo,
// with its status), then render and write in simulated time with progress;
// jobs and the library's files are kept in sessionStorage and localStorage,
// so they survive a reload. Any failure can be asked for (mock.failNext).
// What came with a cap ("reasons", "refusals", "sample-rate", "drag-ended")
// is done only where the mock announces that cap (option caps).
import { isAcceptedAddress } from "./address.js";

/** The caps Kelo announces, in its order. */
export const keloCaps = ["export-edits", "flac", "resize", "export-v3", "export-fades", "export-mono", "export-mix",
                         "progress", "cancel", "reasons", "refusals", "sample-rate", "drag-ended"];

/** Why a job fails: Kelo's closed list. */
export const failureReasons = ["http-status", "unreachable", "address-refused", "too-many-redirects", "too-slow", "interrupted",
                               "source-changed", "not-audio", "no-source", "outside-library", "too-many-sources", "too-large",
                               "disk-full", "write-failed", "superseded", "too-many-jobs", "out-of-memory", "cancelled"];

const pageTypes = ["ui-ready", "open-url", "save-audio", "export-audio", "cancel-job", "list-jobs", "start-drag", "reveal-library"];
const maximumReportedIdBytes = 1024;
const maximumMixSources = 32;
const maximumNesting = 64;

const defaults = {
  caps: keloCaps,                  // fewer: behave as a Kelo without them (no reasons, refusals, rate or drag outcome)
  sampleRate: 48000,               // the host's; null where none is known
  library: "/home/you/Music/Kelo",
  renderFramesPerSecond: 400000,   // a render's speed, in frames of the source a second
  minimumRenderMs: 300,
  writeMs: 150,
  dragMs: 400,
  dragDropped: true,
  failures: {},                    // { "text in an address, path or id": "reason" or { reason, status } }
  onMessage: null,                 // called with ("toPlugin" | "toPage", message) for each message, as it goes
  storage: "kelo-mock",
};

function nestingOf(text) {
  let depth = 0, deepest = 0, inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === "[" || c === "{") deepest = Math.max(deepest, ++depth);
    else if (c === "]" || c === "}") depth--;
  }
  return deepest;
}

const idText = (value) => (value === undefined || value === null || typeof value === "object" ? "" : String(value));
const textOf = (value) => (value === undefined || value === null ? "" : typeof value === "object" ? "" : String(value));
const numberOf = (value, fallback) => {
  const n = typeof value === "string" ? parseFloat(value) : typeof value === "number" ? value : typeof value === "boolean" ? Number(value) : NaN;
  return Number.isFinite(n) ? n : fallback;
};
const clamp = (low, high, n) => Math.min(high, Math.max(low, n));
// An export's "sampleRate" as Kelo reads it; 0 for the source's rate.
const sampleRateOf = (value) => {
  if (value === undefined || value === null || typeof value === "boolean" || typeof value === "object") return 0;
  const n = typeof value === "string" ? parseFloat(value) : value;
  return Number.isFinite(n) && n > 0 ? clamp(8000, 192000, Math.round(n)) : 0;
};
const byteLength = (text) => new TextEncoder().encode(text).length;

function legalName(text) {
  let name = String(text).replace(/[\u0000-\u001f"*/:<>?\\|]/g, "").trim().replace(/^[. ]+/, "");
  while (byteLength(name) > 180) name = Array.from(name).slice(0, -1).join("");
  return name;
}

const sanitiseTakeId = (text) => String(text).replace(/[^a-z0-9-]/g, "").slice(0, 180);

// What the bytes of a body are, by their first bytes: the formats Kelo decodes.
function isAudio(bytes) {
  const ascii = (from, to) => String.fromCharCode(...bytes.slice(from, to));
  if (bytes.length < 4) return false;
  if (ascii(0, 4) === "RIFF" && ascii(8, 12) === "WAVE") return true;
  if (ascii(0, 4) === "RF64" || ascii(0, 4) === "fLaC" || ascii(0, 4) === "OggS" || ascii(0, 3) === "ID3") return true;
  if (ascii(0, 4) === "FORM" && (ascii(8, 12) === "AIFF" || ascii(8, 12) === "AIFC")) return true;
  return bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0;   // an MPEG frame
}

// Frames and rate of a WAV body; a guess for the other formats.
function framesOf(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const ascii = (from, to) => String.fromCharCode(...bytes.slice(from, to));
  if (bytes.length >= 12 && ascii(0, 4) === "RIFF") {
    let rate = 44100, blockAlign = 4;
    for (let at = 12; at + 8 <= bytes.length;) {
      const id = ascii(at, at + 4), size = view.getUint32(at + 4, true);
      if (id === "fmt " && at + 24 <= bytes.length) {
        rate = view.getUint32(at + 12, true);
        blockAlign = view.getUint16(at + 20, true) || 4;
      }
      if (id === "data") return { frames: Math.floor(Math.min(size, bytes.length - at - 8) / blockAlign), rate };
      at += 8 + size + (size & 1);
    }
  }
  return { frames: Math.floor(bytes.length / 4), rate: 44100 };
}

export function installMock(options = {}) {
  const settings = { ...defaults, ...options };
  const win = settings.window || globalThis;
  const session = win.sessionStorage, local = win.localStorage;
  const caps = [...settings.caps];
  const has = (cap) => caps.includes(cap);
  const checkedFailure = (failure) => {
    const known = typeof failure === "string" ? { reason: failure } : { ...failure };
    if (!failureReasons.includes(known.reason)) throw new TypeError(`Kelo has no failure "${known.reason}": one of ${failureReasons.join(", ")}`);
    if (known.reason === "http-status" && !Number.isInteger(known.status)) known.status = 500;
    if (known.reason !== "http-status") delete known.status;
    return known;
  };

  const listeners = new Map();
  let nextListenerId = 0;
  let asksForRefusals = false;
  let pageReady = false;
  const waitingForPage = [];
  const jobs = [];
  let lastNumber = 0;
  const failNext = [];

  const mock = {
    settings,
    messages: [],          // { direction: "toPlugin" | "toPage", message }
    opened: [],
    revealed: 0,
    drags: [],
    /** The next save or export fails with this reason (and HTTP status). */
    failNext(reason, status) { failNext.push(checkedFailure({ reason, status })); },
    /** Whether the next drags are dropped (true) or given up. */
    setDragDropped(dropped) { settings.dragDropped = dropped; },
    /** The files this mock's library holds (kept across reloads). */
    get library() { return readLibrary(); },
    /** Forgets the library and the running jobs. */
    reset() {
      for (const job of jobs.splice(0)) job.stop();
      session.removeItem(`${settings.storage}-jobs`);
      local.removeItem(`${settings.storage}-library`);
    },
    /** Takes the mock away again. */
    uninstall() { for (const job of jobs.splice(0)) job.stop(false); delete win.__JUCE__; delete win.__keloMock; },
  };

  const readLibrary = () => { try { return JSON.parse(local.getItem(`${settings.storage}-library`)) || []; } catch { return []; } };
  const addToLibrary = (path) => {
    const files = readLibrary();
    if (!files.includes(path)) files.push(path);
    local.setItem(`${settings.storage}-library`, JSON.stringify(files));
  };
  // A document that goes keeps its jobs for the next one (a reload): what
  // its going breaks (fetches, timers) must not end them.
  let leaving = false;
  if (win.addEventListener) win.addEventListener("pagehide", () => { leaving = true; });
  const saveJobs = () => !leaving && session.setItem(`${settings.storage}-jobs`, JSON.stringify(
    jobs.filter((j) => j.running).map((j) => ({ kind: j.kind, request: j.request, reportsProgress: j.reportsProgress, startedAt: j.startedAt }))));

  function record(direction, message) {
    mock.messages.push({ direction, message });
    if (typeof settings.onMessage === "function") settings.onMessage(direction, message);
  }

  // ------------------------------------------------------------ to the page

  function deliver(text) {
    if (typeof win.__onPluginMessage === "function") {
      try { win.__onPluginMessage(text); } catch (error) { setTimeout(() => { throw error; }); }
      return true;
    }
    return false;
  }

  function toPage(type, payload, { answer = false } = {}) {
    const message = { type, payload };
    const text = JSON.stringify(message);
    // Like Kelo's script in the page: after the call that caused it.
    setTimeout(() => {
      record("toPage", message);
      if (answer && !pageReady) waitingForPage.push(text);
      else deliver(text);
    }, 0);
  }

  // ------------------------------------------------------------ jobs

  function reasonFor(kind, request) {
    if (failNext.length) return failNext.shift();
    const haystack = [request.url, request.path, idText(request.id), ...(Array.isArray(request.mix) ? request.mix.map((m) => m && m.url) : [])].join(" ");
    for (const [text, failure] of Object.entries(settings.failures))
      if (haystack.includes(text)) return checkedFailure(failure);
    return null;
  }

  function uniqueLibraryPath(name, extension) {
    const files = readLibrary();
    for (let n = 0; ; n++) {
      const path = `${settings.library}/${n === 0 ? name : `${name} (${n})`}${extension}`;
      if (!files.includes(path)) return path;
    }
  }

  function startJob(kind, request, reportsProgress, startedAt = Date.now()) {
    const id = idText(request.id);
    const job = { number: ++lastNumber, kind, id, request, reportsProgress, startedAt, running: true,
                  stage: kind === "export" && request.path && !request.url && !request.mix ? "render" : "download",
                  done: 0, total: null, controller: new AbortController(), timers: [], cancelled: false };
    job.stop = (answer = true) => {
      job.running = false;
      job.controller.abort();
      job.timers.forEach(clearTimeout);
      clearInterval(job.ticker);
      const at = jobs.indexOf(job);
      if (at >= 0) jobs.splice(at, 1);
      saveJobs();
      return answer;
    };
    jobs.push(job);
    saveJobs();

    // Progress: once the job has run a second, about every 0.4 s.
    if (reportsProgress && byteLength(id) <= maximumReportedIdBytes) {
      const firstAt = Math.max(0, startedAt + 1000 - Date.now());
      job.timers.push(setTimeout(() => {
        const tick = () => { if (job.running) toPage("job-progress", { id, stage: job.stage, done: job.done, total: job.total }); };
        tick();
        job.ticker = setInterval(tick, 400);
      }, firstAt));
    }

    run(job).catch(() => finish(job, "", { reason: "write-failed" }));
    return job;
  }

  const wait = (job, ms) => new Promise((resolve) => job.timers.push(setTimeout(resolve, ms)));

  function finish(job, path, failure) {
    if (!job.running || leaving) return;
    job.stop();
    const { kind, id } = job;
    const failed = path === "";
    const withReason = (members) => {
      if (!failed || !failure) return members;
      if (!has("reasons") && !(failure.reason === "cancelled" && has("cancel"))) return members;
      members.reason = failure.reason;
      if (failure.reason === "http-status") members.status = failure.status;
      return members;
    };
    if (kind === "save") {
      toPage(failed ? "audio-save-failed" : "audio-saved", withReason({ id, path }), { answer: true });
    } else {
      const take = job.take || "";
      toPage(failed ? "audio-export-failed" : take ? "take-ready" : "audio-exported", withReason({ id, take, path }), { answer: true });
    }
  }

  async function download(job, url) {
    // A server that answers by ranges is read where it lies, as the job
    // renders (an export) or writes (a save): Kelo reports that stage then.
    let response;
    try {
      response = await fetch(url, { signal: job.controller.signal, cache: "no-store", headers: { Range: "bytes=0-" } });
    } catch (error) {
      if (job.cancelled) return null;
      throw Object.assign(new Error("unreachable"), { failure: { reason: "unreachable" } });
    }
    if (response.status >= 400)
      throw Object.assign(new Error("status"), { failure: { reason: "http-status", status: response.status } });
    const length = Number(response.headers.get("content-length"));
    const byRanges = response.status === 206 && job.stage === "download";
    const bytesPerFrame = 4;
    if (byRanges) {
      const whole = Number((response.headers.get("content-range") || "").split("/")[1]);
      job.stage = job.kind === "export" ? "render" : "write";
      job.total = Number.isFinite(whole) && whole > 44 ? Math.floor((whole - 44) / bytesPerFrame) : null;
    } else {
      job.total = Number.isFinite(length) && length > 0 ? length : null;
    }
    let received = 0;
    const reader = response.body.getReader();
    const pieces = [];
    for (;;) {
      let piece;
      try { piece = await reader.read(); } catch { if (job.cancelled) return null; throw Object.assign(new Error("cut"), { failure: { reason: "interrupted" } }); }
      if (piece.done) break;
      pieces.push(piece.value);
      received += piece.value.length;
      job.done = byRanges ? Math.max(0, Math.floor((received - 44) / bytesPerFrame)) : job.done + piece.value.length;
    }
    job.readByRanges = job.readByRanges || byRanges;
    const bytes = new Uint8Array(received);
    let at = 0;
    for (const p of pieces) { bytes.set(p, at); at += p.length; }
    return bytes;
  }

  async function run(job) {
    const { request } = job;
    const asked = reasonFor(job.kind, request);
    const fail = (failure) => finish(job, "", failure);
    try {
      let sources = [];
      if (job.kind === "save") {
        sources = [textOf(request.url)];
      } else {
        job.take = sanitiseTakeId(textOf(request.take));
        // Kelo's order: a mix, a file in the library, an accepted address.
        const mix = Array.isArray(request.mix) ? request.mix.filter((m) => m && typeof m === "object" && !Array.isArray(m) && isAcceptedAddress(textOf(m.url))).map((m) => textOf(m.url)) : [];
        if (mix.length > maximumMixSources) return fail({ reason: "too-many-sources" });
        const url = textOf(request.url), path = textOf(request.path);
        if (mix.length) sources = mix;
        else if (path && readLibrary().includes(path)) sources = [];
        else if (isAcceptedAddress(url)) sources = [url];
        else return fail({ reason: path ? "outside-library" : url ? "address-refused" : "no-source" });
        // Of takes of one identifier running at once, the one asked last stays.
        if (job.take)
          for (const other of jobs.filter((j) => j !== job && j.kind === "export" && j.take === job.take && j.flac === (textOf(request.format) === "flac")))
            finish(other, "", { reason: "superseded" });
        job.flac = textOf(request.format) === "flac";
      }

      // Download each source. A mix leaves out a source that fails or is no
      // audio, and fails with the first one's reason only when none is left.
      let frames = 0, rate = 44100, audio = true, used = 0, firstFailure = null;
      for (const url of sources) {
        let bytes;
        try {
          bytes = await download(job, url);
        } catch (error) {
          if (sources.length === 1 || !error.failure) throw error;
          firstFailure = firstFailure || error.failure;
          continue;
        }
        if (bytes === null) return;
        const decodable = bytes.length > 0 && isAudio(bytes);
        if (sources.length > 1 && !decodable) { firstFailure = firstFailure || { reason: "not-audio" }; continue; }
        if (!decodable) audio = false;
        if (bytes.length === 0) return fail({ reason: "not-audio" });   // an empty body, saved or exported
        const found = framesOf(bytes);
        if (used === 0) rate = found.rate;
        frames = Math.max(frames, found.frames);
        used++;
      }
      if (sources.length > 1 && used === 0) return fail(firstFailure || { reason: "no-source" });
      if (!sources.length) { frames = 44100 * 4; }
      if (!audio && job.kind === "export") return fail({ reason: "not-audio" });
      if (asked) return fail(asked);

      // Render: the region at its speed, in simulated time.
      if (job.kind === "export") {
        const edits = request.edits && typeof request.edits === "object" ? request.edits : {};
        const start = numberOf(edits.start, 0), end = numberOf(edits.end, 0);
        const speed = clamp(0.25, 4, numberOf(request.rate, 1));
        let region = frames;
        if (end > start) region = Math.max(0, Math.min(frames, Math.round(end * rate)) - Math.round(Math.max(0, start) * rate));
        const wished = has("sample-rate") ? sampleRateOf(request.sampleRate) : 0;
        const out = Math.round(region / speed * (wished && Math.abs(wished - rate) >= 0.5 ? wished / rate : 1));
        job.stage = "render"; job.done = 0; job.total = sources.length > 1 ? null : out;
        const renderMs = Math.max(settings.minimumRenderMs, (out / settings.renderFramesPerSecond) * 1000);
        const steps = Math.max(1, Math.round(renderMs / 100));
        for (let i = 1; i <= steps; i++) {
          await wait(job, renderMs / steps);
          if (!job.running) return;
          job.done = Math.round(out * i / steps);
        }
      }
      if (!(job.kind === "save" && job.readByRanges)) { job.stage = "write"; job.done = job.kind === "save" ? 0 : job.done; }
      await wait(job, settings.writeMs);
      if (!job.running) return;

      // The file, under a free name (a take replaces its own).
      const extension = job.kind === "save" ? (audio ? ".wav" : textOf(request.url).toLowerCase().includes(".wav") ? ".wav" : ".mp3")
                                            : textOf(request.format) === "flac" ? ".flac" : ".wav";
      let path;
      if (job.take) {
        path = `${settings.library}/.takes/${job.take}${extension}`;
      } else {
        const wished = request.filename === undefined ? "" : textOf(request.filename);
        const name = job.kind === "export" && request.filename !== undefined ? legalName(wished)
                   : legalName(wished) || legalName(idText(request.id)) || "Kelo";
        path = uniqueLibraryPath(name, extension);
      }
      addToLibrary(path);
      finish(job, path);
    } catch (error) {
      if (job.cancelled || !job.running) return;
      fail(error.failure || { reason: "write-failed" });
    }
  }

  // ------------------------------------------------------------ from the page

  // Told only to a page whose latest "ui-ready" asked, where Kelo has the cap.
  function refuse(type, id, reason) {
    if (asksForRefusals && has("refusals")) {
      const payload = { type, reason };
      if (id !== undefined && id !== "") payload.id = id;
      toPage("request-refused", payload);
    }
  }

  function dispatch(text) {
    if (nestingOf(text) > maximumNesting) return refuse("", undefined, "malformed-json");
    let message;
    try { message = JSON.parse(text); } catch { return refuse("", undefined, "malformed-json"); }
    if (!message || typeof message !== "object" || Array.isArray(message)) return refuse("", undefined, "malformed-json");
    record("toPlugin", message);
    const type = textOf(message.type);
    const payload = message.payload;
    const members = payload && typeof payload === "object" && !Array.isArray(payload) ? payload : {};

    if (!pageTypes.includes(type)) return refuse(type, idText(members.id), "unknown-type");

    if (type === "ui-ready") {
      asksForRefusals = members.refusals === true;
      const greeting = { bridge: 3, caps };
      if (has("sample-rate")) greeting.sampleRate = settings.sampleRate;
      toPage("connected", greeting);
      if (!pageReady) {
        pageReady = true;
        setTimeout(() => { for (const text of waitingForPage.splice(0)) deliver(text); }, 0);
      }
    } else if (type === "save-audio" || type === "export-audio") {
      const id = idText(members.id);
      if (!id) return refuse(type, undefined, "empty-id");
      if (type === "save-audio" && !isAcceptedAddress(textOf(members.url))) return refuse(type, id, "address-refused");
      startJob(type === "save-audio" ? "save" : "export", { ...members, id }, members.progress === true);
    } else if (type === "cancel-job") {
      const id = idText(members.id);
      if (!id) return refuse(type, undefined, "empty-id");
      for (const job of jobs.filter((j) => j.id === id)) {
        job.cancelled = true;
        finish(job, "", { reason: "cancelled" });
      }
    } else if (type === "list-jobs") {
      toPage("jobs", { jobs: jobs.filter((j) => byteLength(j.id) <= maximumReportedIdBytes)
                                  .map((j) => ({ id: j.id, kind: j.kind, stage: j.stage, done: j.done, total: j.total })) });
    } else if (type === "start-drag") {
      // Handed out as Kelo does (a take as a named copy); the page is told
      // of the path as it sent it.
      const id = idText(members.id), path = textOf(members.path), as = textOf(members.as);
      const handedOut = readLibrary().includes(path);
      let dragged = path;
      if (handedOut && path.includes("/.takes/") && as) {
        dragged = `${settings.library}/${legalName(as) || "Kelo"}${path.slice(path.lastIndexOf("."))}`;
        addToLibrary(dragged);
      }
      if (handedOut) mock.drags.push(dragged);
      if (has("drag-ended")) {
        const ended = { ...(id ? { id } : {}), path, dropped: handedOut && settings.dragDropped };
        setTimeout(() => toPage("drag-ended", ended, { answer: true }), handedOut ? settings.dragMs : 0);
      }
    } else if (type === "open-url") {
      const url = typeof payload === "string" ? payload : textOf(members.url);
      if (!isAcceptedAddress(url)) return refuse(type, idText(members.id), "address-refused");
      mock.opened.push(url);
    } else if (type === "reveal-library") {
      mock.revealed++;
    }
  }

  // ------------------------------------------------------------ window.__JUCE__

  const emitByBackend = (eventId, text) => {
    const forEvent = listeners.get(eventId);
    if (!forEvent) return;
    const object = JSON.parse(text);
    forEvent.forEach((fn) => fn(object));
  };

  const post = (text) => {
    let event;
    try { event = JSON.parse(String(text)); } catch { return; }
    if (!event || event.eventId !== "__juce__invoke" || !event.payload) return;
    const { name, params, resultId } = event.payload;
    if (name === "sendToPlugin" && Array.isArray(params) && typeof params[0] === "string") dispatch(params[0]);
    setTimeout(() => emitByBackend("__juce__complete", JSON.stringify({ promiseId: resultId, result: null })), 0);
  };

  win.__JUCE__ = {
    initialisationData: {
      __juce__platform: ["linux"],
      __juce__functions: ["sendToPlugin"],
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: [],
      __juce__toggles: [],
      __juce__comboBoxes: [],
    },
    postMessage: post,
    backend: {
      addEventListener(eventId, fn) {
        if (!listeners.has(eventId)) listeners.set(eventId, new Map());
        const id = nextListenerId++;
        listeners.get(eventId).set(id, fn);
        return [eventId, id];
      },
      removeEventListener(token) {
        const forEvent = listeners.get(token[0]);
        if (forEvent) forEvent.delete(token[1]);
      },
      emitEvent(eventId, object) { post(JSON.stringify({ eventId, payload: object })); },
      emitByBackend,
    },
  };
  win.__keloMock = mock;

  // Jobs that ran before a reload run on, and answer this page.
  let kept = [];
  try { kept = JSON.parse(session.getItem(`${settings.storage}-jobs`)) || []; } catch { kept = []; }
  for (const job of kept) startJob(job.kind, job.request, job.reportsProgress, job.startedAt);

  return mock;
}

/** Installs the mock only where no Kelo is: in Kelo's web view the real
    window.__JUCE__ is there before any of the page's scripts run. */
export function installMockIfAlone(options = {}) {
  const win = options.window || globalThis;
  if (win.__JUCE__ && win.__JUCE__.backend) return null;
  return installMock(options);
}
