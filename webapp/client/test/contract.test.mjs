// The contract itself: it compiles, its reference document is the one it
// makes, the caps Kelo announces are all explained, and the validator
// refuses what the contract lacks.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { makeDocument } from "../contract/make-doc.mjs";
import { makeValidator, contract } from "../contract/validate.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const top = `${here}../../../`;

test("docs/bridge.md is what the contract makes", () => {
  assert.equal(readFileSync(`${here}../docs/bridge.md`, "utf8"), makeDocument(),
               "docs/bridge.md differs from the contract: run `npm run doc` in webapp/client");
});

test("every cap Kelo's greeting announces is in the contract", () => {
  // The greeting as Bridge.cpp writes it, where it is one literal; the wire
  // check (contract-wire) reads the greeting the editor really sends.
  const source = readFileSync(`${top}source/editor/Bridge.cpp`, "utf8");
  const caps = /"caps":\[([^\]]*)\]/.exec(source);
  if (caps) for (const cap of JSON.parse(`[${caps[1]}]`)) assert.ok(cap in contract["x-caps"], `cap ${cap} is not explained`);
  assert.equal(makeValidator().check("toPage", { type: "connected", payload: { bridge: 3, caps: ["progress", "teleport"] } }).length, 1);
});

test("a message or a member the contract lacks fails", () => {
  const { check } = makeValidator();
  const table = [
    [{ type: "audio-saved", payload: { id: "a", path: "/m/a.wav" } }, true],
    [{ type: "audio-saved", payload: { id: "a", path: "/m/a.wav", size: 3 } }, false],
    [{ type: "audio-saved", payload: { id: "a", path: "" } }, false],
    [{ type: "audio-saved", payload: { id: "a" } }, false],
    [{ type: "audio-export-failed", payload: { id: "a", take: "", path: "", reason: "cancelled" } }, true],
    [{ type: "audio-export-failed", payload: { id: "a", take: "", path: "", reason: "tired" } }, false],
    [{ type: "audio-save-failed", payload: { id: "a", path: "", reason: "http-status", status: 404 } }, true],
    [{ type: "job-progress", payload: { id: "a", stage: "render", done: 1, total: null } }, true],
    [{ type: "job-progress", payload: { id: "a", stage: "mixing", done: 1, total: null } }, false],
    [{ type: "jobs", payload: { jobs: [{ id: "a", kind: "save", stage: "write", done: 0, total: 9 }] } }, true],
    [{ type: "connected", payload: { bridge: 3, caps: ["progress", "sample-rate"], sampleRate: null } }, true],
    [{ type: "connected", payload: { bridge: 3, caps: ["progress", "sample-rate"], sampleRate: 48000 } }, true],
    [{ type: "connected", payload: { bridge: 3, caps: ["progress", "sample-rate"] } }, false],
    [{ type: "connected", payload: { bridge: 3, caps: ["progress"] } }, true],
    [{ type: "connected", payload: { bridge: 4, caps: ["progress"], sampleRate: null } }, false],
    [{ type: "audio-export-failed", payload: { id: "a", take: "t", path: "", reason: "no-source" } }, true],
    [{ type: "audio-export-failed", payload: { id: "a", take: "t", path: "", reason: "failed" } }, false],
    [{ type: "request-refused", payload: { type: "save-audio", id: "x", reason: "address-refused" } }, true],
    [{ type: "request-refused", payload: { type: "", reason: "malformed-json" } }, true],
    [{ type: "request-refused", payload: { type: "", reason: "malformed" } }, false],
    [{ type: "request-refused", payload: { type: "export-audio", reason: "no-source" } }, false],
    [{ type: "drag-ended", payload: { path: "/m/a.wav", dropped: false } }, true],
    [{ type: "drag-ended", payload: { id: "d1", path: "/m/a.wav", dropped: true } }, true],
    [{ type: "job-finished", payload: { id: "a" } }, false],
    [{ type: "audio-saved", payload: { id: "a", path: "/m/a.wav" }, extra: 1 }, false],
    ['{"type": "audio-saved", "payload": {"id": "a", "path": "/a"}}', true],
    ["not json", false],
  ];
  for (const [message, conforms] of table)
    assert.equal(check("toPage", message).length === 0, conforms, JSON.stringify(message));
});

test("the page's requests are read as the contract says", () => {
  const { check } = makeValidator();
  const table = [
    [{ type: "ui-ready", payload: {} }, true],
    [{ type: "ui-ready", payload: { refusals: true } }, true],
    [{ type: "export-audio", payload: { id: 7, url: "https://a.example/x.wav", edits: { start: 1, end: 2, fadeIn: 0.1 }, format: "flac", bitDepth: 16, take: "t1", progress: true } }, true],
    [{ type: "export-audio", payload: { id: "e", path: "/m/a.wav", edits: { mono: true } } }, false],
    [{ type: "export-audio", payload: { id: "e", mix: [{ url: "https://a.example/1.wav" }], sampleRate: 48000 } }, true],
    [{ type: "save-audio", payload: { id: "s", url: "https://a.example/x.wav", title: "T" } }, true],
    [{ type: "open-url", payload: "https://a.example/" }, true],
    [{ type: "open-url", payload: { url: "https://a.example/" } }, true],
    [{ type: "start-drag", payload: { path: "/m/a.wav", as: "My Song" } }, true],
    [{ type: "start-drag", payload: { id: "d1", path: "/m/a.wav" } }, true],
    [{ type: "export-audio", payload: { id: "e", url: "https://a.example/x.wav", sampleRate: 4000 } }, false],
    [{ type: "cancel-job", payload: { id: "e" } }, true],
    [{ type: "list-jobs", payload: {} }, true],
    [{ type: "reveal-library", payload: {} }, true],
    [{ type: "page-log", payload: {} }, false],
  ];
  for (const [message, conforms] of table)
    assert.equal(check("toPlugin", message).length === 0, conforms, JSON.stringify(message));
});
