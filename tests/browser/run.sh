#!/usr/bin/env bash
# The browser tests: the console in headless Chromium and the page client in Node, against the
# real service of the service folder (QUINTAR_SERVICE_DIR, default build/bin).
set -euo pipefail
cd "$(dirname "$0")"
../../scripts/prepare-tests   # npm ci of package-lock.json when node_modules is missing or stale
exec node --test --test-concurrency=1 console.test.mjs
