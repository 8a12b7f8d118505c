# Shared by bench/memory/run.sh and bench/start/run.sh: the launcher and Debian's chromium in app
# mode, each showing the sign-in screen of the same page in a window of the same size, inside a
# private desktop session (scripts/session: Xvfb, session bus, keyring).
#   source bench/window/lib.sh; then: launcher_command / chromium_command (arrays), cleanup.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ "${NUVREK_IN_SESSION:-}" != 1 ]; then exec "$root/scripts/session" "$0" "$@"; fi
source "$root/scripts/lib/node-env"
build="$root/build/bench-window"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 6 --target nuvrek-launcher tree_pages first_paint >/dev/null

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
launcher_command=(env XDG_CONFIG_HOME="$work/launcher-config" "$build/launcher/nuvrek-launcher")
chromium_args=(--app="$page" --user-data-dir="$work/chromium-profile" --window-position=0,0
  --window-size="$width,$height" --no-first-run --no-default-browser-check --password-store=basic)
[ "$(id -u)" = 0 ] && chromium_args+=(--no-sandbox)  # chromium refuses to run as root otherwise
chromium_command=(/usr/bin/chromium "${chromium_args[@]}")
