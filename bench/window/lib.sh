# Shared by bench/memory/run.sh and bench/start/run.sh: the launcher and Debian's chromium in app
# mode, each showing the same screen (VIEW) of the same page in a window of the same size, inside a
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
server_pid="" idp_pid="" pay_pid=""
cleanup() {
  for p in "$server_pid" "$idp_pid" "$pay_pid"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# VIEW=play or shop (signed in): the local identity provider and pay service run in the namespace
# too; the page server answers the page's commands with the pay service's replies for the test
# account, taken here with a real token, as the launcher passes them on.
export VIEW=${VIEW:-signin}
peer_ready() {  # file: waits for the peer's one JSON line
  for _ in $(seq 300); do case "$(head -n 1 "$1")" in *"}") return 0 ;; esac; sleep 0.1; done
  echo "a local peer did not start" >&2
  return 1
}
json_field() { node -e 'console.log(JSON.parse(process.argv[1])[process.argv[2]])' "$(head -n 1 "$1")" "$2"; }
if [ "$VIEW" != signin ]; then
  mkdir -p "$work/peers/config" "$work/peers/data"
  node "$root/dev/idp/server.js" >"$work/idp.json" 2>"$work/idp.err" &
  idp_pid=$!
  peer_ready "$work/idp.json"
  issuer=$(json_field "$work/idp.json" issuer)
  client_id=$(json_field "$work/idp.json" client_id)
  node "$root/dev/pay/server.js" --issuer "$issuer" >"$work/pay.json" 2>"$work/pay.err" &
  pay_pid=$!
  peer_ready "$work/pay.json"
  pay_url=$(json_field "$work/pay.json" base)
  # The test browser signs in for the launcher (its http(s) handler in the launcher's folders).
  XDG_CONFIG_HOME="$work/peers/config" XDG_DATA_HOME="$work/peers/data" "$root/dev/idp/register-test-browser"
  node "$root/dev/idp/token.js" "$issuer" >"$work/token.json" 2>/dev/null
  token=$(json_field "$work/token.json" access_token)
  get() { curl -sf -H "Authorization: Bearer $token" "$pay_url$1"; }
  { echo "{\"issuer\": \"$issuer\", \"shop\": $(get /v1/shop/quenthara),"
    echo "\"purchases\": $(get /v1/purchases), \"subscriptions\": $(get /v1/subscriptions)}"; } >"$work/replies.json"
  export REPLIES="$work/replies.json"
fi
node "$root/bench/window/page-server.mjs" "$root/ui/dist" >"$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
page="http://127.0.0.1:$(head -1 "$work/port")/index.html"

# The launcher's window is 1180 x 720 at the screen's corner (Xvfb has no window manager).
width=1180 height=720
mkdir -p "$work/launcher-config" "$work/chromium-profile"
launcher_command=(env XDG_CONFIG_HOME="$work/launcher-config" "${LAUNCHER:-$build/launcher/nuvrek-launcher}")
if [ "$VIEW" != signin ]; then
  launcher_command=(env XDG_CONFIG_HOME="$work/peers/config" XDG_DATA_HOME="$work/peers/data"
    NUVREK_CONFIG_PATH="$work/peers/launcher.json" NUVREK_ISSUER="$issuer" NUVREK_CLIENT_ID="$client_id"
    NUVREK_PAY_URL="$pay_url" "${LAUNCHER:-$build/launcher/nuvrek-launcher}")
fi
chromium_args=(--app="$page" --user-data-dir="$work/chromium-profile" --window-position=0,0
  --window-size="$width,$height" --no-first-run --no-default-browser-check --password-store=basic
  --test-type  # no warning bar above the page (for --no-sandbox), so both pages are as large
  --hide-scrollbars)  # the launcher's scrollbars lie over the page and take no width from it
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
