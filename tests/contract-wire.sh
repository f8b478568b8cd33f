#!/usr/bin/env bash
# The bridge's contract, seen from the plug-in's side: runs the wire-form and
# job tests with every message their editors send to the page logged, then
# checks each logged message against webapp/client/contract. A message or a
# member the code sends that the contract lacks fails.
# Usage: contract-wire.sh KELO_TESTS CLIENT_FOLDER
set -euo pipefail
tests="$1"
client="$2"
log="$(mktemp -d)/messages.jsonl"
trap 'rm -rf "$(dirname "$log")"' EXIT

[[ -d "$client/node_modules/ajv" ]] || (cd "$client" && npm ci --no-audit --no-fund --loglevel=error)

KELO_WIRE_LOG="$log" xvfb-run -a -s "-screen 0 1600x1000x24" "$tests" --gtest_filter='Bridge*:ExportFixture*:SaveFixture*' --gtest_brief=1
# What the bridge added must be among what is checked: refusals and drags
# (the Bridge tests), reasons and the HTTP status (the save and export tests),
# the host's rate in the greeting.
node "$client/contract/validate.mjs" to-page --must-see \
    request-refused,drag-ended,drag-ended.id,audio-save-failed.reason,audio-save-failed.status,audio-export-failed.reason,audio-export-failed.status,connected.sampleRate \
    "$log"
