// Kelo's reference page: uses every message of the bridge the way a real page
// would, through Kelo's page client (webapp/client). Outside Kelo, in any
// browser, the client's mock answers instead.
import { connect, KeloError } from "/client/index.js";
import { installMockIfAlone } from "/client/mock.js";

installMockIfAlone();
const $ = (id) => document.getElementById(id);

const items = [];          // { name, url?, path?, take?, duration?, peaks? }
let current = null;        // the item being edited
const pending = new Map(); // id -> what was asked
const jobs = new Map();    // id -> { entry, bar, count } while it runs
let kelo = null;
let requestCounter = 0;

// Every request gets an id that is unique and never empty.
const newId = (kind) => `${kind}-${Date.now().toString(36)}-${++requestCounter}`;

// The takes and files Kelo made, kept across reloads and reopened editors
// (a host may destroy the editor on close): its paths stay valid.
const keptKey = "kelo-reference-items";
const keptItems = () => { try { return JSON.parse(localStorage.getItem(keptKey)) || []; } catch { return []; } };
function keep(item) {
  const kept = keptItems().filter((k) => k.path !== item.path);
  kept.push({ name: item.name, path: item.path, url: item.url || "", take: item.take || "", readableName: item.readableName || "" });
  localStorage.setItem(keptKey, JSON.stringify(kept));
}

function showConnected(greeting) {
  const state = $("connection");
  state.className = "connected";
  const rate = greeting.sampleRate ? `, host at ${greeting.sampleRate} Hz` : "";
  state.textContent = `connected — bridge ${greeting.bridge}, ${greeting.caps.join(", ")}${rate}`;
}

// ---------------------------------------------------------------- running jobs

function showJob(id, kind, label) {
  if (jobs.has(id)) return jobs.get(id);
  const entry = document.createElement("li");
  entry.dataset.id = id;
  entry.dataset.kind = kind;
  const name = document.createElement("span");
  name.className = "label";
  name.textContent = label;
  const cancel = document.createElement("button");
  cancel.className = "cancel";
  cancel.textContent = "Cancel";
  cancel.hidden = !kelo.has("cancel");
  cancel.addEventListener("click", () => {
    cancel.disabled = true;
    cancel.textContent = "cancelling…";
    kelo.cancel(id);
  });
  const bar = document.createElement("progress");
  const count = document.createElement("span");
  count.className = "count";
  count.textContent = "starting";
  entry.append(name, cancel, bar, count);
  $("jobs").append(entry);
  const job = { entry, bar, count };
  jobs.set(id, job);
  return job;
}

function formatCount(stage, n) {
  if (stage === "download") return n >= 1048576 ? `${(n / 1048576).toFixed(1)} MiB` : `${Math.round(n / 1024)} KiB`;
  return `${n} frames`;
}

function showProgress(payload) {
  const asked = pending.get(payload.id);
  const job = jobs.get(payload.id) || showJob(payload.id, payload.kind || (asked && asked.kind) || "", asked ? asked.label : payload.id);
  if (payload.total === null || payload.total === undefined || payload.total <= 0) {
    job.bar.removeAttribute("value");   // no length told: the bar only moves
  } else {
    job.bar.max = payload.total;
    job.bar.value = payload.done;
  }
  job.count.textContent = `${payload.stage}: ${formatCount(payload.stage, payload.done)}` +
                          (payload.total > 0 ? ` of ${formatCount(payload.stage, payload.total)}` : "");
}

// After a reload (or in a reopened window) the jobs that still run come back,
// each with the promise of its answer.
async function resumeRunningJobs() {
  if (!kelo.has("progress")) return;
  for (const job of await kelo.resumeJobs()) {
    if (pending.has(job.id)) continue;
    const label = sessionStorage.getItem(`kelo-job ${job.id}`) || `${job.kind} ${job.id}`;
    pending.set(job.id, { label, kind: job.kind });
    showJob(job.id, job.kind, label);
    showProgress(job);
    settle(job.kind, job.result);
  }
}

function endJob(id) {
  sessionStorage.removeItem(`kelo-job ${id}`);
  const job = jobs.get(id);
  if (!job) return;
  job.entry.remove();
  jobs.delete(id);
}

// ---------------------------------------------------------------- answers

// A request's promise, shown as its answer when it settles.
function settle(kind, promise) {
  return promise.then(
    (payload) => handleAnswer(kind === "save" ? "audio-saved" : payload.take ? "take-ready" : "audio-exported", payload),
    (error) => {
      if (!(error instanceof KeloError)) throw error;
      handleAnswer(error.type, error.payload);
    });
}

