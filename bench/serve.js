// Serves audio over HTTP on a loopback port for the benchmark, with byte
// ranges and a validator as real servers give them.
//   node serve.js <file> <port>          the file, held in memory, at /source.wav
//   node serve.js --synth <port>         WAVs made on the fly, never stored:
//                                        /long-<seconds>.wav, 48 kHz stereo 24-bit,
//                                        each byte a formula of its offset
// GET /sent answers the body bytes sent since the last GET /sent.
const http = require("http");
const fs = require("fs");

const args = process.argv.slice(2);
const synth = args[0] === "--synth";
const port = Number(synth ? args[1] : args[1]);
const file = synth ? null : fs.readFileSync(args[0]);
let sent = 0;

function wavHeader(dataBytes) {
  const h = Buffer.alloc(44);
  h.write("RIFF", 0); h.writeUInt32LE(36 + dataBytes, 4); h.write("WAVE", 8);
  h.write("fmt ", 12); h.writeUInt32LE(16, 16); h.writeUInt16LE(1, 20); h.writeUInt16LE(2, 22);
  h.writeUInt32LE(48000, 24); h.writeUInt32LE(48000 * 6, 28); h.writeUInt16LE(6, 32); h.writeUInt16LE(24, 34);
  h.write("data", 36); h.writeUInt32LE(dataBytes, 40);
  return h;
}

// Noise at about -12 dB: byte k of the audio is pattern[k % period], the
// pattern a formula of its offset; the period is whole frames.
const period = 6 * 174763;
const pattern = Buffer.alloc(period);
for (let k = 0; k < period; ++k) {
  const v = (Math.imul(k, 2654435761) >>> 13) & 0xff;
  pattern[k] = k % 3 === 2 ? ((v & 0x3f) - 0x20) & 0xff : v;
}

function synthBytes(header, start, end) {
  const out = Buffer.alloc(end - start);
  let i = start;
  for (; i < Math.min(44, end); ++i) out[i - start] = header[i];
  while (i < end) {
    const k = (i - 44) % period;
    const n = Math.min(end - i, period - k);
    pattern.copy(out, i - start, k, k + n);
    i += n;
  }
  return out;
}

http.createServer((request, response) => {
  if (request.url === "/sent") {
    response.end(String(sent));
    sent = 0;
    return;
  }

  let length, slice;
  if (synth) {
    const match = /^\/long-(\d+)\.wav$/.exec(request.url);
    if (!match) { response.writeHead(404); response.end(); return; }
    const dataBytes = Number(match[1]) * 48000 * 6;
    const header = wavHeader(dataBytes);
    length = 44 + dataBytes;
    slice = (start, end) => synthBytes(header, start, end);
  } else {
    length = file.length;
    slice = (start, end) => file.subarray(start, end);
  }

  let start = 0, end = length;
  const range = /^bytes=(\d+)-(\d*)$/.exec(request.headers.range || "");
  // A validator, as real servers send (from the file's size; these never
  // change): without one, Kelo reads a source whole with one request.
  const headers = { "Content-Type": "audio/wav", "Accept-Ranges": "bytes", "ETag": `"${length.toString(16)}"` };
  if (range) {
    start = Number(range[1]);
    end = Math.min(length, range[2] === "" ? length : Number(range[2]) + 1);
    if (start >= end) { response.writeHead(416, { "Content-Range": `bytes */${length}` }); response.end(); return; }
    headers["Content-Range"] = `bytes ${start}-${end - 1}/${length}`;
  }
  headers["Content-Length"] = end - start;
  response.writeHead(range ? 206 : 200, headers);
  if (request.method === "HEAD") { response.end(); return; }

  // In pieces, so that a long answer is neither built whole nor ahead of the socket.
  const piece = 1 << 20;
  let at = start;
  const more = () => {
    while (at < end) {
      const next = Math.min(end, at + piece);
      const bytes = slice(at, next);
      sent += bytes.length;
      at = next;
      if (!response.write(bytes)) { response.once("drain", more); return; }
    }
    response.end();
  };
  more();
}).listen(port, "127.0.0.1");
