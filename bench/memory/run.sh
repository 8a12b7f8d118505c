#!/usr/bin/env bash
# Memory of the launcher on one of its views against Debian's chromium in app mode on the same
# page bytes (bench/window/lib.sh): each whole process tree, each physical page counted once
# (bench/memory/tree_pages, from /proc/PID/pagemap; needs root), SETTLE seconds (default 10)
# after the start. Pictures of both screens go to OUT (default build/bench/shots), with the
# number of pixels in which they differ. VIEW picks the view: signin (the default), play (signed
# in as the local identity provider's test account; the launcher signs in once before, with the
# test browser, and restores the session from the keyring in the measured start) or shop (play,
# then a click on the SHOP tab, then SETTLE seconds more).
#
#   VIEW=shop bench/memory/run.sh
source "$(dirname "$0")/../window/lib.sh"
settle=${SETTLE:-10}
out=${OUT:-$build/shots}
mkdir -p "$out"
measure() {  # name, command...
  local name=$1
  shift
  setsid "$@" >/dev/null 2>"$work/$name.err" &
  local pid=$!
  sleep "$settle"
  if [ "$VIEW" = shop ]; then
    xdotool mousemove 355 32 click 1  # the SHOP tab
    sleep "$settle"
  fi
  import -window root -crop "${width}x${height}+0+0" "$out/$name.png"
  local bytes
  bytes=$("$build/bench/memory/tree_pages" "$pid" | sed -n 's/.*processes=\([0-9]*\).*bytes=\([0-9]*\).*/\1 \2/p')
  kill -TERM -- "-$pid" 2>/dev/null || true
  sleep 1
  kill -KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$bytes"
}
if [ "$VIEW" != signin ]; then  # the sign-in before: a click on "Sign in with NUVREK"
  setsid "${launcher_command[@]}" >/dev/null 2>"$work/sign-in.err" &
  first=$!
  sleep "$settle"
  xdotool mousemove 697 561 click 1
  for _ in $(seq 100); do grep -q '/callback -> 200' "$work/sign-in.err" && break; sleep 0.1; done
  sleep 2
  kill -TERM -- "-$first" 2>/dev/null || true
  sleep 1
  kill -KILL -- "-$first" 2>/dev/null || true
  wait "$first" 2>/dev/null || true
fi
read -r l_procs l_bytes < <(measure launcher "${launcher_command[@]}")
read -r c_procs c_bytes < <(measure chromium "${chromium_command[@]}")
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
cat <<REPORT
view: $VIEW
launcher:                         $(mb "$l_bytes") MB in $l_procs processes
chromium --app on the same page:  $(mb "$c_bytes") MB in $c_procs processes
ratio: $(awk -v a="$l_bytes" -v b="$c_bytes" 'BEGIN { printf "%.3f", a / b }')  (goal <= 0.6); pictures in $out
pixels that differ: $(pixel_difference "$out/launcher.png" "$out/chromium.png") of $((width * height))
REPORT
