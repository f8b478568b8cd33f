// Runs the conformance cases in this page, against Kelo when the page is in
// its editor, against the mock anywhere else. Results are kept in
// window.conformance (the browser run reads them there) and, in Kelo, told
// to the test as "page-log" messages, a type Kelo ignores.
import { connect } from "../index.js";
import { installMockIfAlone, keloCaps } from "../mock.js";
import { cases, isPending } from "./cases.js";

// The browser run records every message the mock sees, across reloads.
// "?without=reasons,refusals" plays a Kelo without those caps.
const without = (new URLSearchParams(location.search).get("without") || "").split(",").filter(Boolean);
const mock = installMockIfAlone({ onMessage: window.__conformanceRecord, caps: keloCaps.filter((cap) => !without.includes(cap)) });
const fresh = !sessionStorage.getItem("kelo-conformance");
const state = fresh ? { index: 0, results: [], keep: {} } : JSON.parse(sessionStorage.getItem("kelo-conformance"));
if (fresh && mock) mock.reset();
const save = () => sessionStorage.setItem("kelo-conformance", JSON.stringify(state));

window.conformance = { done: false, results: state.results, against: mock ? "mock" : "kelo" };

const list = document.getElementById("results");
const show = (result) => {
  const item = document.createElement("li");
  item.className = result.status;
  item.textContent = `${result.status}: ${result.name}${result.detail ? ` — ${result.detail}` : ""}`;
  list.append(item);
};
state.results.forEach(show);

const withTimeout = (promise, ms, what) => Promise.race([
  promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: no answer within ${ms / 1000} s`)), ms)),
]);

let kelo;
try {
  kelo = await connect();
} catch (error) {
  document.getElementById("where").textContent = `not connected: ${error.message}`;
  throw error;
}
const report = (what, detail) => (mock ? Promise.resolve() : kelo.send("page-log", { what, detail: detail ?? null }));
// How the next drags end: the mock is told; in Kelo the test that drives the editor is.
const dropNext = (dropped) => (mock ? Promise.resolve(mock.setDragDropped(dropped)) : report("drop-next", JSON.stringify(dropped)));
document.getElementById("where").textContent = `${mock ? "mock" : "Kelo"}, bridge ${kelo.bridge}: ${kelo.caps.join(", ")}`;
await report("connected", JSON.stringify(kelo.greeting));

for (; state.index < cases.length; state.index++) {
  const testCase = cases[state.index];
  let reloading = false;
  const reload = () => {
    reloading = true;
    save();
    location.reload();
    return new Promise(() => {});
  };
  let result;
  try {
    await withTimeout(testCase.run({ kelo, keep: state.keep, reload, report, dropNext }), 30000, testCase.name);
    result = { name: testCase.name, status: "pass" };
  } catch (error) {
    if (reloading) break;
    result = { name: testCase.name, status: isPending(error) ? "pending" : "fail", detail: error && error.message ? error.message : String(error) };
  }
  if (reloading) break;
  state.results.push(result);
  save();
  show(result);
  await report("case", JSON.stringify(result));
}

if (state.index >= cases.length) {
  window.conformance.done = true;
  await report("done", JSON.stringify(state.results));
}
