// The conformance suite: the same cases against the mock (in a browser) and
// against Kelo (in its editor). Each case runs in the page through the
// client, with the audio the test's server serves on the page's origin:
//   /audio/tone.wav      1 s, 44.1 kHz stereo 16-bit
//   /audio/tone2.wav     0.5 s, the same format
//   /audio/slow.wav      4 s, delivered at about 200 kB/s, its length told
//   /audio/slow-ranges.wav  the same, answered by ranges (read as it is rendered or written)
//   /audio/missing.wav   404
//   /audio/not-audio.wav 200 with a text body
//   /audio/empty.wav     200 with an empty body
// A case returns normally (passed), throws (failed), or calls pending(why)
// for behaviour the Kelo it talks to does not announce (a cap it lacks).
import { KeloError } from "../index.js";

const url = (path) => new URL(path, location.origin).href;

class Pending extends Error {}
export const pending = (why) => { throw new Pending(why); };
export const isPending = (error) => error instanceof Pending;

function check(condition, what) {
  if (!condition) throw new Error(what);
}

async function rejection(promise) {
  try {
    const value = await promise;
    throw new Error(`resolved where it should fail: ${JSON.stringify(value)}`);
  } catch (error) {
    if (!(error instanceof KeloError)) throw error;
    return error;
  }
}

