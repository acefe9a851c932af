#!/usr/bin/env bash
# Every speed and memory figure of omfsrc from one run, as one table: the
# measured ratio, its goal, pass or miss.  The goals live here and nowhere
# else (no timed tests).
#
#   ./scripts/bench.sh            (OMFSRC_BENCH_REPS=N: repetitions, default 3)
#
# Builds the `bench` preset (Release, benchmarks on) into build/bench, makes its
# media once into build/bench-media (kept: reruns skip it), then measures:
# - the omfsrc command against ffmpeg and its own thread counts, as whole
#   processes (wall time, best of the repetitions, the runs alternating so that
#   load from elsewhere falls on both sides alike), through
#   bench_run_measured (wait4's rusage: wall, CPU and peak resident set);
# - the library against the plain decoders in-process, by the bench_* programs
#   (their own method, printed beside the figure).
# Needs the packages in .ci/packages.txt (installed here when run as root).
set -euo pipefail
export LC_ALL=C  # the figures are parsed and printed with a decimal point
cd "$(dirname "$0")/.."
root=$PWD
reps=${OMFSRC_BENCH_REPS:-3}
[[ $reps =~ ^[1-9][0-9]?$ ]] || { echo "bench: OMFSRC_BENCH_REPS must be 1..99" >&2; exit 2; }

die() { echo "bench: $*" >&2; exit 1; }
note() { echo "bench: $*" >&2; }

# ---- build --------------------------------------------------------------------
for tool in cmake ninja ffmpeg pkg-config c++; do
  if ! command -v "$tool" >/dev/null; then
    [[ $(id -u) -eq 0 ]] || die "$tool is missing: install the packages in .ci/packages.txt (as root: ./scripts/setup.sh)"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    xargs -a .ci/packages.txt apt-get install -y -qq --no-install-recommends >/dev/null
    break
  fi
done
launchers=()
if command -v ccache >/dev/null; then
  launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
note "building the bench preset (Release) in build/bench"
cmake --preset bench "${launchers[@]}" >/dev/null
cmake --build build/bench -j "$(nproc)" --target omfsrc omfsrc_avs omfwrap bench_mpeg2 bench_jfif \
  bench_uncompressed bench_run_measured bench_raw_cdci_media bench_composition_sound >/dev/null
bin=$root/build/bench
omfsrc=$bin/cli/omfsrc
omfwrap=$bin/tests/support/omfwrap
runner=$bin/bench/bench_run_measured

# ---- media ----------------------------------------------------------------------
media=$root/build/bench-media
mkdir -p "$media"
# The bench programs make their own media under $TMPDIR: keep them here too.
export TMPDIR=$media

# make OUT COMMAND...: runs COMMAND (which writes "$OUT.part") unless OUT
# exists, then renames it, so an interrupted run leaves nothing half made.
make_media() {
  local out=$1; shift
  [[ -s $out ]] && return 0
  note "making ${out#"$root"/}"
  rm -f "$out.part"
  "$@" >/dev/null || die "cannot make $out"
  mv "$out.part" "$out"
}
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

frames=600
# DV25, interlaced DCT, heavy motion (testsrc2 plus strong temporal noise).
make_media "$media/dv625.dif" ff -f lavfi -i "testsrc2=s=720x576:r=25,noise=alls=40:allf=t" \
  -frames:v $frames -pix_fmt yuv420p -flags +ilme+ildct -c:v dvvideo -f rawvideo "$media/dv625.dif.part"
make_media "$media/dv525.dif" ff -f lavfi -i "testsrc2=s=720x480:r=30000/1001,noise=alls=40:allf=t" \
  -frames:v $frames -pix_fmt yuv411p -flags +ilme+ildct -c:v dvvideo -f rawvideo "$media/dv525.dif.part"
