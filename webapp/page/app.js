// Kelo's reference page: uses every message of the bridge the way a real page
// would, through the framework's page-side library.
import { getNativeFunction } from "/lib/index.js";

const sendToPlugin = getNativeFunction("sendToPlugin");
const $ = (id) => document.getElementById(id);

const items = [];          // { name, url?, path?, duration?, peaks? }
let current = null;        // the item being edited
let requestCounter = 0;
const pending = new Map(); // id -> what was asked
let caps = [];             // what the plug-in said it offers
const jobs = new Map();    // id -> { entry, bar, count } while it runs

// Every request gets an id that is unique and never empty.
const newId = (kind) => `${kind}-${Date.now().toString(36)}-${++requestCounter}`;

function send(type, payload) {
  return sendToPlugin(JSON.stringify({ type, payload }));
}

// Defined before "ui-ready" goes out, so the greeting is heard.
window.__onPluginMessage = (text) => {
  let message;
  try { message = JSON.parse(text); } catch { return; }
  if (message.type === "connected") return showConnected(message.payload);
  if (message.type === "job-progress") return showProgress(message.payload || {});
  if (message.type === "jobs") return showRunningJobs(message.payload || {});
  if (message.type === "drag-ended") return;   // not a job's answer: the take stays where it is either way
  handleAnswer(message.type, message.payload || {});
};

function showConnected(payload) {
  const state = $("connection");
  state.className = "connected";
  state.textContent = `connected — bridge ${payload.bridge}, ${payload.caps.join(", ")}`;
  caps = payload.caps || [];
  // After a reload (or in a reopened window) the jobs that still run come back.
  if (caps.includes("progress")) send("list-jobs", {});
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
  cancel.hidden = !caps.includes("cancel");
  cancel.addEventListener("click", () => {
    cancel.disabled = true;
    cancel.textContent = "cancelling…";
    send("cancel-job", { id });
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

function showRunningJobs(payload) {
  for (const job of payload.jobs || []) {
    const asked = pending.get(job.id);
    const label = asked ? asked.label : sessionStorage.getItem(`kelo-job ${job.id}`) || `${job.kind} ${job.id}`;
    showJob(job.id, job.kind, label);
    showProgress(job);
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

function handleAnswer(type, payload) {
  const asked = pending.get(payload.id);
  pending.delete(payload.id);
  endJob(payload.id);

  const entry = document.createElement("li");
  entry.dataset.id = payload.id || "";
  const ok = type === "audio-saved" || type === "audio-exported" || type === "take-ready";
  const why = payload.reason ? ` (${escapeHtml(payload.reason)})` : "";
  entry.innerHTML = `<span class="${ok ? "" : "failed"}">${type}${why}</span> <span>${escapeHtml(asked ? asked.label : payload.id)}</span>
                     <div class="path">${escapeHtml(payload.path || "")}</div>`;
  $("answers").prepend(entry);

  if (ok && payload.path) {
    const name = (asked && asked.readableName) || baseName(payload.path);
    addItem({ name, path: payload.path, url: asked && asked.url, take: payload.take || "", readableName: name });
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
      send("start-drag", { path: item.path, as: item.readableName || "" });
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
  pending.set(payload.id, { label, kind: type === "save-audio" ? "save" : "export", ...extra });
  // A job shows once the plug-in reports on it (after its first second), so
  // a request it refuses, which is never answered, leaves nothing behind.
  if (caps.includes("progress")) {
    payload.progress = true;
    sessionStorage.setItem(`kelo-job ${payload.id}`, label);   // for the list after a reload
  }
  return send(type, payload);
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
$("reveal").addEventListener("click", () => send("reveal-library", {}));
$("help").addEventListener("click", (event) => {
  event.preventDefault();
  send("open-url", { url: $("help").href });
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
await send("ui-ready", {});
