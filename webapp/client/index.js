// Kelo's page client: the bridge as promises. No dependency; an ES module
// that runs as it is in Kelo's web view and in any browser (with the mock).
//
//   import { connect } from "@kelo/page-client";
//   const kelo = await connect();
//   const take = await kelo.exportAudio({ url, take: "intro", format: "flac" });
//
// Every request resolves with its success answer's payload, or rejects with a
// KeloError that carries the failure's type, id and reason.
import { isAcceptedAddress } from "./address.js";

export { isAcceptedAddress } from "./address.js";

/** A request that failed, was refused or was never sent. */
export class KeloError extends Error {
  constructor(type, payload = {}) {
    const reason = payload.reason ?? "";
    super(`${type}${payload.id !== undefined ? ` (${payload.id})` : ""}${reason ? `: ${reason}` : ""}` +
          (payload.status !== undefined ? ` ${payload.status}` : ""));
    this.name = "KeloError";
    this.type = type;
    this.id = payload.id ?? "";
    this.reason = reason;
    if (payload.status !== undefined) this.status = payload.status;
    this.payload = payload;
  }
}

const successes = { "audio-saved": "save", "audio-exported": "export", "take-ready": "export" };
const failures = { "audio-save-failed": "save", "audio-export-failed": "export" };

let counter = 0;
const newId = (kind) => `${kind}-${Date.now().toString(36)}-${(++counter).toString(36)}`;

// The framework's native-function call, as Kelo's web view installs it in
// window.__JUCE__: an "__juce__invoke" event out, "__juce__complete" back.
function nativeFunction(juce, name) {
  const waiting = new Map();
  let nextResult = 0;
  juce.backend.addEventListener("__juce__complete", ({ promiseId, result }) => {
    const done = waiting.get(promiseId);
    if (done) {
      waiting.delete(promiseId);
      done(result);
    }
  });
  return (...params) => new Promise((resolve) => {
    const resultId = nextResult++;
    waiting.set(resultId, resolve);
    juce.backend.emitEvent("__juce__invoke", { name, params, resultId });
  });
}

class Kelo extends EventTarget {
  constructor(juce, options) {
    super();
    this._sendToPlugin = nativeFunction(juce, "sendToPlugin");
    this._pending = new Map();     // id -> { kind, resolve, reject, onProgress }
    this._jobListWaiters = [];
    this._dragWaiters = new Map();   // id -> resolve
    this._options = options;
    this.greeting = null;
  }

  get bridge() { return this.greeting ? this.greeting.bridge : 0; }
  get caps() { return this.greeting ? this.greeting.caps : []; }
  /** The host's sample rate, null where none is known or Kelo does not tell it. */
  get sampleRate() { return this.greeting && this.greeting.sampleRate !== undefined ? this.greeting.sampleRate : null; }
  has(cap) { return this.caps.includes(cap); }

  /** Sends one message as it is, and resolves when Kelo has handled it. */
  send(type, payload = {}) {
    const message = { type, payload };
    this._emit("sent", message);
    return this._sendToPlugin(JSON.stringify(message));
  }

  _emit(type, detail) {
    this.dispatchEvent(new CustomEvent(type, { detail }));
  }

  _receive(text) {
    let message;
    try { message = JSON.parse(text); } catch { return; }
    if (!message || typeof message !== "object") return;
    const { type } = message;
    const payload = message.payload && typeof message.payload === "object" ? message.payload : {};
    this._emit("message", message);

    if (type === "connected") {
      this.greeting = payload;
      this._emit("connected", payload);
    } else if (type === "job-progress") {
      const job = this._pending.get(payload.id);
      if (job && job.onProgress) {
        try { job.onProgress(payload); } catch (error) { setTimeout(() => { throw error; }); }
      }
      this._emit("progress", payload);
    } else if (type === "jobs") {
      const waiters = this._jobListWaiters.splice(0);
      for (const resolve of waiters) resolve(payload.jobs || []);
      this._emit("jobs", payload.jobs || []);
    } else if (type in successes || type in failures) {
      const job = this._pending.get(payload.id);
      this._pending.delete(payload.id);
      if (job) {
        if (type in successes) job.resolve(payload);
        else job.reject(new KeloError(type, payload));
      }
      this._emit("answer", message);
    } else if (type === "request-refused") {
      const job = payload.id !== undefined ? this._pending.get(payload.id) : undefined;
      if (job && job.kind === kindOf(payload.type)) {
        this._pending.delete(payload.id);
        job.reject(new KeloError("request-refused", payload));
      }
      this._emit("refused", payload);
    } else if (type === "drag-ended") {
      // Kelo echoes the id the drag was started with.
      const waiter = this._dragWaiters.get(payload.id);
      if (waiter) {
        this._dragWaiters.delete(payload.id);
        waiter(payload);
      }
      this._emit("drag-ended", payload);
    }
  }