make_media "$media/dv625.omf" "$omfwrap" --codec DV/C --rate 25/1 "$media/dv625.dif" "$media/dv625.omf.part"
make_media "$media/dv525.omf" "$omfwrap" --codec DV/C --rate 30000/1001 "$media/dv525.dif" "$media/dv525.omf.part"

# Long-GOP MPEG-2: GOP 12 with 2 B frames, 4:2:0, variable frame sizes.
make_media "$media/longgop.m2v" ff -f lavfi -i "testsrc2=s=720x576:r=25,noise=alls=12:allf=t+u" \
  -frames:v $frames -pix_fmt yuv420p -c:v mpeg2video -g 12 -bf 2 -b:v 8M -maxrate 9.8M -bufsize 1835k \
  -flags +ilme+ildct -f mpeg2video "$media/longgop.m2v.part"
make_media "$media/longgop.omf" "$omfwrap" --codec MPG2 --rate 25/1 "$media/longgop.m2v" "$media/longgop.omf.part"

# IMX 50: 4:2:2 intra at a constant 250,000 bytes a frame (the reference IMX
# recipe, as bench_mpeg2 makes it).  300 coded frames, repeated to 2,100
# (525 MB of media) for the memory figure: each copy starts with its sequence
# header, and the stream is cut to whole frames so every copy stays aligned.
imx_frame=250000
imx_coded=300
imx_copies=7
make_imx() {
  ff -f lavfi -i "testsrc2=s=720x576:r=25,noise=alls=12:allf=t+u" -frames:v $imx_coded \
    -vf "pad=720:608:0:32:black,setfield=tff,format=yuv422p" -aspect 4:3 -c:v mpeg2video \
    -g 1 -bf 0 -profile:v 0 -level:v 5 -flags +ildct+ilme -top 1 -intra_vlc 1 \
    -non_linear_quant 1 -dc 10 -qmin 1 -qmax 12 -b:v 50M -minrate 50M -maxrate 50M \
    -bufsize 2000000 -rc_init_occupancy 2000000 -f mpeg2video "$media/imx.m2v.tmp" || return 1
  local size
  size=$(stat -c %s "$media/imx.m2v.tmp")
  if ((size < imx_coded * imx_frame)); then
    echo "bench: the IMX stream has $size bytes, fewer than $imx_coded frames of $imx_frame" >&2
    return 1
  fi
  for ((k = 0; k < imx_copies; ++k)); do head -c $((imx_coded * imx_frame)) "$media/imx.m2v.tmp"; done \
    >"$media/imx.m2v.big"
  rm -f "$media/imx.m2v.tmp"
  "$omfwrap" --codec MPG2 --rate 25/1 --width 720 --layout 1 --frame-size $imx_frame \
    "$media/imx.m2v.big" "$media/imx_big.omf.part" >/dev/null || return 1
  rm -f "$media/imx.m2v.big"
}
make_media "$media/imx_big.omf" make_imx

# Uncompressed 4:2:2 (AUNC) full frames, 250 of 720x576 (207 MB).
make_aunc() {
  ff -f lavfi -i "testsrc2=s=720x576:r=25" -frames:v 250 -pix_fmt uyvy422 -f rawvideo "$media/aunc.uyvy" &&
    "$omfwrap" --codec AUNC --height 576 --layout 0 "$media/aunc.uyvy" "$media/aunc.omf.part" >/dev/null &&
    rm -f "$media/aunc.uyvy"
}
make_media "$media/aunc.omf" make_aunc
# Raw CDCI 4:4:4 8-bit, 200 frames of 720x576 (249 MB).
make_media "$media/cdci444.omf" "$bin/bench/bench_raw_cdci_media" "$media/cdci444.omf.part" 200

# ---- in-process comparisons (also make bench_jfif's fields, used below) ---------
note "bench_mpeg2 (IMX 300 frames and the 600-frame long GOP, $reps rounds)"
mpeg2_out=$("$bin/bench/bench_mpeg2" 300 "$reps" "$media/longgop.m2v" "$media/longgop.omf" $frames) ||
  die "bench_mpeg2 failed"
