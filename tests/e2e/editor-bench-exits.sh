#!/usr/bin/env bash
# The editor benchmark opens, closes and reopens editors, then shuts the
# framework down with an editor's embedding still waiting to be deleted:
# it must end normally, without an X error on its way out.
# Usage: editor-bench-exits.sh <kelo_editor_bench> <bench/page folder>
set -euo pipefail

bench=$1 page=$2
port=47814
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$page" >/dev/null 2>&1 & server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for ((tries = 0; ; ++tries)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    if ! kill -0 $server 2>/dev/null || ((tries > 100)); then
        echo "FAIL: the page server did not start on port $port"
        exit 1
    fi
    sleep 0.1
done

# A run that hangs ends here with what it printed, not at the test's timeout.
for run in 1 2 3; do
    status=0
    output=$(timeout -k 5 90 xvfb-run -a "$bench" --quick 2>&1) || status=$?
    echo "$output"
    if ((status != 0)) || grep -q "X Error" <<<"$output"; then
        echo "FAIL: run $run ended with $status"
        exit 1
    fi
done
echo "PASS"
