#!/usr/bin/env bash
# The migration of a whole archive against a plain copy of it.
#
#   bench/migrate_bench.sh OMFSRC FIXTURES_DIR WORK_DIR [REPS]
#
# Copies FIXTURES_DIR (the OMF fixtures) into WORK_DIR/migrate-archive until
# it holds about OMFSRC_MIGRATE_BENCH_MB megabytes (default 2000), sixteen
# copies to a folder (kept: reruns reuse it), then times, best of REPS,
# alternating: `cp -r` of the archive, and `omfsrc migrate` of it in copy mode
# (every processor, no progress line).  Prints files/s and MB/s of each and
# the line "ratio migrate / cp: R" (wall time of migrate over cp's).
set -euo pipefail
export LC_ALL=C
omfsrc=$1 fixtures=$2 work=$3 reps=${4:-1}
target_mb=${OMFSRC_MIGRATE_BENCH_MB:-2000}
[[ $target_mb =~ ^[1-9][0-9]*$ ]] || { echo "migrate_bench: OMFSRC_MIGRATE_BENCH_MB must be a number" >&2; exit 2; }

archive=$work/migrate-archive
if [[ ! -f $archive.made || $(cat "$archive.made") != "$target_mb" ]]; then
  echo "migrate_bench: making a ${target_mb} MB archive in $archive" >&2
  rm -rf "$archive" "$archive.made"
  mkdir -p "$archive"
  fixture_kb=$(du -sk "$fixtures" | cut -f1)
  copies=$((target_mb * 1000 / fixture_kb + 1))
  for ((i = 0; i < copies; ++i)); do
    mkdir -p "$archive/reel$((i / 16))"
    cp -r "$fixtures" "$archive/reel$((i / 16))/copy$i"
  done
  echo "$target_mb" >"$archive.made"
fi
files=$(find "$archive" -type f | wc -l)
bytes=$(du -sb "$archive" | cut -f1)

now() { date +%s.%N; }
best_cp="" best_migrate=""
keep_best() {  # keep_best VAR SECONDS
  local var=$1 t=$2
  if [[ -z ${!var} ]] || awk -v a="$t" -v b="${!var}" 'BEGIN { exit !(a < b) }'; then printf -v "$var" '%s' "$t"; fi
}
out=$work/migrate-out
cp -r "$archive" "$out.warm" && rm -rf "$out.warm"  # the archive in the page cache for both sides
for ((r = 0; r < reps; ++r)); do
  rm -rf "$out"
  t0=$(now); cp -r "$archive" "$out"; t1=$(now)
  keep_best best_cp "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')"
  rm -rf "$out"
  t0=$(now)
  status=0
  "$omfsrc" migrate -q --video copy "$archive" -o "$out" 2>"$work/migrate-bench.err" || status=$?
  t1=$(now)
  # The fixtures hold a file mob whose media is in no file: refused, not failed.
  ((status == 0)) || { echo "migrate_bench: omfsrc migrate failed:" >&2; tail -3 "$work/migrate-bench.err" >&2; exit 1; }
  keep_best best_migrate "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')"
done
rows=$(wc -l <"$out/manifest.jsonl")
rm -rf "$out"

mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
echo "archive: $files files, $mb MB (the fixtures copied $(ls "$archive"/reel*/ | grep -c copy) times); $rows manifest rows"
awk -v f="$files" -v b="$bytes" -v t="$best_cp" 'BEGIN { printf "cp -r:           %7.2f s  %8.1f files/s  %7.1f MB/s\n", t, f / t, b / 1e6 / t }'
awk -v f="$files" -v b="$bytes" -v t="$best_migrate" 'BEGIN { printf "omfsrc migrate:  %7.2f s  %8.1f files/s  %7.1f MB/s\n", t, f / t, b / 1e6 / t }'
awk -v m="$best_migrate" -v c="$best_cp" 'BEGIN { printf "ratio migrate / cp: %.2f\n", m / c }'
