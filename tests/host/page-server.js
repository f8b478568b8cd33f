// The page a test host's Kelo loads: a text field that reports every change,
// a strip outside any field that takes the focus, and a take that starts a
// drag when pressed; it says "ui-ready" and reports
// the plug-in's greeting, and its size (/size/WxH) then and whenever it
// changes. Prints each request's path.
// Usage: node page-server.js <port> <take path> <page-side library folder>
const http = require("http");
const fs = require("fs");
const path = require("path");

const [port, takePath, library] = process.argv.slice(2);

const page = `<!doctype html>
<html><head><meta charset="utf-8"><title>Kelo host test page</title>
<style>
  body { margin: 0; background: #1d1b19; }
  #field { position: fixed; left: 0; top: 0; width: 100%; height: 40%; font-size: 40px; box-sizing: border-box; }
  #strip { position: fixed; left: 0; top: 40%; width: 100%; height: 10%; background: #3a3633; }
  #take { position: fixed; left: 0; top: 50%; width: 100%; height: 50%; background: #f28c28; user-select: none;
          font: 32px sans-serif; display: flex; align-items: center; justify-content: center; }
</style></head>
<body>
  <input id="field" oninput="new Image().src = '/typed/' + encodeURIComponent(this.value)">
  <div id="strip" tabindex="0"></div>
  <div id="take">take</div>
  <script type="module">
    import { getNativeFunction } from "/lib/index.js";
    const sendToPlugin = getNativeFunction("sendToPlugin");
    document.getElementById("take").addEventListener("mousedown", (event) => {
      event.preventDefault();
      sendToPlugin(JSON.stringify({ type: "start-drag", payload: { path: ${JSON.stringify(takePath)}, as: "Host Drop" } }));
      new Image().src = "/drag-started";
    });
    document.addEventListener("dragover", (event) => event.preventDefault());
    document.addEventListener("drop", (event) => {
      event.preventDefault();
      for (const file of event.dataTransfer.files)
        new Image().src = "/dropped/" + encodeURIComponent(file.name) + "/" + file.size;
    });
    const reportSize = () => { new Image().src = "/size/" + window.innerWidth + "x" + window.innerHeight; };
    window.addEventListener("resize", reportSize);
    window.__onPluginMessage = (text) => {
      if (JSON.parse(text).type !== "connected")
        return;
      new Image().src = "/connected";
      reportSize();
      // The second animation frame after the greeting: a frame drawn since is on screen.
      requestAnimationFrame(() => requestAnimationFrame(() => { new Image().src = "/painted?" + Date.now(); }));
    };
    sendToPlugin(JSON.stringify({ type: "ui-ready" }));
    new Image().src = "/ready";
  </script>
</body></html>`;

http.createServer((request, response) => {
  const url = decodeURIComponent(request.url.split("?")[0]);
  console.log(url);

  if (url.startsWith("/lib/")) {
    const file = path.join(library, path.basename(url));
    if (fs.existsSync(file)) {
      response.writeHead(200, { "Content-Type": "text/javascript" });
      response.end(fs.readFileSync(file));
      return;
    }
  }

  if (url === "/") {
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end(page);
    return;
  }

  response.writeHead(204);
  response.end();
}).listen(Number(port), "127.0.0.1");
