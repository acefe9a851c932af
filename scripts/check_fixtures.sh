#!/usr/bin/env bash
# The fixtures live in tests/fixtures, so a plain clone tests on its own. New
# fixtures arrive in shared/fixtures beside the checkout; when that folder is
# there, the two copies must be the same, or the repository's copy is stale.
set -euo pipefail
cd "$(dirname "$0")/.."
incoming=../shared/fixtures
if [[ ! -d $incoming ]]; then
  echo "check_fixtures: no $incoming beside the checkout; nothing to compare"
  exit 0
fi
if ! diff -r -q "$incoming" tests/fixtures; then
  echo "check_fixtures: tests/fixtures differs from $incoming; copy the new fixtures in" >&2
  exit 1
fi
echo "check_fixtures: tests/fixtures equals $incoming"
