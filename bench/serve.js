// Serves one file over HTTP on a loopback port, for the benchmark's downloads.
// The file is held in memory, so the server's own disk reads and small
// chunks are not what the benchmark measures.
// Usage: node serve.js <file> <port>
const http = require("http");
const fs = require("fs");

const [file, port] = process.argv.slice(2);
const body = fs.readFileSync(file);

http.createServer((request, response) => {
  response.writeHead(200, { "Content-Type": "audio/wav", "Content-Length": body.length });
  response.end(body);
}).listen(Number(port), "127.0.0.1");
