// The conformance suite against the mock, in Debian's chromium driven by
// playwright-core (no browser of its own): every case passes, and every
// message both ways is one the contract has.
import test from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { chromium } from "playwright-core";
import { startServer } from "../conformance/serve.mjs";
import { makeValidator } from "../contract/validate.mjs";

const browserPath = process.env.KELO_CHROMIUM || "/usr/bin/chromium";

async function runSuite(browser, server, query = "") {
  const page = await browser.newPage();
  const messages = [];
  await page.exposeFunction("__conformanceRecord", (direction, message) => messages.push({ direction, message }));
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));

  await page.goto(`http://localhost:${server.address().port}/${query}`);
  let outcome;
  for (const until = Date.now() + 200000; Date.now() < until;) {
    try {
      outcome = await page.evaluate(() => window.conformance && window.conformance.done && window.conformance.results);
    } catch { outcome = null; }   // the page is reloading
    if (outcome) break;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  assert.ok(outcome, `the suite did not finish: ${JSON.stringify(await page.evaluate(() => window.conformance).catch(() => null))}`);
  for (const result of outcome) console.log(`${query || "mock"} ${result.status}: ${result.name}${result.detail ? ` — ${result.detail}` : ""}`);
  assert.deepEqual(errors, [], "no uncaught error in the page");

  // "page-log" is the suite's type that Kelo does not know, sent on purpose.
  const { check } = makeValidator();
  const outside = messages.filter(({ direction, message }) => !(direction === "toPlugin" && message.type === "page-log"))
                          .flatMap(({ direction, message }) => check(direction, message).map((e) => `${direction}: ${e}`));
  assert.deepEqual(outside, [], "every message is in the contract");
  await page.close();
  return { outcome, messages };
}

test("the mock passes the conformance suite, every message within the contract", { skip: !existsSync(browserPath) && `no browser at ${browserPath}`, timeout: 240000 }, async () => {
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: browserPath, headless: true, args: ["--no-sandbox"] });
  try {
    const { outcome, messages } = await runSuite(browser, server);
    assert.deepEqual(outcome.filter((r) => r.status !== "pass"), [], "every case passes against the mock");
    const types = new Set(messages.filter((m) => m.direction === "toPage").map((m) => m.message.type));
    for (const type of ["connected", "audio-saved", "audio-save-failed", "audio-exported", "audio-export-failed", "take-ready",
                        "job-progress", "jobs", "request-refused", "drag-ended"])
      assert.ok(types.has(type), `the suite saw "${type}"`);

    // Played as a Kelo without the caps that came later, the mock fails
    // nothing, and what it leaves pending is what those caps announce.
    const old = await runSuite(browser, server, "?without=reasons,refusals,sample-rate,drag-ended");
    assert.deepEqual(old.outcome.filter((r) => r.status === "fail"), [], "nothing fails against a mock without those caps");
    assert.deepEqual(old.outcome.filter((r) => r.status === "pending").map((r) => r.name),
                     ["connect", "failure: a server's 404", "failure: a body that is no audio", "failure: a path outside the library",
                      "failure: a mix of too many sources", "failure: an empty body", "failure: an export of no source",
                      "a refused request", "a drag"]);
    assert.ok(!old.messages.some((m) => ["request-refused", "drag-ended"].includes(m.message.type)), "a mock without the caps tells neither");
    assert.ok(!old.messages.some((m) => m.direction === "toPage" && m.message.payload && m.message.payload.reason && m.message.payload.reason !== "cancelled"),
              "no reason but \"cancelled\" without the cap \"reasons\"");
  } finally {
    await browser.close();
    server.close();
  }
});
