#!/usr/bin/env bash
# The tests that read the SV harness's data, pointed at an empty harness
# folder: every one of them runs and fails, none skips, and each program
# ends with a non-zero status, so a CI run whose harness made no data
# cannot pass.
#   tests/truth/sv_harness_missing_test.sh WORKDIR 'PROGRAM FILTER' ...
set -euo pipefail
work=${1:?usage: sv_harness_missing_test.sh WORKDIR 'PROGRAM FILTER' ...}
shift
fail() { echo "sv_harness_missing_test: $*" >&2; exit 1; }
[ $# -gt 0 ] || fail "no program given"
rm -rf "$work"
mkdir -p "$work/empty"
for entry in "$@"; do
  read -r program filter <<< "$entry"
  log=$work/$(basename "$program").log
  status=0
  QM_SV_HARNESS=$work/empty "$program" --gtest_filter="$filter" > "$log" 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "$program $filter passed without the harness data (log: $log)"
  ! grep -q '^\[  SKIPPED \]' "$log" || fail "$program $filter skipped a test (log: $log)"
  ran=$(grep -c '^\[ RUN      \]' "$log" || true)
  failed=$(grep -cE '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$log" || true)
  [ "$ran" -gt 0 ] || fail "$program $filter ran no test (log: $log)"
  [ "$failed" -eq "$ran" ] || fail "$program $filter: $failed of $ran tests failed (log: $log)"
  grep -q "no SV harness data: $work/empty/" "$log" || fail "$program $filter: no message naming the folder (log: $log)"
  echo "$program $filter: $ran tests fail without the data"
done
