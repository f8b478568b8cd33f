// Serves Kelo's reference page and its demo sounds on loopback.
// Usage: node server.js [--port 8080]
const http = require("http");
const fs = require("fs");
const path = require("path");

const portFlag = process.argv.indexOf("--port");
const port = portFlag > 0 ? Number(process.argv[portFlag + 1]) : 8080;

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".wav": "audio/wav",
  ".flac": "audio/flac",
  ".ogg": "audio/ogg",
  ".mp3": "audio/mpeg",
  ".png": "image/png",
};

// What a path may name: the page, the demo sounds and Kelo's page client
// (its modules only, as a page would load them from its own server).
const roots = [
  { prefix: "/sounds/", folder: path.join(__dirname, "sounds") },
  { prefix: "/", folder: path.join(__dirname, "page") },
];
const client = path.join(__dirname, "client");
const clientModules = ["index.js", "mock.js", "address.js"];

function resolve(urlPath) {
  const clean = decodeURIComponent(urlPath.split("?")[0]);
  if (clean.startsWith("/client/"))
    return clientModules.includes(clean.slice("/client/".length)) ? path.join(client, clean.slice("/client/".length)) : null;
  for (const { prefix, folder } of roots) {
    if (!clean.startsWith(prefix)) continue;
    const relative = clean.slice(prefix.length) || "index.html";
    const file = path.resolve(folder, relative);
    if (file.startsWith(folder + path.sep)) return file;
    return null;
  }
  return null;
}

http.createServer((request, response) => {
  let file = null;
  try { file = resolve(request.url); } catch { file = null; }

  if (!file || !["GET", "HEAD"].includes(request.method) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    response.writeHead(404, { "Content-Type": "text/plain" });
    response.end("not found");
    return;
  }

  const type = contentTypes[path.extname(file)] || "application/octet-stream";
  response.writeHead(200, { "Content-Type": type, "Content-Length": fs.statSync(file).size, "Cache-Control": "no-cache" });
  if (request.method === "HEAD") response.end();
  else fs.createReadStream(file).pipe(response);
}).listen(port, "127.0.0.1", () => console.log(`Kelo reference page on http://localhost:${port}`));