function handleAnswer(type, payload) {
  const asked = pending.get(payload.id);
  pending.delete(payload.id);
  endJob(payload.id);

  const entry = document.createElement("li");
  entry.dataset.id = payload.id || "";
  const ok = type === "audio-saved" || type === "audio-exported" || type === "take-ready";
  // A failure says why, with the server's status for an HTTP status; a refused request too.
  const status = payload.status !== undefined ? ` ${escapeHtml(String(payload.status))}` : "";
  const why = payload.reason ? ` (${escapeHtml(payload.reason)}${status})` : "";
  entry.innerHTML = `<span class="${ok ? "" : "failed"}">${type}${why}</span> <span>${escapeHtml(asked ? asked.label : payload.id)}</span>
                     <div class="path">${escapeHtml(payload.path || "")}</div>`;
  $("answers").prepend(entry);

  if (ok && payload.path) {
    const name = (asked && asked.readableName) || baseName(payload.path);
    keep(addItem({ name, path: payload.path, url: asked && asked.url, take: payload.take || "", readableName: name }));
  }
}

// ---------------------------------------------------------------- items

function addItem(item) {
  items.push(item);
  const entry = document.createElement("li");
  const check = document.createElement("input");
  check.type = "checkbox";
  check.disabled = !item.url;
  check.title = item.url ? "mix this source" : "only addresses can be mixed";
  check.addEventListener("change", updateMixButton);
  item.check = check;

  const label = document.createElement("span");
  label.textContent = item.name;
  label.style.flex = "1";
  label.addEventListener("click", () => select(item, entry));

  entry.append(check, label);

  // A preview through the page's own sound: the desktop's sound server, not the host's mixer.
  if (item.url) {
    const play = document.createElement("button");
    play.className = "play";
    play.textContent = "play";
    play.title = "preview";
    play.addEventListener("click", () => togglePreview(item, play));
    entry.append(play);
  }

  if (item.path) {
    // Pressing here starts the drag into the host: the plug-in hands the file
    // (a take as a named copy) to the desktop while the button is still down.
    const handle = document.createElement("span");
    handle.className = "drag";
    handle.textContent = "drag";
    handle.title = "drag into your DAW";
    handle.addEventListener("mousedown", (event) => {
      event.preventDefault();
      kelo.startDrag(item.path, item.readableName || "");
    });
    entry.append(handle);
  }

  item.entry = entry;
  $("items").append(entry);
  return item;
}

let preview = null;          // { item, audio, button } while one plays

function stopPreview() {
  if (!preview) return;
  preview.audio.pause();
  preview.button.textContent = "play";
  preview = null;
}

function togglePreview(item, button) {
  const wasThisOne = preview && preview.item === item;
  stopPreview();
  if (wasThisOne) return;

  const audio = new Audio(item.url);
  audio.addEventListener("ended", stopPreview);
  preview = { item, audio, button };
  button.textContent = "stop";
  audio.play().catch(stopPreview);   // no sound server: nothing plays, nothing breaks
}

function updateMixButton() {
  $("mix").disabled = items.filter((i) => i.check && i.check.checked).length < 2;
}

async function select(item, entry) {
  current = item;
  for (const li of $("items").children) li.classList.remove("selected");
  entry.classList.add("selected");
  $("editor").hidden = false;
  $("editing-name").textContent = item.name;
  $("start").value = 0;
  $("end").value = 0;
  if (item.url && !item.peaks) await loadWaveform(item);
  drawWaveform();
}

// ---------------------------------------------------------------- waveform

async function loadWaveform(item) {
  try {
    const bytes = await (await fetch(item.url)).arrayBuffer();
    const context = new (window.AudioContext || window.webkitAudioContext)();
    const audio = await context.decodeAudioData(bytes);
    const data = audio.getChannelData(0);
    const columns = 800, per = Math.max(1, Math.floor(data.length / columns));
    item.peaks = Array.from({ length: columns }, (_, c) => {
      let peak = 0;
      for (let i = c * per; i < Math.min(data.length, (c + 1) * per); i++) peak = Math.max(peak, Math.abs(data[i]));
      return peak;
    });
    item.duration = audio.duration;
    context.close();
  } catch {
    item.peaks = null;   // not drawable here; editing still works with numbers
  }
}

function drawWaveform() {
  const canvas = $("waveform"), g = canvas.getContext("2d");
  g.clearRect(0, 0, canvas.width, canvas.height);
  if (!current || !current.peaks) {
    g.fillStyle = "#555";
    g.fillText("no waveform for this item", 10, 20);
    return;
  }
  const start = Number($("start").value), end = Number($("end").value), d = current.duration || 1;
  if (end > start) {
    g.fillStyle = "#3a2a1a";
    g.fillRect((start / d) * canvas.width, 0, ((end - start) / d) * canvas.width, canvas.height);
  }
  g.fillStyle = "#f28c28";
  current.peaks.forEach((p, x) => {
    const h = p * canvas.height;
    g.fillRect(x, (canvas.height - h) / 2, 1, Math.max(1, h));
  });
}

