#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree and checks what a
# user gets from it: the files and their modes, the dependencies, the manual
# pages, copyright and changelog, the menu entry and the AppStream data, that
# lintian finds no error or warning, and that apt can install it on this system.
#
#   check_package.sh BUILD_DIR
#
# The package goes to a scratch folder; nothing is installed on this machine.
set -uo pipefail

build=${1:?usage: check_package.sh BUILD_DIR}
build=$(cd "$build" && pwd)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
skip() { echo "SKIP: $*"; }

for tool in cpack dpkg-deb dpkg dpkg-shlibdeps dpkg-parsechangelog desktop-file-validate appstreamcli \
    readelf ldd lintian man; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ravex-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

app_id=io.github.ravextool.RavexTool
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[[ -n "$version" ]] || { echo "FAIL: no project version in $build/CMakeCache.txt" >&2; exit 1; }

# --- Build the package -------------------------------------------------------
if ! (cd "$build" && cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake") \
    >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
deb="$scratch/out/ravextool_${version}_${arch}.deb"
if [[ ! -f "$deb" ]]; then
  ls -l "$scratch/out" >&2
  echo "FAIL: expected $deb" >&2
  exit 1
fi
pass "built $(basename "$deb")"

# --- Control fields ----------------------------------------------------------
while IFS='|' read -r field want; do
  got=$(dpkg-deb -f "$deb" "$field")
  if [[ "$got" == "$want" ]]; then pass "$field: $got"; else fail "$field is '$got', want '$want'"; fi
done <<EOF
Package|ravextool
Version|$version
Architecture|$arch
EOF
for field in Maintainer Section Description; do
  [[ -n "$(dpkg-deb -f "$deb" "$field")" ]] || fail "control field $field is empty"
done

# --- Contents: path|mode|what ------------------------------------------------
# Everything under /usr; programs executable, data files not.
dpkg-deb -c "$deb" >"$scratch/contents"
root="$scratch/root"
dpkg -x "$deb" "$root"
while IFS='|' read -r path kind; do
  [[ -n "$path" ]] || continue
  line=$(awk -v p="./$path" '$6 == p' "$scratch/contents")
  if [[ -z "$line" ]]; then
    fail "$path is not in the package"
    continue
  fi
  mode=${line%% *}
  owner=$(awk '{print $2}' <<<"$line")
  [[ "$owner" == root/root ]] || fail "$path is owned by $owner, want root/root"
  case "$kind" in
    program) [[ "$mode" == -rwxr-xr-x ]] || fail "$path has mode $mode, want -rwxr-xr-x" ;;
    data) [[ "$mode" == -rw-r--r-- ]] || fail "$path has mode $mode, want -rw-r--r--" ;;
  esac
  [[ -s "$root/$path" ]] || fail "$path is empty or missing after dpkg -x"
  pass "$path ($mode)"
done <<EOF
usr/bin/ravextool|program
usr/bin/ravex-sim|program
usr/bin/ravexctl|program
usr/lib/systemd/user/ravextool-collect.service|data
usr/lib/systemd/user/ravextool-collect.timer|data
usr/lib/systemd/user/ravextool-collect-failed.service|data
usr/share/applications/$app_id.desktop|data
usr/share/metainfo/$app_id.metainfo.xml|data
usr/share/icons/hicolor/scalable/apps/ravextool.svg|data
usr/share/icons/hicolor/48x48/apps/ravextool.png|data
usr/share/man/man1/ravextool.1.gz|data
usr/share/man/man1/ravexctl.1.gz|data
usr/share/man/man1/ravex-sim.1.gz|data
usr/share/doc/ravextool/copyright|data
usr/share/doc/ravextool/changelog.gz|data
etc/pam.d/ravextool|data
EOF
# Besides /usr only the PAM service, where PAM reads it, as a conffile.
outside=$(awk '{print $6}' "$scratch/contents" |
  grep -v -e '^\./$' -e '^\./usr/' -e '^\./etc/$' -e '^\./etc/pam\.d/$' -e '^\./etc/pam\.d/ravextool$' || true)
cmp -s "$root/etc/pam.d/ravextool" "$(dirname "$0")/../../packaging/ravextool.pam" ||
  fail "etc/pam.d/ravextool differs from packaging/ravextool.pam"
dpkg-deb -e "$deb" "$scratch/control"
grep -qx /etc/pam.d/ravextool "$scratch/control/conffiles" 2>/dev/null ||
  fail "etc/pam.d/ravextool is not a conffile"
