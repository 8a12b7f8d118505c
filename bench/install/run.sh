#!/usr/bin/env bash
# Benchmark of game installation against the development content host on 127.0.0.1.
#
#   bench/install/run.sh [SIZE_MIB]        (default 2048)
#
# Builds an optimised tree in build/bench-install and measures two builds, each signed with the
# development key and served with nuvrek-cdn, side by side with the machine's limits on the
# same bytes:
#   large: SIZE_MIB MiB of files of mixed sizes (4 MiB chunks, 1 MiB chunks for files under
#     16 MiB): fresh install, a second run over the complete build (verification only), a run
#     after one file changed; limits: curl of every chunk to /dev/null over one connection,
#     openssl dgst -sha256 over the files, cp of the files then sync.
#   small: 10,000 files of 1 to 10 KiB: fresh install against fetching every chunk one at a time
#     over one connection with no file work (bench_install --fetch-only), and beside cp -r then sync.
# The limit of a fresh install is the larger of openssl and cp + sync. Every figure is the best
# of RUNS rounds (default 3). CASES="large small" picks the cases. Needs about 3 x SIZE_MIB of
# free disk space in ${TMPDIR:-/tmp} and as much free memory for the page cache.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
size_mib=${1:-2048}
cases=${CASES:-large small}
rounds=${RUNS:-3}
build="$root/build/bench-install"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_install nuvrek-cdn make_build >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/nuvrek-bench.XXXXXX")
cdn_pid=""
cleanup() {
  [ -n "$cdn_pid" ] && kill "$cdn_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
# Lets the disk finish earlier writes, so that one step's write-back does not slow the next.
settle() { sync; sleep 1; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
read_field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
mib=$((1024 * 1024))

make_file() {  # path, bytes: pseudo-random, incompressible content
  head -c "$2" < <(openssl enc -aes-128-ctr -nosalt -pass pass:"$1" -pbkdf2 </dev/zero 2>/dev/null) >"$1"
}

# Signs the files of $1 into a host folder $2 and serves it; sets base.
serve() {
  "$build/dev/make_build/make_build" --source "$1" --out "$2" --key "$root/dev/keys/test-signing.key" \
    --chunk-size $((4 * mib)) --small-chunks $((16 * mib)):$mib --version bench --build 1 >/dev/null
  [ -n "$cdn_pid" ] && kill "$cdn_pid" && wait "$cdn_pid" 2>/dev/null || true
  rm -f "$work/cdn.port"
  "$build/dev/cdn/nuvrek-cdn" --root "$2" >"$work/cdn.port" &
  cdn_pid=$!
  for _ in $(seq 100); do [ -s "$work/cdn.port" ] && break; sleep 0.05; done
  base="http://127.0.0.1:$(head -1 "$work/cdn.port")/"
}
run_install() {  # folder, or --fetch-only
  local where=(--folder "$1")
  [ "$1" = --fetch-only ] && where=(--fetch-only)
  "$build/bench/install/bench_install" --cdn "$base" --key "$root/dev/keys/test-signing.pub" "${where[@]}"
}
time_cp() {  # source: copies it durably (cp, then sync), deletes the copy; seconds
  local t
  settle
  t=$(now); cp -r "$1" "$work/copy"; sync; since "$t"
  rm -rf "$work/copy"
}
time_openssl() {  # source
  local t
  t=$(now); find "$1" -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null; since "$t"
}

# A virtual machine may give the page cache memory that it has never touched, which costs far
# more to write the first time than afterwards; write and delete a scratch file as big as what
# one round writes, so that every step below finds memory of the same kind.
head -c $((2 * size_mib * mib)) /dev/zero >"$work/scratch"
rm -f "$work/scratch"

large_case() {
  # Files of mixed sizes adding up to size_mib: an eighth each in 1 big, 2, 4, 8 files, a
  # quarter in 16 mid-size files (1 MiB chunks below 16 MiB), the rest in many small files.
  echo "writing a ${size_mib} MiB build in $work" >&2
  local src="$work/source"
  mkdir -p "$src/data" "$src/small"
  local eighth=$((size_mib * mib / 8)) i
  make_file "$src/Quenthara.x86_64" "$eighth"
  for i in 1 2; do make_file "$src/data/pack$i.pak" $((eighth / 2)); done
  for i in 1 2 3 4; do make_file "$src/data/level$i.pak" $((eighth / 4)); done
  for i in $(seq 1 8); do make_file "$src/data/area$i.pak" $((eighth / 8)); done
  for i in $(seq 1 16); do make_file "$src/data/mid$i.bin" $((2 * eighth / 16)); done
  local rest=$((size_mib * mib - 4 * eighth - 2 * eighth))
  local count=$((rest / (3 * mib / 2)))
  for i in $(seq 1 "$count"); do make_file "$src/small/s$i.dat" $((rest / count)); done
  sync
  local host="$work/host"
  serve "$src" "$host"
  local chunks files bytes
  chunks=$(ls "$host/games/chunks" | wc -l)
  files=$(find "$src" -type f | wc -l)
  bytes=$(du -sb "$src" | cut -f1)
  : >"$work/curl.cfg"
  ls "$host/games/chunks" | while read -r id; do
    printf 'url = "%sgames/chunks/%s"\noutput = "/dev/null"\n' "$base" "$id" >>"$work/curl.cfg"
  done

  # Each round measures everything once, on the same bytes; the report keeps each figure's
  # best round (least disturbed by other work on the machine) and the highest peak memory.
  local t t_curl="" t_openssl="" t_cp="" t_fresh="" t_verify="" t_changed="" rss_fresh="" rss_verify="" rss_changed=""
  local r game out byte
  for r in $(seq 1 "$rounds"); do
    echo "large: round $r of $rounds" >&2
    settle
    t=$(now); curl -sS --fail -K "$work/curl.cfg"; t_curl=$(min "$t_curl" "$(since "$t")")
    t_openssl=$(min "$t_openssl" "$(time_openssl "$src")")
    game="$work/game$r"
    settle
    out=$(run_install "$game")
    t_fresh=$(min "$t_fresh" "$(echo "$out" | read_field seconds)"); rss_fresh=$(max "$rss_fresh" "$(echo "$out" | read_field peak_rss_kib)")
    settle
    out=$(run_install "$game")
    t_verify=$(min "$t_verify" "$(echo "$out" | read_field seconds)"); rss_verify=$(max "$rss_verify" "$(echo "$out" | read_field peak_rss_kib)")
    byte=$(od -An -tu1 -j12345 -N1 "$game/data/level2.pak" | tr -d ' ')
    printf "\\$(printf %03o $(( (byte + 1) % 256 )))" | dd of="$game/data/level2.pak" bs=1 seek=12345 conv=notrunc status=none
    cmp -s "$src/data/level2.pak" "$game/data/level2.pak" && { echo "the file did not change" >&2; exit 1; }
    settle
    out=$(run_install "$game")
    t_changed=$(min "$t_changed" "$(echo "$out" | read_field seconds)"); rss_changed=$(max "$rss_changed" "$(echo "$out" | read_field peak_rss_kib)")
    cmp -s "$src/data/level2.pak" "$game/data/level2.pak" || { echo "changed file not restored" >&2; exit 1; }
    rm -rf "$game"
    # cp last, its copy deleted at once: the installs above run without it holding memory.
    t_cp=$(min "$t_cp" "$(time_cp "$src")")
  done
  local limit largest_chunk_kib=$((4 * 1024))
  limit=$(max "$t_openssl" "$t_cp")
  cat <<REPORT
large build: $files files, $chunks chunks, $bytes bytes ($(nproc) CPUs, best of $rounds rounds)
limits:    curl every chunk ${t_curl}s   openssl dgst ${t_openssl}s   cp + sync ${t_cp}s
fresh install        ${t_fresh}s  peak RSS ${rss_fresh} KiB   vs max(openssl, cp + sync): $(ratio "$t_fresh" "$limit")  (goal <= 1.15)
verification only    ${t_verify}s  peak RSS ${rss_verify} KiB   vs openssl: $(ratio "$t_verify" "$t_openssl")  (goal <= 0.8)
one file changed     ${t_changed}s  peak RSS ${rss_changed} KiB   vs verification: $(ratio "$t_changed" "$t_verify")  (goal <= 1.2)
peak memory beyond the largest chunk: $(( (rss_fresh > rss_changed ? rss_fresh : rss_changed) - largest_chunk_kib )) KiB (goal <= 65536)
REPORT
  rm -rf "$src" "$host"
}

small_case() {
  # 10,000 files, a quarter each of 1, 3, 6 and 10 KiB, in 100 folders.
  echo "writing 10,000 small files in $work" >&2
  local src="$work/small-source" i d
  mkdir -p "$src"
  for d in $(seq 0 99); do mkdir -p "$src/d$d"; done
  local n=0 size
  for size in 1024 3072 6144 10240; do
    mkdir -p "$work/pieces"
    make_file "$work/stream" $((2500 * size))
    split -b "$size" -a 4 -d "$work/stream" "$work/pieces/p"
    for f in "$work/pieces"/p*; do
      mv "$f" "$src/d$((n % 100))/f$n.dat"
      n=$((n + 1))
    done
    rm -rf "$work/pieces" "$work/stream"
  done
  sync
  local host="$work/small-host"
  serve "$src" "$host"
  local bytes r out t_fresh="" t_fetch="" t_cp="" t_openssl="" game
  bytes=$(du -sb "$src" | cut -f1)
  for r in $(seq 1 "$rounds"); do
    echo "small: round $r of $rounds" >&2
    t_openssl=$(min "$t_openssl" "$(time_openssl "$src")")
    t_fetch=$(min "$t_fetch" "$(run_install --fetch-only | read_field seconds)")
    game="$work/small-game$r"
    settle
    out=$(run_install "$game")
    t_fresh=$(min "$t_fresh" "$(echo "$out" | read_field seconds)")
    rm -rf "$game"
    t_cp=$(min "$t_cp" "$(time_cp "$src")")
  done
  cat <<REPORT
small files: $n files, $bytes bytes (best of $rounds rounds)
limits:    fetch every chunk ${t_fetch}s   openssl dgst ${t_openssl}s   cp -r + sync ${t_cp}s
fresh install        ${t_fresh}s   vs fetching alone: $(ratio "$t_fresh" "$t_fetch")  (goal <= 1.15)   vs cp -r + sync: $(ratio "$t_fresh" "$t_cp")
REPORT
  rm -rf "$src" "$host"
}

for c in $cases; do "${c}_case"; done
