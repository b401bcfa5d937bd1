#!/usr/bin/env bash
# The systemd user units of the nightly collect as an install into a scratch
# prefix leaves them: the service starts the ravexctl of that same install, a
# failed run starts the unit that reports it at a high priority, and
# systemd-analyze finds nothing to say about any of the units.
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
failed="$units/ravextool-collect-failed.service"
for unit in "$service" "$timer" "$failed"; do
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

# A failed night (collect exits non-zero: a logger not ok or with a warning, a bad fleet
# file; or the run could not start) is reported: a journal line at priority crit,
# written by a program that is there on every system, and a desktop
# notification where one can be shown.
[[ "$(value "$service" OnFailure)" == ravextool-collect-failed.service ]] ||
  fail "the service has no OnFailure=ravextool-collect-failed.service"
[[ "$(value "$failed" Type)" == oneshot ]] || fail "the failure unit is not Type=oneshot"
[[ "$(value "$failed" SyslogLevel)" == crit ]] || fail "the failure unit does not log at priority crit"
[[ "$(value "$failed" SyslogIdentifier)" == ravextool-collect ]] ||
  fail "the failure unit does not log as ravextool-collect"
mapfile -t commands < <(value "$failed" ExecStart)
sure=0
for command in "${commands[@]}"; do
  prog=${command%% *}
  [[ "$prog" == -* ]] && continue  # allowed to fail: not the one that must get through
  sure=$((sure + 1))
  # A program file, as systemd looks it up (a shell builtin does not count).
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin type -P "$prog" >/dev/null ||
    fail "the failure unit's $prog is not on a user manager's PATH"
  grep -q 'journalctl --user -u ravextool-collect' <<<"$command" ||
    fail "the failure message does not say where the night's lines are: $command"
done
((sure > 0)) || fail "every command of the failure unit may fail: nothing is sure to be reported"

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze is missing (Debian package systemd; scripts/setup.sh installs it)"
else
  # A user manager's verify wants a runtime folder; never the caller's own.
  runtime="$scratch/run"
  mkdir -m 700 "$runtime"
  out=$(XDG_RUNTIME_DIR="$runtime" systemd-analyze --user verify --man=no "$service" "$timer" "$failed" 2>&1)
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