note "bench_jfif (20 rounds)"
jfif_out=$("$bin/bench/bench_jfif" 20) || die "bench_jfif failed"
uncompressed_ratios=()
for ((r = 0; r < reps; ++r)); do
  note "bench_uncompressed ($((r + 1))/$reps)"
  out=$("$bin/bench/bench_uncompressed") || die "bench_uncompressed failed"
  uncompressed_ratios+=("$(sed -n 's/.*ratio \([0-9.]*\)x.*/\1/p' <<<"$out")")
done

# Two-field JPEG for the thread figures: bench_jfif's 25 frames (libjpeg
# fields with the AVI1 field size) linked in order into 600 frames.
jfif_fields=$media/omfsrc_jfif_bench
make_jfif() {
  local dir=$media/jfif600.fields
  rm -rf "$dir" && mkdir -p "$dir"
  for ((f = 0; f < frames; ++f)); do
    local n=$((f % 25))
    [[ -s $jfif_fields/field$((2 * n)).jpg ]] || { echo "bench: no $jfif_fields/field$((2 * n)).jpg" >&2; return 1; }
    ln -s "$jfif_fields/field$((2 * n)).jpg" "$dir/$(printf 'f%05d.jpg' $((2 * f)))"
    ln -s "$jfif_fields/field$((2 * n + 1)).jpg" "$dir/$(printf 'f%05d.jpg' $((2 * f + 1)))"
  done
  "$omfwrap" --codec JFIF --fields "$dir" "$media/jfif600.omf.part" >/dev/null && rm -rf "$dir"
}
make_media "$media/jfif600.omf" make_jfif

# ---- whole-process measurements ------------------------------------------------------
declare -A best_wall best_cpu peak_rss
# measure LABEL COMMAND...: one run; keeps the label's lowest wall time, lowest
# CPU time (user + system: what the work cost, whatever the load) and highest
# peak resident set.
measure() {
  local label=$1; shift
  local out wall user sys rss
  out=$("$runner" "$@") || die "failed ($label): $*"
  read -r wall user sys rss <<<"$out"
  if [[ -z ${best_wall[$label]:-} ]] || awk -v a="$wall" -v b="${best_wall[$label]}" 'BEGIN { exit !(a < b) }'; then
    best_wall[$label]=$wall
  fi
  local cpu
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
  if [[ -z ${best_cpu[$label]:-} ]] || awk -v a="$cpu" -v b="${best_cpu[$label]}" 'BEGIN { exit !(a < b) }'; then
    best_cpu[$label]=$cpu
  fi
  if [[ -z ${peak_rss[$label]:-} ]] || ((rss > peak_rss[$label])); then peak_rss[$label]=$rss; fi
}
# measure_frames LABEL FILE THREADS: omfsrc frames, raw frames to /dev/null.
measure_frames() { measure "$1" "$omfsrc" frames "$2" --format raw -o /dev/null -q --threads "$3"; }

for ((r = 0; r < reps; ++r)); do
  note "whole-process runs, repetition $((r + 1))/$reps"
  for dv in dv625 dv525; do
    for t in 1 2; do
      measure "ffmpeg_${dv}_t$t" ffmpeg -nostdin -loglevel fatal -threads $t -f dv -i "$media/$dv.dif" \
        -f rawvideo -y /dev/null
      measure_frames "omfsrc_${dv}_t$t" "$media/$dv.omf" $t
    done
  done
  for kind in jfif600 aunc cdci444 longgop; do
    for t in 1 2; do measure_frames "omfsrc_${kind}_t$t" "$media/$kind.omf" $t; done
  done
done
note "peak memory on the IMX file"
# Default thread count (one per processor), as a user would run it.
measure imx_rss "$omfsrc" frames "$media/imx_big.omf" --format raw -o /dev/null -q

