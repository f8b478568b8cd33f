// Checks messages against the bridge's contract (node, with ajv). A message
// whose type the contract lacks, or a member it does not list, is an error.
// Usage as a program: node contract/validate.mjs to-page|to-plugin [--must-see WHAT,...] FILE...
// (one JSON text a line); exits 1 when a message fails, or when something
// --must-see names is missing: a type ("drag-ended") or a type's member
// ("audio-save-failed.status") that some message must have had.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import Ajv from "ajv";

const here = fileURLToPath(new URL(".", import.meta.url));
export const contract = JSON.parse(readFileSync(`${here}bridge.schema.json`, "utf8"));

const annotations = ["messages", "x-bridge", "x-caps", "x-limits", "x-reasons", "x-refusal-reasons",
                     "x-since", "x-read", "x-answers", "x-when", "x-answers-to"];

export function makeValidator() {
  const ajv = new Ajv({ allErrors: true, strict: true, strictTypes: false });
  ajv.addVocabulary(annotations);
  ajv.addSchema(contract);
  const compiled = { toPage: {}, toPlugin: {} };
  for (const direction of ["toPage", "toPlugin"])
    for (const type of Object.keys(contract.messages[direction]))
      compiled[direction][type] = ajv.getSchema(`${contract.$id}#/messages/${direction}/${type}/payload`);

  // The errors of one message (an object, or its JSON text), none when it conforms.
  function check(direction, message) {
    if (typeof message === "string") {
      try { message = JSON.parse(message); } catch { return ["not JSON text"]; }
    }
    if (message === null || typeof message !== "object" || Array.isArray(message)) return ["not an object"];
    const extra = Object.keys(message).filter((key) => key !== "type" && key !== "payload");
    if (extra.length) return [`members outside the contract: ${extra.join(", ")}`];
    const validate = compiled[direction][message.type];
    if (!validate) return [`type ${JSON.stringify(message.type)} is not in the contract (${direction})`];
    if ("payload" in message ? validate(message.payload) : validate(null)) {
      // A cap the greeting announces must be explained.
      if (message.type === "connected")
        return message.payload.caps.filter((cap) => !(cap in contract["x-caps"])).map((cap) => `connected: cap "${cap}" is not in the contract`);
      return [];
    }
    return validate.errors.map((e) => `${message.type}: payload${e.instancePath} ${e.message}` +
                                      (e.params && e.params.additionalProperty ? ` (${e.params.additionalProperty})` : ""));
  }

  return { check, types: { toPage: Object.keys(compiled.toPage), toPlugin: Object.keys(compiled.toPlugin) } };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [which, ...rest] = process.argv.slice(2);
  const direction = which === "to-plugin" ? "toPlugin" : "toPage";
  const at = rest.indexOf("--must-see");
  const mustSee = at >= 0 ? rest.splice(at, 2)[1].split(",").filter(Boolean) : [];
  const files = rest;
  const seenMembers = new Set();
  const { check } = makeValidator();
  let count = 0, failures = 0;
  const seen = new Set();
  for (const file of files) {
    for (const line of readFileSync(file, "utf8").split("\n")) {
      if (!line.trim()) continue;
      count++;
      const errors = check(direction, line);
      try {
        const message = JSON.parse(line);
        seen.add(message.type);
        if (message.payload && typeof message.payload === "object")
          for (const member of Object.keys(message.payload)) seenMembers.add(`${message.type}.${member}`);
      } catch {}
      if (errors.length && failures++ < 20)
        console.error(`${file}: ${line.length > 300 ? line.slice(0, 300) + "…" : line}\n  ${errors.join("\n  ")}`);
    }
  }
  console.log(`${count} messages checked (${[...seen].sort().join(", ")}); ${failures} outside the contract`);
  const missing = mustSee.filter((what) => !(what.includes(".") ? seenMembers : seen).has(what));
  if (missing.length) console.error(`never seen, though it must be: ${missing.join(", ")}`);
  process.exit(failures || missing.length || count === 0 ? 1 : 0);
}
