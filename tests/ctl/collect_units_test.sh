#!/usr/bin/env bash
# The systemd user units of the nightly collect, checked by systemd-analyze
# as they are in the tree:
#
#   collect_units_test.sh PACKAGING_DIR
#
# On a machine where the package is not installed, /usr/bin/ravexctl (which
# ExecStart names) is missing; that one complaint is expected there and
# nothing else is.
set -uo pipefail

dir=${1:?usage: collect_units_test.sh PACKAGING_DIR}
service="$dir/ravextool-collect.service"
timer="$dir/ravextool-collect.timer"

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze is missing (Debian package systemd; scripts/setup.sh installs it)"
  exit 0
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A user manager's verify wants a runtime folder; never the caller's own.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/ravex-units.XXXXXX")
trap 'rm -rf "$runtime"' EXIT

out=$(XDG_RUNTIME_DIR="$runtime" systemd-analyze --user verify --man=no "$service" "$timer" 2>&1)
status=$?
missing_program="ravextool-collect.service: Command /usr/bin/ravexctl is not executable: No such file or directory"
if [[ -x /usr/bin/ravexctl ]]; then
  [[ $status -eq 0 && -z "$out" ]] || fail "systemd-analyze verify (status $status): $out"
elif [[ "$out" != "$missing_program" ]]; then
  fail "systemd-analyze verify says more than that /usr/bin/ravexctl is not installed here: $out"
else
  echo "note: /usr/bin/ravexctl is not installed here; everything else verifies"
fi

# What the units must say beside being valid.
value() { sed -n "s/^$2=//p" "$1"; }
[[ "$(value "$service" Type)" == oneshot ]] || fail "the service is not Type=oneshot"
[[ "$(value "$service" ExecStart)" == "/usr/bin/ravexctl collect %h/.config/ravextool/fleet.toml" ]] ||
  fail "ExecStart is '$(value "$service" ExecStart)'"
[[ "$(value "$timer" Persistent)" == true ]] || fail "the timer is not Persistent=true"
[[ "$(value "$timer" WantedBy)" == timers.target ]] || fail "the timer is not WantedBy=timers.target"
calendar=$(value "$timer" OnCalendar)
if ! next=$(systemd-analyze calendar "$calendar" 2>&1); then
  fail "OnCalendar=$calendar: $next"
elif ! grep -q '02:00:00' <<<"$next"; then
  fail "OnCalendar=$calendar is not at night: $next"
fi

if ((failures > 0)); then
  exit 1
fi
echo "ok: ravextool-collect.service and .timer"
