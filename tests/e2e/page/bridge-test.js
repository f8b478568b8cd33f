// Exercises the bridge the way a real page does, through the unmodified
// page-side library, and reports what it saw back to the plug-in as "page-log"
// messages (a type the plug-in ignores, which the tests watch for).
import { getNativeFunction } from "/lib/index.js";

const sendToPlugin = getNativeFunction("sendToPlugin");
const scenario = new URLSearchParams(location.search).get("scenario") || "connect";
const log = (what, detail) => {
  document.getElementById("log").textContent += what + " " + (detail ?? "") + "\n";
  return sendToPlugin(JSON.stringify({ type: "page-log", payload: { what, detail: detail ?? null } }));
};

// Messages that once crashed, froze or were lost: every call must complete,
// and the answers must reach this page. Reports the count of completed calls
// and each answer received.
async function hostile() {
  const deep = (piece, n) => piece.repeat(n);
  const bigId = "i".repeat(4 << 20);
  window.__onPluginMessage = (text) => {
    const message = JSON.parse(text);
    const id = message.payload.id;
    log("answer", message.type + " " + (id.length > 100 ? "big:" + id.length : id));
  };
  const calls = [
    deep("[", 50000),
    deep('{"a":', 50000),
    '{"type":"export-audio","payload":{"id":"deep","edits":' + deep("[", 50000) + "}}",
    "a\u0000b",
    JSON.stringify({ type: "export-audio", payload: { id: "nul-format", format: "\u0000" } }),
    JSON.stringify({ type: "save-audio", payload: { id: "cut\ud83c", url: location.origin + "/missing.wav" } }),
    JSON.stringify({ type: "save-audio", payload: { id: bigId, url: location.origin + "/missing.wav" } }),
  ];
  let completed = 0;
  for (const text of calls) {
    await sendToPlugin(text);
    completed++;
  }
  // Posted raw, around the page-side library: nothing to complete, nothing may break.
  window.__JUCE__.postMessage('{"eventId":"__juce__invoke","payload":{"name":"sendToPlugin","params":[],"resultId":' + deep("[", 50000) + "}}");
  await log("hostile-completed", String(completed));
}

async function run() {
  await log("shim", String(window.__shimSeenByFirstScript));

  if (scenario === "hostile")
    return hostile();

  if (scenario === "early") {
    // Sent before the page can hear the answer: the greeting is lost.
    await sendToPlugin(JSON.stringify({ type: "ui-ready" }));
    await new Promise((resolve) => setTimeout(resolve, 300));
  }

  window.__onPluginMessage = (text) => {
    const message = JSON.parse(text);
    if (message.type === "connected")
      document.getElementById("state").textContent = "connected, bridge " + message.payload.bridge;
    // Answers of many megabytes: only their type and id come back.
    log("received", scenario === "large" ? message.type + " " + (message.payload.id ?? "") : text);
  };

  // An object instead of JSON text: ignored, but the call still completes.
  const completion = await sendToPlugin({ type: "ui-ready" });
  await log("object-call-completed", JSON.stringify(completion ?? null));

  await sendToPlugin(JSON.stringify({ type: "ui-ready" }));
  await log("ready-sent");
}

run();