// A failure carries its reason once Kelo announces reasons.
function expectReason(kelo, error, reason, status) {
  check(error.payload.path === "", `a failure's path is empty, not ${JSON.stringify(error.payload.path)}`);
  if (!kelo.has("reasons")) pending(`"reason": "${reason}" (cap "reasons")`);
  check(error.reason === reason, `reason ${JSON.stringify(error.reason)}, wanted ${JSON.stringify(reason)}`);
  if (status !== undefined) check(error.status === status, `status ${error.status}, wanted ${status}`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const cases = [
  {
    name: "connect",
    async run({ kelo }) {
      check(kelo.bridge === 3, `bridge ${kelo.bridge}: it stays 3 as caps are added`);
      for (const cap of ["export-edits", "flac", "export-mix", "progress", "cancel"]) check(kelo.has(cap), `cap ${cap}`);
      if (!kelo.has("sample-rate")) {
        check(!("sampleRate" in kelo.greeting), "no sampleRate without the cap");
        pending('"sampleRate" in the greeting (cap "sample-rate")');
      }
      check("sampleRate" in kelo.greeting, "the greeting has sampleRate");
      check(kelo.sampleRate === null || (Number.isInteger(kelo.sampleRate) && kelo.sampleRate >= 8000 && kelo.sampleRate <= 192000),
            `sampleRate ${kelo.sampleRate}`);
    },
  },
  {
    name: "save",
    async run({ kelo, keep }) {
      const answer = await kelo.saveAudio({ url: url("/audio/tone.wav"), filename: "conformance save", title: "Conformance" });
      check(typeof answer.id === "string" && answer.id !== "", "the answer names its id");
      check(answer.path.endsWith(".wav") && answer.path.includes("conformance save"), `path ${answer.path}`);
      keep.savedPath = answer.path;
    },
  },
  {
    name: "export as WAV with edits",
    async run({ kelo }) {
      const answer = await kelo.exportAudio({ url: url("/audio/tone.wav"), filename: "conformance wav",
                                              edits: { start: 0.1, end: 0.6, reverse: true, fadeIn: 0.05, fadeOut: 0.05 }, gain: 0.5, mono: true });
      check(answer.take === "", "no take");
      check(answer.path.endsWith(".wav") && answer.path.includes("conformance wav"), `path ${answer.path}`);
    },
  },
  {
    name: "export as FLAC",
    async run({ kelo }) {
      const answer = await kelo.exportAudio({ url: url("/audio/tone.wav"), filename: "conformance flac", format: "flac", bitDepth: 16, rate: 2,
                                              ...(kelo.has("sample-rate") ? { sampleRate: 48000 } : {}) });
      check(answer.path.endsWith(".flac"), `path ${answer.path}`);
    },
  },
  {
    name: "export of a mix",
    async run({ kelo }) {
      const answer = await kelo.exportAudio({ mix: [{ url: url("/audio/tone.wav") }, { url: url("/audio/tone2.wav") }], filename: "conformance mix" });
      check(answer.path.endsWith(".wav") && answer.path.includes("conformance mix"), `path ${answer.path}`);
    },
  },
  {
    name: "export of a file in the library",
    async run({ kelo, keep }) {
      check(keep.savedPath, "the save before gave a path");
      const answer = await kelo.exportAudio({ path: keep.savedPath, filename: "conformance from library" });
      check(answer.path.includes("conformance from library"), `path ${answer.path}`);
    },
  },
  {
    name: "a take",
    async run({ kelo, keep }) {
      const answer = await kelo.exportAudio({ url: url("/audio/tone.wav"), take: "Conformance_Take-1" });
      check(answer.take === "onformanceake-1", `take ${answer.take}: only a-z, 0-9 and - are kept`);
      check(answer.path.includes("/.takes/") && answer.path.endsWith(".wav"), `path ${answer.path}`);
      keep.takePath = answer.path;
    },
  },
  {
    name: "failure: a server's 404",
    async run({ kelo }) {
      const error = await rejection(kelo.saveAudio({ url: url("/audio/missing.wav") }));
      check(error.type === "audio-save-failed", `type ${error.type}`);
      expectReason(kelo, error, "http-status", 404);
    },
  },
  {
    name: "failure: a body that is no audio",
    async run({ kelo }) {
      const error = await rejection(kelo.exportAudio({ url: url("/audio/not-audio.wav"), take: "no-audio" }));
      check(error.type === "audio-export-failed" && error.payload.take === "no-audio", `type ${error.type}, take ${error.payload.take}`);
      expectReason(kelo, error, "not-audio");
    },
  },
  {
    name: "failure: a path outside the library",
    async run({ kelo }) {
      const error = await rejection(kelo.exportAudio({ path: "/etc/passwd" }));
      check(error.type === "audio-export-failed", `type ${error.type}`);
      expectReason(kelo, error, "outside-library");
    },
  },
  {
    name: "failure: a mix of too many sources",
    async run({ kelo }) {
      const mix = Array.from({ length: 33 }, () => ({ url: url("/audio/tone2.wav") }));
      const error = await rejection(kelo.exportAudio({ mix }));
      check(error.type === "audio-export-failed", `type ${error.type}`);
      expectReason(kelo, error, "too-many-sources");
    },
  },
  {
    name: "failure: an empty body",
    async run({ kelo }) {
      const error = await rejection(kelo.saveAudio({ url: url("/audio/empty.wav") }));
      check(error.type === "audio-save-failed", `type ${error.type}`);
      expectReason(kelo, error, "not-audio");
    },
  },
  {
    name: "failure: an export of no source",
    async run({ kelo }) {
      const error = await rejection(kelo.exportAudio({ take: "nothing" }));
      check(error.type === "audio-export-failed" && error.payload.take === "nothing", `type ${error.type}, take ${error.payload.take}`);
      expectReason(kelo, error, "no-source");
    },
  },
  {
    name: "an address Kelo refuses is refused at once, page-side",
    async run({ kelo }) {
      const sent = [];
      const watch = (event) => sent.push(event.detail);
      kelo.addEventListener("sent", watch);
      const error = await rejection(kelo.saveAudio({ url: "http://127.0.0.1:1/x.wav" }));
      kelo.removeEventListener("sent", watch);
      check(error.type === "request-refused" && error.reason === "address-refused", `${error.type} ${error.reason}`);
      check(sent.length === 0, "nothing was sent");
    },
  },
  {
    name: "a refused request",
    async run({ kelo }) {
      const refusals = [];
      // The suite's own reports to Kelo ("page-log", a type it does not know) are refused too.
      const watch = (event) => { if (!(event.detail.type === "page-log" && event.detail.id === undefined)) refusals.push(event.detail); };
      kelo.addEventListener("refused", watch);
      await kelo.send("save-audio", { id: "", url: url("/audio/tone.wav") });
      await kelo.send("save-audio", { id: "refused-address", url: "http://localhost.example/x.wav" });
      await kelo.send("export-audio", { id: "", url: url("/audio/tone.wav") });
      await kelo.send("cancel-job", { id: "" });
      await kelo.send("open-url", { url: "javascript:alert(1)" });
      await kelo.send("page-log", { what: "an unknown type", detail: null, id: 7 });
      await sleep(1500);
      kelo.removeEventListener("refused", watch);
      if (!kelo.has("refusals")) {
        check(refusals.length === 0, "a Kelo without the cap stays silent");
        pending('"request-refused" (cap "refusals")');
      }
      const told = refusals.map(({ type, id, reason }) => `${type}${id !== undefined ? ` ${JSON.stringify(id)}` : ""}: ${reason}`);
      const wanted = ["save-audio: empty-id", 'save-audio "refused-address": address-refused', "export-audio: empty-id",
                      "cancel-job: empty-id", "open-url: address-refused", 'page-log "7": unknown-type'];
      check(JSON.stringify(told) === JSON.stringify(wanted), `told ${JSON.stringify(told)}, wanted ${JSON.stringify(wanted)}`);
    },
  },
  {
    name: "progress",
    async run({ kelo }) {
      const seen = [], events = [];
      const watch = (event) => events.push(event.detail);
      kelo.addEventListener("progress", watch);
      const answer = await kelo.exportAudio({ url: url("/audio/slow.wav"), filename: "conformance slow" }, { onProgress: (p) => seen.push(p) });
      kelo.removeEventListener("progress", watch);
      check(answer.path.includes("conformance slow"), `path ${answer.path}`);
      check(seen.length >= 2, `${seen.length} progress reports`);
      check(events.length >= seen.length, "every report is an event too");
      const downloads = seen.filter((p) => p.stage === "download");
      check(downloads.length >= 1, "the download is reported");
      check(downloads.every((p, i) => i === 0 || p.done >= downloads[i - 1].done), "done only grows");
      check(downloads.every((p) => p.total === null || (p.total > 0 && p.done <= p.total)), "done is within total");
      check(seen.every((p) => p.id === answer.id), "reports name the job");
    },
  },
  ...[["downloading", "save", "/audio/slow.wav", "download"],
       ["rendering", "export", "/audio/slow-ranges.wav", "render"],
       ["writing", "save", "/audio/slow-ranges.wav", "write"]].map(([while_, kind, path, stage]) => ({
    name: `cancel while ${while_}`,
    async run({ kelo }) {
      const abort = new AbortController();
      const onProgress = (p) => { if (p.stage === stage) abort.abort(); };
      const request = { url: url(path), filename: `conformance cancelled ${while_}` };
      const job = kind === "save" ? kelo.saveAudio(request, { signal: abort.signal, onProgress })
                                  : kelo.exportAudio({ ...request, take: `cancelled-${while_}` }, { signal: abort.signal, onProgress });
      const error = await rejection(job);
      check(error.type === (kind === "save" ? "audio-save-failed" : "audio-export-failed"), `type ${error.type}`);
      check(error.reason === "cancelled", `reason ${error.reason}`);
      const jobs = await kelo.listJobs();
      check(!jobs.some((j) => j.id === error.id), "the job is gone from the list");
    },
  })),
  {
    name: "cancel before sending",
    async run({ kelo }) {
      const abort = new AbortController();
      abort.abort();
      const error = await rejection(kelo.exportAudio({ url: url("/audio/tone.wav") }, { signal: abort.signal }));
      check(error.reason === "cancelled", `reason ${error.reason}`);
    },
  },
  {
    name: "list-jobs after a reload",
    // Runs in two documents: the first starts a slow job and reloads, the
    // second finds it running and gets its answer as a promise.
    async run({ kelo, keep, reload }) {
      if (!keep.reloadJob) {
        keep.reloadJob = `reload-${Date.now().toString(36)}`;
        kelo.exportAudio({ id: keep.reloadJob, url: url("/audio/slow.wav"), take: "conformance-reload" }).catch(() => {});
        await sleep(300);
        return reload();
      }
      const running = await kelo.resumeJobs();
      const job = running.find((j) => j.id === keep.reloadJob);
      check(job, `the job runs after the reload: ${JSON.stringify(running.map((j) => j.id))}`);
      check(job.kind === "export" && ["download", "render", "write"].includes(job.stage), JSON.stringify(job));
      const answer = await job.result;
      check(answer.take === "conformance-reload" && answer.path.includes("/.takes/"), JSON.stringify(answer));
    },
  },
  {
    name: "a drag",
    async run({ kelo, keep, report, dropNext }) {
      check(keep.takePath, "a take was made before");
      await dropNext(true);
      const ended = await kelo.startDrag(keep.takePath, "Conformance Take");
      report("drag", keep.takePath);
      if (!kelo.has("drag-ended")) {
        check(ended === null, "no outcome without the cap");
        pending('"drag-ended" (cap "drag-ended")');
      }
      check(ended.dropped === true, `dropped: ${ended.dropped}`);
      check(ended.path === keep.takePath, `path ${ended.path}: the one the drag was started with`);
      check(typeof ended.id === "string" && ended.id !== "", `id ${ended.id}`);

      await dropNext(false);
      const givenUp = await kelo.startDrag(keep.takePath, "Given Up");
      await dropNext(true);
      check(givenUp.dropped === false && givenUp.path === keep.takePath, `given up: ${JSON.stringify(givenUp)}`);

      // A path Kelo does not hand out ends at once, not dropped.
      const refused = await kelo.startDrag("/etc/passwd", "Not Mine");
      check(refused.dropped === false && refused.path === "/etc/passwd", `not handed out: ${JSON.stringify(refused)}`);
    },
  },
];