# The user units where a user manager looks for a package's units; the
# service starts the packed /usr/bin/ravexctl.
units_src="$(dirname "$0")/../../packaging"
for unit in ravextool-collect.timer ravextool-collect-failed.service; do
  cmp -s "$root/usr/lib/systemd/user/$unit" "$units_src/$unit" ||
    fail "usr/lib/systemd/user/$unit differs from packaging/$unit"
done
cmp -s "$root/usr/lib/systemd/user/ravextool-collect.service" \
  <(sed 's|@RAVEX_UNIT_BINDIR@|/usr/bin|' "$units_src/ravextool-collect.service.in") ||
  fail "usr/lib/systemd/user/ravextool-collect.service does not start /usr/bin/ravexctl"
[[ -z "$outside" ]] || fail "files outside /usr: $outside"

# The 48 px icon must really be 48 x 48 (PNG header: width and height at 16..23).
png="$root/usr/share/icons/hicolor/48x48/apps/ravextool.png"
if [[ -f "$png" ]]; then
  magic=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
  size=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [[ "$magic" == 89504e470d0a1a0a ]] || fail "ravextool.png is not a PNG"
  [[ "$size" == 48x48 ]] || fail "ravextool.png is $size, want 48x48"
fi

# --- Manual pages, copyright, changelog --------------------------------------
# Every program in /usr/bin has its page, which man renders without a warning.
docs_src="$(dirname "$0")/../../docs"
for bin in "$root"/usr/bin/*; do
  prog=$(basename "$bin")
  page="$root/usr/share/man/man1/$prog.1.gz"
  if [[ ! -f "$page" ]]; then
    fail "$prog has no manual page usr/share/man/man1/$prog.1.gz"
    continue
  fi
  # ravexctl's page is built from docs/ravexctl.1 and its settings table.
  want="$docs_src/$prog.1"
  [[ "$prog" == ravexctl ]] && want="$build/docs/ravexctl.1"
  cmp -s <(gzip -dc "$page") "$want" || fail "the packed $prog.1.gz is not ${want#"$build/"}"
  if out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) && [[ -z "$out" ]]; then
    pass "man $prog renders cleanly"
  else
    fail "man $prog: $out"
  fi
done
# The simulator ships only as a developer's tool, and its page says so.
sim_page="$root/usr/share/man/man1/ravex-sim.1.gz"
if [[ -f "$sim_page" ]] && ! gzip -dc "$sim_page" | grep -q "developer's and tester's tool"; then
  fail "ravex-sim.1 does not say that the simulator is a developer's tool"
fi
copyright="$root/usr/share/doc/ravextool/copyright"
if [[ -f "$copyright" ]]; then
  head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
  grep -q '^Files: \*$' "$copyright" || fail "the copyright file has no Files: * paragraph"
fi
changelog="$root/usr/share/doc/ravextool/changelog.gz"
if [[ -f "$changelog" ]]; then
  logged=$(gzip -dc "$changelog" | dpkg-parsechangelog -l - -S Version 2>&1)
  [[ "$logged" == "$version" ]] || fail "the changelog's newest entry is '$logged', want $version"
fi

# --- lintian -----------------------------------------------------------------
# Every error and warning counts; the informational tags do not.
lintian_out=$(lintian --no-cfg --no-override --fail-on error,warning "$deb" 2>&1)
lintian_status=$?
tags=$(grep -E '^[EW]: ' <<<"$lintian_out" || true)
if [[ -n "$tags" ]]; then
  fail "lintian: $tags"
elif ((lintian_status != 0)); then
  fail "lintian (status $lintian_status): $lintian_out"
else
  pass "lintian: no errors or warnings"
fi

# --- The programs ------------------------------------------------------------
for prog in ravextool ravex-sim; do
  bin="$root/usr/bin/$prog"
  [[ -x "$bin" ]] || continue
  if readelf -d "$bin" | grep -E 'R(UN)?PATH' | grep -q "$build"; then
    fail "$prog keeps a run path into the build tree"
  fi
  if ldd "$bin" | grep -q 'not found'; then
    fail "$prog has unresolved libraries: $(ldd "$bin" | grep 'not found' | tr -s ' \t\n' ' ')"
  fi
done
if [[ -x "$root/usr/bin/ravex-sim" ]]; then
  if "$root/usr/bin/ravex-sim" --help 2>&1 | grep -q '^Usage: ravex-sim'; then
    pass "the packed ravex-sim runs"
    # Its page names every option of its usage text.
    while read -r option; do
      grep -qF -- "${option//-/\\-}" "$docs_src/ravex-sim.1" || fail "ravex-sim.1 does not name $option"
    done < <("$root/usr/bin/ravex-sim" --help 2>&1 | grep -oE '^  --[a-z-]+' | sed 's/^ *//')
  else
    fail "the packed ravex-sim --help does not print its usage"
  fi
