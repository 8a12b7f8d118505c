#!/bin/sh
# build-page.sh UI_DIR ASSET_GEN OUT_CPP OUT_BLOB FUNCTION
# Builds the page (npm run build into UI_DIR/dist) and its asset table. Several build folders may
# build the page at once, so everything that touches UI_DIR runs under a lock on that folder.
set -eu
npm=${NPM:-npm}
if [ "${NUVREK_PAGE_LOCKED:-}" != 1 ]; then
  export NUVREK_PAGE_LOCKED=1
  exec flock "$1" sh "$0" "$@"
fi
ui=$1
shift
cd "$ui"
# The same check as scripts/bootstrap: install the locked packages when the lock file changed.
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  "$npm" ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
"$npm" run build --silent
gen=$1
shift
exec "$gen" "$ui/dist" "$@"
