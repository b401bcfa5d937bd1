#!/usr/bin/env bash
# The systemd user units of the nightly collect as an install into a scratch
# prefix leaves them: the service starts the ravexctl of that same install,
# and systemd-analyze finds nothing to say about either unit.
#
#   collect_units_test.sh BUILD_DIR
set -uo pipefail

build=${1:?usage: collect_units_test.sh BUILD_DIR}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A prefix with a space, as a user's own folder may have: the unit must still
# name the program in it.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ravex-units.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/opt/ravex tool"
if ! cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  echo "FAIL: cmake --install into $prefix" >&2
  exit 1
fi
units="$prefix/lib/systemd/user"
service="$units/ravextool-collect.service"
timer="$units/ravextool-collect.timer"
for unit in "$service" "$timer"; do
  [[ -f "$unit" ]] || { echo "FAIL: the install has no $unit" >&2; exit 1; }
done

value() { sed -n "s/^$2=//p" "$1"; }
exec_start=$(value "$service" ExecStart)
program="$prefix/bin/ravexctl"
[[ -x "$program" ]] || fail "the install has no program $program"
# systemd takes the command's first word as it stands; a space in it is
# written as \x20 (systemd-escape), never quoted.
[[ "$exec_start" == "${program// /\\x20} collect %h/.config/ravextool/fleet.toml" ]] ||
  fail "ExecStart is '$exec_start', want the installed $program"
[[ "$(value "$service" Type)" == oneshot ]] || fail "the service is not Type=oneshot"
[[ "$(value "$timer" Persistent)" == true ]] || fail "the timer is not Persistent=true"
[[ "$(value "$timer" WantedBy)" == timers.target ]] || fail "the timer is not WantedBy=timers.target"

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze is missing (Debian package systemd; scripts/setup.sh installs it)"
else
  # A user manager's verify wants a runtime folder; never the caller's own.
  runtime="$scratch/run"
  mkdir -m 700 "$runtime"
  out=$(XDG_RUNTIME_DIR="$runtime" systemd-analyze --user verify --man=no "$service" "$timer" 2>&1)
  status=$?
  [[ $status -eq 0 && -z "$out" ]] || fail "systemd-analyze verify (status $status): $out"
  calendar=$(value "$timer" OnCalendar)
  if ! next=$(systemd-analyze calendar "$calendar" 2>&1); then
    fail "OnCalendar=$calendar: $next"
  elif ! grep -q '02:00:00' <<<"$next"; then
    fail "OnCalendar=$calendar is not at night: $next"
  fi
fi

if ((failures > 0)); then
  exit 1
fi
echo "ok: ravextool-collect.service starts $program"