  _start(type, kind, request, { onProgress, signal } = {}) {
    const payload = { ...request };
    if (payload.id === undefined || payload.id === null || payload.id === "") payload.id = newId(kind);
    payload.id = String(payload.id);
    const id = payload.id;

    // What Kelo would refuse, or drop, is refused here at once.
    const refused = (reason, failure = "request-refused") =>
      Promise.reject(new KeloError(failure, failure === "request-refused" ? { type, id, reason } : { id, take: payload.take ?? "", path: "", reason }));
    if (kind === "save" && !isAcceptedAddress(payload.url)) return refused("address-refused");
    if (kind === "export") {
      if (payload.url !== undefined && payload.url !== "" && !isAcceptedAddress(payload.url)) return refused("address-refused", "audio-export-failed");
      if (Array.isArray(payload.mix) && payload.mix.some((entry) => !entry || !isAcceptedAddress(entry.url))) return refused("address-refused", "audio-export-failed");
    }
    if (this._pending.has(id)) return Promise.reject(new KeloError("request-refused", { type, id, reason: "id-in-use" }));
    if (signal && signal.aborted) return refused("cancelled", kind === "save" ? "audio-save-failed" : "audio-export-failed");
    if (this.has("progress") && payload.progress === undefined) payload.progress = true;

    const promise = this._expect(id, kind, onProgress, signal);
    this.send(type, payload);
    return promise;
  }

  _expect(id, kind, onProgress, signal) {
    const entry = { kind, onProgress };
    entry.promise = new Promise((resolve, reject) => {
      const onAbort = () => { if (this._pending.get(id) === entry) this.cancel(id); };
      const settle = (fn) => (value) => {
        if (signal) signal.removeEventListener("abort", onAbort);
        fn(value);
      };
      entry.resolve = settle(resolve);
      entry.reject = settle(reject);
      if (signal) signal.addEventListener("abort", onAbort, { once: true });
    });
    this._pending.set(id, entry);
    return entry.promise;
  }

  /** Downloads an address into the library folder: resolves with {id, path}. */
  saveAudio(request, options) { return this._start("save-audio", "save", request, options); }

  /** Renders a source into the library or the take store: resolves with {id, take, path}. */
  exportAudio(request, options) { return this._start("export-audio", "export", request, options); }

  /** Asks Kelo to stop every running job with this id; its promise rejects with the reason "cancelled". */
  cancel(id) { return this.send("cancel-job", { id: String(id) }); }

  /** The jobs that run (and from now on tell this page of themselves). */
  listJobs() {
    const list = new Promise((resolve) => this._jobListWaiters.push(resolve));
    this.send("list-jobs", {});
    return list;
  }

  /** After a reload, or in a reopened editor: each running job with a promise of its answer. */
  async resumeJobs({ onProgress } = {}) {
    const jobs = await this.listJobs();
    return jobs.map((job) => {
      const known = this._pending.get(job.id);
      const result = known ? known.promise : this._expect(job.id, job.kind, onProgress);
      return { ...job, result };
    });
  }

  /** Starts a drag of a file Kelo reported. Resolves with {id, path, dropped} once it has ended, where Kelo
      tells (cap "drag-ended"), else at once with null. The path is the one given, not the take's named copy. */
  startDrag(path, as = "") {
    if (!this.has("drag-ended")) {
      this.send("start-drag", { path, as });
      return Promise.resolve(null);
    }
    const id = newId("drag");
    const ended = new Promise((resolve) => this._dragWaiters.set(id, resolve));
    this.send("start-drag", { id, path, as });
    return ended;
  }

  /** Opens an accepted address in the desktop's browser; false for one Kelo would not open. */
  openUrl(url) {
    if (!isAcceptedAddress(url)) return Promise.resolve(false);
    return this.send("open-url", { url }).then(() => true);
  }

  revealLibrary() { return this.send("reveal-library", {}); }
}

function kindOf(type) {
  return type === "save-audio" ? "save" : type === "export-audio" ? "export" : "";
}

/** Connects to Kelo: defines window.__onPluginMessage, says "ui-ready" and
    resolves with the client once Kelo's greeting has come.
    Options: refusals (default true: be told of refused requests where Kelo
    can), timeoutMs (default 10000), window (default globalThis). */
export function connect({ refusals = true, timeoutMs = 10000, window: win = globalThis } = {}) {
  const juce = win.__JUCE__;
  if (!juce || !juce.backend || !juce.initialisationData)
    return Promise.reject(new KeloError("not-connected", { reason: "no-bridge" }));
  if (!(juce.initialisationData.__juce__functions || []).includes("sendToPlugin"))
    return Promise.reject(new KeloError("not-connected", { reason: "no-bridge" }));

  const kelo = new Kelo(juce, { refusals });
  const earlier = win.__onPluginMessage;
  win.__onPluginMessage = (text) => {
    kelo._receive(text);
    if (typeof earlier === "function") earlier(text);
  };

  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new KeloError("not-connected", { reason: "no-greeting" })), timeoutMs);
    kelo.addEventListener("connected", () => { clearTimeout(timer); resolve(kelo); }, { once: true });
    kelo.send("ui-ready", refusals ? { refusals: true } : {});
  });
}
