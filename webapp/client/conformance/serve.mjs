// The conformance page and its audio on loopback, for the browser run
// against the mock: the same paths the editor's run serves.
import http from "node:http";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const root = fileURLToPath(new URL("..", import.meta.url));

/** A WAV of a sine: 16-bit stereo at 44.1 kHz. */
export function toneWav(seconds, frequency = 440) {
  const rate = 44100, frames = Math.round(seconds * rate), channels = 2;
  const data = Buffer.alloc(frames * channels * 2);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(Math.sin((2 * Math.PI * frequency * i) / rate) * 0.5 * 32767);
    for (let c = 0; c < channels; c++) data.writeInt16LE(v, (i * channels + c) * 2);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0); header.writeUInt32LE(36 + data.length, 4); header.write("WAVE", 8);
  header.write("fmt ", 12); header.writeUInt32LE(16, 16); header.writeUInt16LE(1, 20); header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24); header.writeUInt32LE(rate * channels * 2, 28); header.writeUInt16LE(channels * 2, 32); header.writeUInt16LE(16, 34);
  header.write("data", 36); header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".json": "application/json" };
const pages = {
  "/": "conformance/index.html",
  "/conformance/runner.js": "conformance/runner.js",
  "/conformance/cases.js": "conformance/cases.js",
  "/index.js": "index.js",
  "/mock.js": "mock.js",
  "/address.js": "address.js",
};

// About 200 kB a second.
function throttle(response, body) {
  let at = 0;
  const timer = setInterval(() => {
    if (response.destroyed) return clearInterval(timer);
    const piece = body.subarray(at, at + 20000);
    at += piece.length;
    if (at >= body.length) { clearInterval(timer); response.end(piece); } else response.write(piece);
  }, 100);
  response.on("close", () => clearInterval(timer));
}

export function startServer() {
  const tone = toneWav(1), tone2 = toneWav(0.5, 660), slow = toneWav(4, 330);
  const server = http.createServer((request, response) => {
    const where = request.url.split("?")[0];
    if (pages[where]) {
      response.writeHead(200, { "Content-Type": types[path.extname(pages[where])], "Cache-Control": "no-store" });
      return response.end(readFileSync(path.join(root, pages[where])));
    }
    const audio = { "/audio/tone.wav": tone, "/audio/tone2.wav": tone2 }[where];
    if (audio) {
      response.writeHead(200, { "Content-Type": "audio/wav", "Content-Length": audio.length });
      return response.end(audio);
    }
    if (where === "/audio/slow-ranges.wav") {
      // The same, answered by ranges.
      const range = /^bytes=(\d+)-(\d*)$/.exec(request.headers.range || "");
      const from = range ? Number(range[1]) : 0;
      const to = range && range[2] ? Math.min(Number(range[2]), slow.length - 1) : slow.length - 1;
      const part = slow.subarray(from, to + 1);
      response.writeHead(range ? 206 : 200, { "Content-Type": "audio/wav", "Content-Length": part.length, "Accept-Ranges": "bytes",
                                              ...(range ? { "Content-Range": `bytes ${from}-${to}/${slow.length}` } : {}) });
      return throttle(response, part);
    }
    if (where === "/audio/slow.wav") {
      response.writeHead(200, { "Content-Type": "audio/wav", "Content-Length": slow.length });
      return throttle(response, slow);
    }
    if (where === "/audio/empty.wav") {
      response.writeHead(200, { "Content-Type": "audio/wav", "Content-Length": 0 });
      return response.end();
    }
    if (where === "/audio/not-audio.wav") {
      response.writeHead(200, { "Content-Type": "text/plain" });
      return response.end("this is no audio, only text that a server sent instead");
    }
    response.writeHead(404, { "Content-Type": "text/plain" });
    response.end("not found");
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const server = await startServer();
  console.log(`conformance page against the mock: http://localhost:${server.address().port}/`);
}
