// Serves one file over HTTP on a loopback port, for the benchmark's downloads.
// Usage: node serve.js <file> <port>
const http = require("http");
const fs = require("fs");

const [file, port] = process.argv.slice(2);
const size = fs.statSync(file).size;

http.createServer((request, response) => {
  response.writeHead(200, { "Content-Type": "audio/wav", "Content-Length": size });
  fs.createReadStream(file).pipe(response);
}).listen(Number(port), "127.0.0.1");