note "omfsrc migrate of a 2 GB archive against cp -r"
# A two-hour composition's stereo mix (1,000 clips, 8 tracks; the file is made
# once into $TMPDIR): CPU time of the render on one thread, and the peak
# resident set of opening and rendering.
composition_out=$("$bin/bench/bench_composition_sound") || die "bench_composition_sound failed"
migrate_out=$("$root/bench/migrate_bench.sh" "$omfsrc" "$root/tests/fixtures/omf" "$media" "$reps")

# ---- the table ----------------------------------------------------------------------------
rows=()
# row FIGURE MEASURED GOAL_OP GOAL UNIT METHOD: GOAL_OP is ">=", "<=" or "-" (no goal).
row() {
  local figure=$1 value=$2 op=$3 goal=$4 unit=$5 method=$6 verdict
  case $op in
    ">=") verdict=$(awk -v v="$value" -v g="$goal" 'BEGIN { print (v >= g ? "pass" : "MISS") }') ;;
    "<=") verdict=$(awk -v v="$value" -v g="$goal" 'BEGIN { print (v <= g ? "pass" : "MISS") }') ;;
    *) verdict="-" ;;
  esac
  [[ -n $value ]] || { value="?"; verdict="no figure"; }
  local goal_text="-"
  [[ $op == "-" ]] || goal_text="$op $goal$unit"
  rows+=("$(printf '%-52s %9s  %-9s %-7s %s' "$figure" "$value$unit" "$goal_text" "$verdict" "$method")")
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# cpu_ratio A B: the same ratio in CPU time, shown beside the wall figure: on a
# loaded machine it tells the work done from the waiting for a processor.
cpu_ratio() { ratio "${best_cpu[$1]}" "${best_cpu[$2]}"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
wall_best="wall, best of $reps"

for dv in dv625 dv525; do
  name=$([[ $dv == dv625 ]] && echo "DV 625/50 4:2:0" || echo "DV 525/60 4:1:1")
  for t in 1 2; do
    row "$name omfsrc --threads $t / ffmpeg -threads $t" \
      "$(ratio "${best_wall[ffmpeg_${dv}_t$t]}" "${best_wall[omfsrc_${dv}_t$t]}")" ">=" 1.5 x \
      "$wall_best (CPU: $(cpu_ratio ffmpeg_${dv}_t$t omfsrc_${dv}_t$t)x); $frames frames, raw to /dev/null"
  done
done
# bench_mpeg2 prints "readFrame sequential: ... (R x)" for IMX, then for the long GOP.
mapfile -t seq < <(sed -n 's/.*readFrame sequential: *[0-9.]* fps *(\([0-9.]*\)x).*/\1/p' <<<"$mpeg2_out")
mapfile -t rnd < <(sed -n 's/.*readFrame random order: *[0-9.]* fps *(\([0-9.]*\)x).*/\1/p' <<<"$mpeg2_out")
row "IMX readFrame sequential / libmpeg2" "${seq[0]:-}" ">=" 1.0 x "bench_mpeg2: CPU, best of $reps, 300 frames"
row "MPEG-2 long GOP sequential / libmpeg2" "${seq[1]:-}" ">=" 0.9 x "bench_mpeg2: CPU, best of $reps, $frames frames"
row "MPEG-2 long GOP random order / libmpeg2 seq" "${rnd[1]:-}" "-" "" x "bench_mpeg2: CPU, best of $reps (no goal)"
row "JFIF readFrame / libjpeg-turbo" "$(sed -n 's/.*ratio readFrame \/ libjpeg *: *\([0-9.]*\).*/\1/p' <<<"$jfif_out")" \
  ">=" 0.97 x "bench_jfif: wall, 20 alternating rounds"
row "uncompressed plug-in / read + swap" "$(median "${uncompressed_ratios[@]}")" ">=" 0.95 x \
  "bench_uncompressed: median of $reps runs"
for kind in dv625 dv525 jfif600 aunc cdci444; do
  case $kind in
    dv625) name="DV 625/50" ;; dv525) name="DV 525/60" ;; jfif600) name="JFIF two-field" ;;
    aunc) name="uncompressed 4:2:2" ;; cdci444) name="raw CDCI 4:4:4 8-bit" ;;
  esac
  row "$name --threads 2 / --threads 1" "$(ratio "${best_wall[omfsrc_${kind}_t1]}" "${best_wall[omfsrc_${kind}_t2]}")" \
    ">=" 1.8 x "$wall_best (CPU t1/t2: $(cpu_ratio omfsrc_${kind}_t1 omfsrc_${kind}_t2)x)"
