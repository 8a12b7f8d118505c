# Shared by bench/memory/run.sh and bench/start/run.sh: the launcher and Debian's chromium in app
# mode, each showing the sign-in screen of the same page in a window of the same size, inside a
# private desktop session (scripts/session: Xvfb, session bus, keyring), in a network namespace
# of their own that holds only the loopback interface (needs root): nothing they do reaches or
# waits for another host (the launcher's release feed fails at once, as offline).
#   source bench/window/lib.sh; then: launcher_command / chromium_command / bare_command (arrays),
#   pixel_difference, cleanup.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ "${NUVREK_BENCH_NETNS:-}" != 1 ]; then
  exec unshare --net -- env NUVREK_BENCH_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
if [ "${NUVREK_IN_SESSION:-}" != 1 ]; then exec "$root/scripts/session" "$0" "$@"; fi
source "$root/scripts/lib/node-env"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 6 --target nuvrek-launcher tree_pages first_paint bare_window >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/nuvrek-window.XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
node "$root/bench/window/page-server.mjs" "$root/ui/dist" >"$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
page="http://127.0.0.1:$(head -1 "$work/port")/index.html"

# The launcher's window is 1180 x 720 at the screen's corner (Xvfb has no window manager).
width=1180 height=720
mkdir -p "$work/launcher-config" "$work/chromium-profile"
launcher_command=(env XDG_CONFIG_HOME="$work/launcher-config" "${LAUNCHER:-$build/launcher/nuvrek-launcher}")
chromium_args=(--app="$page" --user-data-dir="$work/chromium-profile" --window-position=0,0
  --window-size="$width,$height" --no-first-run --no-default-browser-check --password-store=basic
  --test-type)  # no warning bar above the page (for --no-sandbox), so both pages are as large
[ "$(id -u)" = 0 ] && chromium_args+=(--no-sandbox)  # chromium refuses to run as root otherwise
chromium_command=(/usr/bin/chromium "${chromium_args[@]}")
# The bare window draws as the launcher does on a machine without a GPU (GTK's cairo renderer,
# no OpenGL in GDK nor in the web process, WebKit's acceleration policy "never"), without the
# launcher's own step that keeps EGL out of the UI process.
bare_command=(env GSK_RENDERER=cairo GDK_DEBUG=gl-disable "$build/bench/start/bare_window" "$root/ui/dist")

# How many pixels of two pictures differ by more than 2 % in colour (ImageMagick's compare).
pixel_difference() {  # picture, picture
  compare -metric AE -fuzz 2% "$@" null: 2>&1 || true
}