fi

# --- Depends -----------------------------------------------------------------
# One alternative group per line, versions and architecture qualifiers dropped.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
groups=$(tr ',' '\n' <<<"$depends" | sed -e 's/([^)]*)//g' -e 's/:[a-z0-9]*//g' -e 's/^ *//' -e 's/ *$//')
depends_on() {
  local want=$1 group alt
  while IFS= read -r group; do
    IFS='|' read -ra alts <<<"$group"
    for alt in "${alts[@]}"; do
      alt=${alt// /}
      [[ "$alt" == "$want" ]] && return 0
    done
  done <<<"$groups"
  return 1
}
owner_of() {
  # The package that ships a file; /lib and /usr/lib are the same folder here.
  local path=$1 alt
  case "$path" in
    /usr/*) alt=${path#/usr} ;;
    *) alt=/usr$path ;;
  esac
  dpkg -S "$path" 2>/dev/null || dpkg -S "$alt" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null
}

# Every library the programs link directly comes from a package in Depends.
for prog in ravextool ravex-sim; do
  bin="$root/usr/bin/$prog"
  [[ -x "$bin" ]] || continue
  while read -r soname; do
    # "name => path (address)", or "path (address)" for the dynamic loader.
    path=$(ldd "$bin" | awk -v s="$soname" '$1 == s {print $3} $1 ~ ("/" s "$") {print $1}' | head -n1)
    [[ -n "$path" ]] || { fail "$prog: cannot locate $soname"; continue; }
    pkg=$(owner_of "$path" | head -n1 | cut -d: -f1)
    if [[ -z "$pkg" ]]; then
      fail "$prog: no package ships $path"
    elif depends_on "$pkg"; then
      pass "$prog needs $soname from $pkg, in Depends"
    else
      fail "$prog needs $soname from $pkg, which Depends lacks"
    fi
  done < <(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done

# What the program loads at run time, out of sight of dpkg-shlibdeps.
xcb_pkg=$(owner_of "$(find /usr/lib /lib -path '*/qt6/plugins/platforms/libqxcb.so' -print -quit 2>/dev/null)" \
  | head -n1 | cut -d: -f1)
for want in libqt6widgets6 qt6-qpa-plugins libqt6svg6 fonts-wqy-zenhei libqt6sql6-sqlite qt6-translations-l10n \
    ${xcb_pkg:+"$xcb_pkg"}; do
  if depends_on "$want"; then pass "Depends has $want"; else fail "Depends lacks $want"; fi
done

# --- Menu entry and AppStream data -------------------------------------------
desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
if [[ -f "$desktop" ]]; then
  if out=$(desktop-file-validate "$desktop" 2>&1) && [[ -z "$out" ]]; then
    pass "desktop-file-validate"
  else
    fail "desktop-file-validate: $out"
  fi
  exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [[ -x "$root/usr/bin/$exec_cmd" ]] || fail "Exec=$exec_cmd is not a program in /usr/bin of the package"
  for size in scalable/apps/$icon.svg 48x48/apps/$icon.png; do
    [[ -f "$root/usr/share/icons/hicolor/$size" ]] || fail "Icon=$icon has no hicolor/$size"
  done
fi
if [[ -f "$metainfo" ]]; then
  if out=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
    pass "appstreamcli validate --no-net"
  else
    fail "appstreamcli validate --no-net: $out"
  fi
  grep -q "<id>$app_id</id>" "$metainfo" || fail "the metainfo id is not $app_id"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $app_id.desktop"
  grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"" "$metainfo" ||
    fail "the metainfo has no dated release $version"
fi

# --- Installability ----------------------------------------------------------
# Resolves the dependencies against this system's package lists; nothing is
# installed. Some apt setups refuse even a simulation to a user who is not root.
if ! command -v apt-get >/dev/null 2>&1; then
  skip "no apt-get here: installability not checked"
elif out=$(apt-get install --simulate --no-install-recommends "$deb" 2>&1); then
  if grep -q "^Inst ravextool " <<<"$out"; then
    pass "apt-get install --simulate resolves the dependencies"
  else
    fail "apt-get --simulate did not plan to install ravextool: $out"
  fi
elif ((EUID != 0)) && grep -qi -e 'permission denied' -e 'are you root' -e 'lock' <<<"$out"; then
  skip "apt-get install --simulate needs root here; run the test as root to check installability"
else
  fail "apt-get install --simulate: $out"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all package checks passed"