done
row "MPEG-2 --threads 2 / --threads 1" "$(ratio "${best_wall[omfsrc_longgop_t1]}" "${best_wall[omfsrc_longgop_t2]}")" \
  "-" "" x "$wall_best; one thread by design (no goal)"
row "IMX 525 MB peak resident memory" "$(awk -v k="${peak_rss[imx_rss]}" 'BEGIN { printf "%.1f", k / 1024 }')" \
  "<=" 64 " MiB" "getrusage ru_maxrss, one run, frames to /dev/null"
row "composition mix, 2 h, 8 tracks / real time" \
  "$(sed -n 's/^ratio mix \/ real time: *\([0-9.]*\).*/\1/p' <<<"$composition_out")" ">=" 200 x \
  "bench_composition_sound: CPU, one thread, 1,000 clips"
row "composition mix peak resident memory" "$(sed -n 's/^peak resident MB: *\([0-9.]*\).*/\1/p' <<<"$composition_out")" \
  "<=" 64 " MiB" "bench_composition_sound: getrusage ru_maxrss (the writer runs in a child)"
row "migrate copy mode / cp -r (wall time)" "$(sed -n 's/^ratio migrate \/ cp: *\([0-9.]*\).*/\1/p' <<<"$migrate_out")" \
  "<=" 3.0 x "bench/migrate_bench.sh: wall, best of $reps, fixtures copied to 2 GB"

echo
echo "omfsrc benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "omfsrc $(git -C "$root" describe --always --dirty 2>/dev/null || echo '?'); $(ffmpeg -version | head -n1 | cut -d' ' -f1-3)"
echo
printf '%-52s %9s  %-9s %-7s %s\n' "figure" "measured" "goal" "result" "method"
printf '%s\n' "${rows[@]}"
echo
echo "Ratios above 1 mean omfsrc is faster (time of the other side over omfsrc's)."
echo "Whole-process runs, best of $reps: wall s / CPU s (user + system)"
for l in ffmpeg_dv625_t1 omfsrc_dv625_t1 ffmpeg_dv625_t2 omfsrc_dv625_t2 ffmpeg_dv525_t1 omfsrc_dv525_t1 \
  ffmpeg_dv525_t2 omfsrc_dv525_t2 omfsrc_jfif600_t1 omfsrc_jfif600_t2 omfsrc_aunc_t1 omfsrc_aunc_t2 \
  omfsrc_cdci444_t1 omfsrc_cdci444_t2 omfsrc_longgop_t1 omfsrc_longgop_t2 imx_rss; do
  printf '  %-20s %8.3f / %8.3f\n' "$l" "${best_wall[$l]}" "${best_cpu[$l]}"
done
echo "(dv*, jfif600, longgop: 600 frames; aunc: 250 of 720x576; cdci444: 200 of 720x576; imx_rss: 2100)"
sed 's/^/  /' <<<"$migrate_out"
sed 's/^/  /' <<<"$composition_out"
sed 's/^/  /' <<<"$mpeg2_out"
sed -n 's/^/  /; /frames\/s\|ratio/p' <<<"$jfif_out"
