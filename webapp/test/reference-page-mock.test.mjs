// The reference page in an ordinary browser (Debian's chromium, through
// playwright-core), where the page client's mock answers for Kelo: it
// connects, exports a take, and keeps it across a reload. A screenshot of the
// editing panel, menus and all, goes to KELO_ARTEFACTS when set.
import test from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const webapp = fileURLToPath(new URL("..", import.meta.url));
const { chromium } = createRequire(`${webapp}client/package.json`)("playwright-core");
const browserPath = process.env.KELO_CHROMIUM || "/usr/bin/chromium";
const port = 46000 + Math.floor(Math.random() * 900);   // away from the tests' fixed origin (47813)

test("the reference page runs against the mock and keeps its takes over a reload", { skip: !existsSync(browserPath) && `no browser at ${browserPath}`, timeout: 120000 }, async () => {
  const server = spawn(process.execPath, [`${webapp}server.js`, "--port", String(port)], { stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((resolve) => server.stdout.once("data", resolve));
  const browser = await chromium.launch({ executablePath: browserPath, headless: true, args: ["--no-sandbox"] });
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 700 } });
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(`http://localhost:${port}/`);
    await page.waitForFunction(() => document.getElementById("connection").className === "connected", null, { timeout: 15000 });

    await page.evaluate(() => { keloPage.select(4); keloPage.setField("take", "browser-take"); keloPage.setField("format", "flac"); keloPage.exportItem(keloPage.items[4]); });
    await page.waitForFunction(() => document.querySelector("#answers li"), null, { timeout: 20000 });
    assert.match(await page.textContent("#answers li"), /take-ready/);

    await page.reload();
    await page.waitForFunction(() => window.keloPage && keloPage.items.some((i) => i.take === "browser-take" && i.path.endsWith(".flac")), null, { timeout: 15000 });
    await page.evaluate(() => keloPage.select(4));
    if (process.env.KELO_ARTEFACTS) {
      mkdirSync(process.env.KELO_ARTEFACTS, { recursive: true });
      await page.screenshot({ path: `${process.env.KELO_ARTEFACTS}/reference-page-mock.png` });
    }
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    server.kill();
  }
});
