// Connects (to the mock outside Kelo), exports a take with progress and a
// Cancel button, and drags it into the host.
import { connect, KeloError, isAcceptedAddress, type Exported, type Progress } from "@kelo/page-client";
import { installMockIfAlone } from "@kelo/page-client/mock";

installMockIfAlone({ sampleRate: 44100 });

const kelo = await connect();
console.log(`bridge ${kelo.bridge}, ${kelo.caps.join(", ")}, host at ${kelo.sampleRate ?? "an unknown rate"}`);

const stop = new AbortController();
document.querySelector("#cancel")?.addEventListener("click", () => stop.abort());

const address = "https://sounds.example/loop.wav";
if (isAcceptedAddress(address)) {
  try {
    const take: Exported = await kelo.exportAudio(
      { url: address, take: "loop-1", format: "flac", bitDepth: 24, edits: { start: 0.5, end: 4, fadeOut: 0.2 },
        ...(kelo.has("sample-rate") && kelo.sampleRate ? { sampleRate: kelo.sampleRate } : {}) },
      { signal: stop.signal, onProgress: (p: Progress) => console.log(p.stage, p.done, p.total ?? "?") });
    const ended = await kelo.startDrag(take.path, "Loop");
    if (ended) console.log(ended.dropped ? "dropped" : "given up");
  } catch (error) {
    if (error instanceof KeloError) console.log(error.type, error.id, error.reason, error.status);
  }
}
