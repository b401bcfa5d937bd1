#!/usr/bin/env bash
# scripts/demo.sh builds only what it runs: the window and the simulator, not
# every test and benchmark first. The demo runs in a scratch copy of the tree
# with cmake, setup.sh and the two programs stood in for, so that what it
# builds and what it starts can be compared, and where the window keeps its
# archive and settings: the demo's own place, never the user's.
#
#   demo_build_test.sh SOURCE_DIR
set -uo pipefail

source_dir=${1:?usage: demo_build_test.sh SOURCE_DIR}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ravex-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/tree"
mkdir -p "$tree/scripts" "$scratch/bin"
cp "$source_dir/scripts/demo.sh" "$tree/scripts/demo.sh"
printf '#!/usr/bin/env bash\nexit 0\n' >"$tree/scripts/setup.sh"

# The programs the build would make, and where the demo finds them.
declare -A program_of=([ravextool]=build/default/src/app/ravextool [ravex-sim]=build/default/sim/ravex-sim)

# A cmake that logs each call and, for a build, "makes" the programs of the
# targets named (all of them when none is named), each logging its start.
cat >"$scratch/bin/cmake" <<EOF
#!/usr/bin/env bash
echo "\$*" >>"$scratch/cmake.log"
[[ "\$1" == --build ]] || exit 0
targets=()
while ((\$# > 0)); do
  case "\$1" in
    --target | -t) shift; while ((\$# > 0)) && [[ "\$1" != -* ]]; do targets+=("\$1"); shift; done ;;
    *) shift ;;
  esac
done
((\${#targets[@]} > 0)) || { echo all >>"$scratch/built"; targets=(ravextool ravex-sim); }
for t in "\${targets[@]}"; do
  echo "\$t" >>"$scratch/built"
  case "\$t" in
    ravex-sim) path=${program_of[ravex-sim]}; body='echo "ravex-sim ready pty=/dev/pts/0 com=x/com1 tcp=127.0.0.1:1"' ;;
    ravextool) path=${program_of[ravextool]}; body='echo "\$XDG_DATA_HOME|\$XDG_CONFIG_HOME|\$XDG_STATE_HOME" >>"$scratch/env"' ;;
    *) continue ;;
  esac
  mkdir -p "\$(dirname "\$path")"
  printf '#!/usr/bin/env bash\necho %s >>"%s"\n%s\n' "\$t" "$scratch/started" "\$body" >"\$path"
  chmod +x "\$path"
done
EOF
chmod +x "$scratch/bin/cmake"

# With a display, as a user starts it: the simulator, then the window. The
# user's home is a scratch one, with no XDG place set.
home="$scratch/home"
mkdir -p "$home"
demo() {
  (cd "$scratch" && env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME \
    HOME="$home" PATH="$scratch/bin:$PATH" DISPLAY=:99 RAVEXTOOL_PORT_DIR="$scratch/ports" "$@" \
    timeout 60 bash "$tree/scripts/demo.sh" 2>&1)
}
out=$(demo)
status=$?
((status == 0)) || fail "demo.sh exited $status: $out"

# The window ran on the demo's own archive, settings and state, and said so.
own="$home/.cache/ravextool-demo"
[[ "$(tail -n 1 "$scratch/env" 2>/dev/null)" == "$own/data|$own/config|$own/state" ]] ||
  fail "the demo's window used XDG places [$(tail -n 1 "$scratch/env" 2>/dev/null)], not its own under $own"
grep -qF "$own/data" <<<"$out" || fail "demo.sh did not say where its archive is: $out"
# What the caller set explicitly stays.
out2=$(demo XDG_DATA_HOME="$scratch/mine")
[[ "$(tail -n 1 "$scratch/env" 2>/dev/null)" == "$scratch/mine|$own/config|$own/state" ]] ||
  fail "demo.sh did not keep the caller's XDG_DATA_HOME: [$(tail -n 1 "$scratch/env" 2>/dev/null)] $out2"

grep -q -- '--build' "$scratch/cmake.log" 2>/dev/null || fail "demo.sh did not build: $(cat "$scratch/cmake.log" 2>/dev/null)"
built=$(sort -u "$scratch/built" 2>/dev/null)
started=$(sort -u "$scratch/started" 2>/dev/null)
if grep -qx all <<<"$built"; then
  fail "demo.sh builds every target (tests and benchmarks too): $(grep -- --build "$scratch/cmake.log")"
fi
for prog in ravextool ravex-sim; do
  grep -qx "$prog" <<<"$started" || fail "demo.sh did not start $prog"
done
# Nothing built that the demo does not start, and nothing started unbuilt.
[[ "$(grep -vx all <<<"$built")" == "$started" ]] ||
  fail "built [$(tr '\n' ' ' <<<"$built")] but started [$(tr '\n' ' ' <<<"$started")]"

if ((failures > 0)); then
  exit 1
fi
echo "ok: demo.sh builds and starts only: $(tr '\n' ' ' <<<"$started")"
