// The TypeScript declarations: the examples type-check, and wrong members do not.
import test from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const tsc = (project) => spawnSync(process.execPath, [`${root}node_modules/typescript/bin/tsc`, "-p", project], { encoding: "utf8" });

test("the examples type-check against index.d.ts and mock.d.ts", () => {
  const run = tsc(`${root}examples/tsconfig.json`);
  assert.equal(run.status, 0, run.stdout + run.stderr);
});

test("a wrong member does not type-check", () => {
  const run = tsc(`${root}test/wrong/tsconfig.json`);
  assert.notEqual(run.status, 0);
  const errors = run.stdout.split("\n").filter((line) => line.includes("error TS"));
  assert.equal(errors.length, 4, run.stdout);
});