let dragFrom = null;
$("waveform").addEventListener("mousedown", (e) => { dragFrom = e.offsetX; });
$("waveform").addEventListener("mouseup", (e) => {
  if (dragFrom === null || !current || !current.duration) return;
  const canvas = $("waveform"), scale = current.duration / canvas.clientWidth;
  const a = Math.min(dragFrom, e.offsetX) * scale, b = Math.max(dragFrom, e.offsetX) * scale;
  $("start").value = a.toFixed(3);
  $("end").value = b.toFixed(3);
  dragFrom = null;
  drawWaveform();
});
["start", "end"].forEach((id) => $(id).addEventListener("input", drawWaveform));

// ---------------------------------------------------------------- requests

function tags() {
  return { title: $("title").value, comment: $("comment").value, genre: $("genre").value, date: $("date").value };
}

function exportPayload(source) {
  const payload = {
    ...source,
    edits: {
      start: Number($("start").value), end: Number($("end").value), reverse: $("reverse").checked,
      fadeIn: Number($("fadeIn").value), fadeOut: Number($("fadeOut").value),
    },
    mono: $("mono").checked,
    format: $("format").value,
    bitDepth: Number($("bitDepth").value),
    rate: Number($("rate").value),
    gain: Number($("gain").value),
    ...tags(),
  };
  if ($("take").value) payload.take = $("take").value;
  if ($("filename").value) payload.filename = $("filename").value;
  return payload;
}

function request(type, payload, label, extra = {}) {
  const kind = type === "save-audio" ? "save" : "export";
  pending.set(payload.id, { label, kind, ...extra });
  // A job shows once Kelo reports on it (after its first second), so a
  // request it refuses leaves nothing behind.
  if (kelo.has("progress")) sessionStorage.setItem(`kelo-job ${payload.id}`, label);   // for the list after a reload
  const options = { onProgress: showProgress };
  return settle(kind, kind === "save" ? kelo.saveAudio(payload, options) : kelo.exportAudio(payload, options));
}

function saveItem(item) {
  const id = newId("save");
  return request("save-audio", { id, url: item.url, filename: $("filename").value || baseName(item.url), ...tags() },
                 `save ${item.name}`);
}

function exportItem(item) {
  const id = newId("export");
  const source = item.path ? { path: item.path } : { url: item.url };
  const readableName = $("filename").value || `${item.name} edit`;
  return request("export-audio", { id, ...exportPayload(source) }, `export ${item.name}`, { readableName, url: item.url });
}

function exportMix() {
  const chosen = items.filter((i) => i.check && i.check.checked && i.url);
  const id = newId("mix");
  return request("export-audio", { id, ...exportPayload({ mix: chosen.map((i) => ({ url: i.url })) }) },
                 `mix of ${chosen.map((i) => i.name).join(" + ")}`, { readableName: "Mix" });
}

$("save").addEventListener("click", () => current && current.url && saveItem(current));
$("export").addEventListener("click", () => current && exportItem(current));
$("mix").addEventListener("click", exportMix);
$("reveal").addEventListener("click", () => kelo.revealLibrary());
$("help").addEventListener("click", (event) => {
  event.preventDefault();
  kelo.openUrl($("help").href);
});
$("add-address").addEventListener("submit", (event) => {
  event.preventDefault();
  const url = $("address").value.trim();
  if (url) addItem({ name: baseName(url), url });
  $("address").value = "";
});

// ---------------------------------------------------------------- helpers

function baseName(text) {
  const last = text.split(/[\\/]/).pop() || text;
  return last.replace(/\?.*$/, "").replace(/\.[^.]*$/, "");
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" }[c]));
}

// ---------------------------------------------------------------- start

async function loadDemoSounds() {
  try {
    const list = await (await fetch("/sounds/index.json")).json();
    for (const sound of list)
      for (const file of sound.files)
        addItem({ name: `${sound.name} (${file.split(".").pop()})`, url: new URL(`/sounds/${file}`, location.href).href });
  } catch {
    // No demo sounds on this server: addresses can still be added by hand.
  }
}

// For scripted use (the end-to-end tests drive the page through these).
window.keloPage = { items, saveItem, exportItem, exportMix, select: (i) => select(items[i], items[i].entry),
                    setField: (id, value) => { const f = $(id); if (f.type === "checkbox") f.checked = !!value; else f.value = value; } };

// Offline use: a service worker keeps the page, and the page says when it
// runs from that cache (its server does not answer).
async function registerOfflineCopy() {
  if (!("serviceWorker" in navigator)) return;
  try {
    await navigator.serviceWorker.register("/sw.js");
    await navigator.serviceWorker.ready;
    document.body.dataset.offlineReady = "true";
  } catch {
    // Without a service worker the page simply needs its server.
  }
}

async function showWhetherOffline() {
  try {
    await fetch("/", { method: "HEAD", cache: "no-store" });
  } catch {
    $("offline").hidden = false;
  }
}

registerOfflineCopy();
showWhetherOffline();
await loadDemoSounds();
kelo = await connect();
kelo.addEventListener("connected", (event) => showConnected(event.detail));   // a greeting again
showConnected(kelo.greeting);
for (const item of keptItems())
  if (!items.some((i) => i.path === item.path)) addItem(item);
await resumeRunningJobs();
