// Reads `xwininfo -tree -root` on stdin and finds the page's window (the web
// helper's) below the host's window given by its id. Prints its size, WxH, if
// it lies inside every window above it up to the host's; otherwise says where
// it sticks out and ends with status 1.
// Usage: xwininfo -tree -root | node webview-inside.js <host window id>
const hostId = Number(process.argv[2]);   // decimal, or hexadecimal with 0x
const lines = require("fs").readFileSync(0, "utf8").split("\n");
const windowLine = /^(\s*)(0x[0-9a-f]+) (.*?)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)\s*$/;

const chain = [];   // the windows above the current line, outermost first
let found = null;

for (const line of lines) {
  const match = windowLine.exec(line);
  if (!match) continue;
  const [, indent, id, name, w, h, , , x, y] = match;
  const window = { depth: indent.length, id: parseInt(id, 16), name, x: +x, y: +y, w: +w, h: +h };
  while (chain.length && chain[chain.length - 1].depth >= window.depth) chain.pop();
  const hostAt = chain.findIndex((above) => above.id === hostId);
  if (name.startsWith('"KeloWebHelper"') && hostAt >= 0) {
    found = { window, above: chain.slice(hostAt).reverse() };
    break;
  }
  chain.push(window);
}

if (!found) {
  console.log(`no page window below 0x${hostId.toString(16)}`);
  process.exit(1);
}

const page = found.window;
for (const above of found.above) {
  const left = page.x - above.x, top = page.y - above.y;
  const right = above.x + above.w - (page.x + page.w), bottom = above.y + above.h - (page.y + page.h);
  if (left < 0 || top < 0 || right < 0 || bottom < 0) {
    console.log(`the page's ${page.w}x${page.h} sticks out of 0x${above.id.toString(16)} ${above.w}x${above.h}: ` +
                `left ${left}, top ${top}, right ${right}, bottom ${bottom}`);
    process.exit(1);
  }
}
console.log(`${page.w}x${page.h}`);
