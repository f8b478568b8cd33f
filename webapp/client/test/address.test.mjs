// The page-side address rule against the table the C++ tests read too.
import test from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { isAcceptedAddress } from "../address.js";

test("the client accepts exactly the addresses Kelo accepts", () => {
  const { cases } = JSON.parse(readFileSync(new URL("./accepted-addresses.json", import.meta.url), "utf8"));
  assert.ok(cases.length > 20);
  for (const [address, accepted] of cases) assert.equal(isAcceptedAddress(address), accepted, address);
  assert.equal(isAcceptedAddress(undefined), false);
});
