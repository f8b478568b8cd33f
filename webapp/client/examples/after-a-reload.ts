// After a reload (or in a reopened editor): the jobs that still run, as promises.
import { connect, type KeloError } from "@kelo/page-client";

const kelo = await connect({ refusals: true, timeoutMs: 5000 });
kelo.addEventListener("progress", (event) => console.log(event.detail.id, event.detail.stage));
kelo.addEventListener("refused", (event) => console.warn("refused", event.detail.type, event.detail.reason));

for (const job of await kelo.resumeJobs()) {
  job.result.then((answer) => console.log(job.kind, "done:", answer.path),
                  (error: KeloError) => console.log(job.kind, "failed:", error.reason));
}

const saved = await kelo.saveAudio({ url: "http://localhost:8080/sounds/a.wav", title: "A", filename: "a" });
await kelo.exportAudio({ path: saved.path, filename: "a, reversed", edits: { reverse: true } });
await kelo.openUrl("https://example.com/help");
await kelo.revealLibrary();
