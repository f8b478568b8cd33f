// Writes docs/bridge.md, the bridge's reference for page developers, from
// the contract (bridge.schema.json). With --check it only compares, and
// exits 1 when the document is not what the contract makes.
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const contract = JSON.parse(readFileSync(`${here}bridge.schema.json`, "utf8"));
const target = `${here}../docs/bridge.md`;

const resolve = (schema) => {
  if (!schema || !schema.$ref) return schema || {};
  const name = schema.$ref.replace("#/definitions/", "");
  return { ...contract.definitions[name], ...Object.fromEntries(Object.entries(schema).filter(([k]) => k !== "$ref")) };
};
const cell = (text) => String(text ?? "").replace(/\|/g, "\\|").replace(/\n/g, " ");
const since = (s) => (s && s["x-since"] ? `cap "${s["x-since"].cap}"${s["x-since"].note ? ` (${s["x-since"].note})` : ""}` : "");

function typeOf(schema) {
  if ("const" in schema) return `${JSON.stringify(schema.const)}`;
  if (schema.oneOf) return schema.oneOf.map(typeOf).join(" or ");
  const types = [].concat(schema.type || "any");
  let text = types.join(" or ");
  if (schema.enum) text += `: ${schema.enum.map((v) => JSON.stringify(v)).join(", ")}`;
  if (schema.pattern) text += ` matching \`${schema.pattern}\``;
  if (schema.type === "array" && schema.items) text += ` of ${typeOf(resolve(schema.items))}`;
  return text;
}

function limits(schema) {
  const parts = [];
  if ("minimum" in schema) parts.push(`≥ ${schema.minimum}`);
  if ("exclusiveMinimum" in schema) parts.push(`> ${schema.exclusiveMinimum}`);
  if ("maximum" in schema) parts.push(`≤ ${schema.maximum}`);
  if ("minLength" in schema) parts.push(`at least ${schema.minLength} character`);
  if ("maxItems" in schema) parts.push(`at most ${schema.maxItems} entries`);
  return parts.join(", ");
}

function memberRows(payload, prefix = "") {
  const rows = [];
  const required = new Set(payload.required || []);
  for (const [name, raw] of Object.entries(payload.properties || {})) {
    const member = resolve(raw);
    rows.push(`| \`${prefix}${name}\` | ${cell(typeOf(member))}${required.has(name) ? " (required)" : ""} | ${cell("default" in member ? JSON.stringify(member.default) : "")} | ${cell(limits(member))} | ${cell([member.description, member["x-read"]].filter(Boolean).join("; "))} | ${cell(since(member))} |`);
    if (member.type === "object" && member.properties) rows.push(...memberRows(member, `${prefix}${name}.`));
  }
  return rows;
}

function messageSection(type, message, direction) {
  const lines = [`### "${type}"`, "", message.description + ".", ""];
  if (message["x-since"]) lines.push(`With the ${since(message)}.`, "");
  if (direction === "toPlugin")
    lines.push(`Answers: ${message["x-answers"].length ? message["x-answers"].map((a) => `"${a}"`).join(", ") : "none"} — ${message["x-when"]}.`, "");
  else
    lines.push(`Answers: ${message["x-answers-to"] ? message["x-answers-to"] : "—"}.`, "");
  const payload = resolve(message.payload);
  if (payload.properties && Object.keys(payload.properties).length) {
    lines.push("| member | type | default | limits | meaning, and how other values are read | with |", "|---|---|---|---|---|---|", ...memberRows(payload), "");
  } else {
    lines.push(`Payload: ${cell(payload.description || typeOf(payload))}.`, "");
  }
  return lines;
}

export function makeDocument() {
  const lines = [
    "# Kelo's bridge",
    "",
    "<!-- Made from contract/bridge.schema.json by contract/make-doc.mjs: edit the contract, then run `npm run doc`. -->",
    "",
    contract.description,
    "",
    `Bridge version ${contract["x-bridge"]}. The version stays as Kelo learns more: what was added is marked with the cap that announces it, and a page relies on a cap it sees in the greeting, never on the version.`,
    "",
    "## Caps",
    "",
    "The greeting (\"connected\") lists these in \"caps\". A page relies only on what is listed.",
    "",
    "| cap | meaning |",
    "|---|---|",
    ...Object.entries(contract["x-caps"]).map(([name, c]) => `| "${name}" | ${cell(c.meaning)} |`),
    "",
    "## Messages from the page",
    "",
  ];
  for (const [type, message] of Object.entries(contract.messages.toPlugin)) lines.push(...messageSection(type, message, "toPlugin"));
  lines.push("## Messages from Kelo", "");
  for (const [type, message] of Object.entries(contract.messages.toPage)) lines.push(...messageSection(type, message, "toPage"));
  lines.push("## Why a job failed (\"reason\")", "", "| reason | meaning |", "|---|---|",
             ...Object.entries(contract["x-reasons"]).map(([r, m]) => `| "${r}" | ${cell(m)} |`), "",
             "## Why a request was refused (\"request-refused\")", "", "| reason | meaning |", "|---|---|",
             ...Object.entries(contract["x-refusal-reasons"]).map(([r, m]) => `| "${r}" | ${cell(m)} |`), "",
             "## Limits", "", "| what | limit |", "|---|---|",
             ...Object.entries(contract["x-limits"]).map(([r, m]) => `| ${r} | ${cell(m)} |`), "");
  return lines.join("\n");
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const made = makeDocument();
  if (process.argv.includes("--check")) {
    let current = "";
    try { current = readFileSync(target, "utf8"); } catch {}
    if (current !== made) {
      console.error("docs/bridge.md is not what the contract makes: run `npm run doc` in webapp/client");
      process.exit(1);
    }
  } else {
    writeFileSync(target, made);
  }
}
