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

async function run() {
  await log("shim", String(window.__shimSeenByFirstScript));

  if (scenario === "early") {
    // Sent before the page can hear the answer: the greeting is lost.
    await sendToPlugin(JSON.stringify({ type: "ui-ready" }));
    await new Promise((resolve) => setTimeout(resolve, 300));
  }

  window.__onPluginMessage = (text) => {
    const message = JSON.parse(text);
    if (message.type === "connected")
      document.getElementById("state").textContent = "connected, bridge " + message.payload.bridge;
    log("received", text);
  };

  // An object instead of JSON text: ignored, but the call still completes.
  const completion = await sendToPlugin({ type: "ui-ready" });
  await log("object-call-completed", JSON.stringify(completion ?? null));

  await sendToPlugin(JSON.stringify({ type: "ui-ready" }));
  await log("ready-sent");
}

run();
