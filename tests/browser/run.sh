#!/usr/bin/env bash
# The browser tests: the console and the page client in headless Chromium, and the page client
# in Node, against the real service of the service folder (QUINTAR_SERVICE_DIR, default
# build/bin). Arguments: the test files to run (default: all).
set -euo pipefail
cd "$(dirname "$0")"
../../scripts/prepare-tests   # npm ci of package-lock.json when node_modules is missing or stale
if (($# == 0)); then set -- console.test.mjs page.test.mjs; fi
exec node --test --test-concurrency=1 "$@"
