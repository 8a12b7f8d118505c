#!/usr/bin/env bash
# Warm start to the sign-in screen painted: the launcher against a bare GTK 4 + WebKitGTK window
# (bench/start/bare_window) and Debian's chromium in app mode, all on the same page bytes
# (bench/window/lib.sh). Each program is started once and left to settle
# (10 s), which warms the caches and gives its settled picture of a region of its window; then
# RUNS times (default 5), one after the other, bench/start/first_paint starts it (fork, exec)
# and reads the region every 2 ms until it shows that picture ("none": not within 60 s). The
# best run of each and the medians are compared: on a busy machine the best run is the one
# least disturbed.
#
#   bench/start/run.sh
source "$(dirname "$0")/../window/lib.sh"
runs=${RUNS:-5}
region="40,40,$((width - 80)),$((height - 80))"
paint=("$build/bench/start/first_paint" --region "$region")
"${paint[@]}" --save "$work/launcher.ref" -- "${launcher_command[@]}" 2>/dev/null
"${paint[@]}" --save "$work/chromium.ref" -- "${chromium_command[@]}" 2>/dev/null
"${paint[@]}" --save "$work/bare.ref" -- "${bare_command[@]}" 2>/dev/null
# The settled pictures (the region's pixels as the X server gives them, 32 bits each), as PNG.
out=${OUT:-$build/shots}
mkdir -p "$out"
for name in launcher bare chromium; do
  convert -size "$((width - 80))x$((height - 80))" -depth 8 "bgra:$work/$name.ref" -alpha off "$out/start-$name.png"
done
diff_bare=$(pixel_difference "$out/start-launcher.png" "$out/start-bare.png")
diff_chromium=$(pixel_difference "$out/start-launcher.png" "$out/start-chromium.png")
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
t_launcher="" t_chromium="" t_bare="" all_launcher="" all_chromium="" all_bare=""
for r in $(seq 1 "$runs"); do
  sleep 1
  t=$("${paint[@]}" --ref "$work/launcher.ref" -- "${launcher_command[@]}" 2>/dev/null | sed -n 's/seconds=//p' || true)
  [ -n "$t" ] && t_launcher=$(min "$t_launcher" "$t"); all_launcher="$all_launcher ${t:-none}"
  sleep 1
  t=$("${paint[@]}" --ref "$work/chromium.ref" -- "${chromium_command[@]}" 2>/dev/null | sed -n 's/seconds=//p' || true)
  [ -n "$t" ] && t_chromium=$(min "$t_chromium" "$t"); all_chromium="$all_chromium ${t:-none}"
  sleep 1
  t=$("${paint[@]}" --ref "$work/bare.ref" -- "${bare_command[@]}" 2>/dev/null | sed -n 's/seconds=//p' || true)
  [ -n "$t" ] && t_bare=$(min "$t_bare" "$t"); all_bare="$all_bare ${t:-none}"
done
median() { tr ' ' '\n' | grep -E '^[0-9.]+$' | sort -n | awk '{ v[NR] = $1 } END { print NR ? (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) : "" }'; }
m_launcher=$(echo "$all_launcher" | median) m_chromium=$(echo "$all_chromium" | median) m_bare=$(echo "$all_bare" | median)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
cat <<REPORT
warm start to the sign-in screen painted ($runs runs each):
launcher          best ${t_launcher}s   median ${m_launcher}s   (runs:$all_launcher)
bare window       best ${t_bare}s   median ${m_bare}s   (runs:$all_bare)
chromium --app    best ${t_chromium}s   median ${m_chromium}s   (runs:$all_chromium)
launcher / bare window: best $(ratio "$t_launcher" "$t_bare"), median $(ratio "$m_launcher" "$m_bare")  (goal <= 1.1)
launcher / chromium:    best $(ratio "$t_launcher" "$t_chromium"), median $(ratio "$m_launcher" "$m_chromium")
pixels that differ from the launcher's settled picture: bare window $diff_bare, chromium $diff_chromium of $(((width - 80) * (height - 80))); pictures in $out
REPORT
