#!/usr/bin/env bash
# The host scripts' wait_for (host-common.sh) gives up after the seconds it is
# given, however long each try of its command takes, and returns as soon as
# the command succeeds.
set -euo pipefail
source "$(dirname "$0")/host-common.sh"

slow_failure() { sleep 0.5; return 1; }
start=$SECONDS
if wait_for 2 slow_failure; then echo "FAILED: a command that always fails succeeded"; exit 1; fi
took=$((SECONDS - start))
((took <= 4)) || { echo "FAILED: wait_for 2 gave up after $took s"; exit 1; }

start=$SECONDS
wait_for 10 true || { echo "FAILED: a command that succeeds did not"; exit 1; }
((SECONDS - start <= 1)) || { echo "FAILED: wait_for took $((SECONDS - start)) s for a command that succeeds"; exit 1; }
echo "PASS"
