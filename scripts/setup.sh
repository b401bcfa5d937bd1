#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need.
# Does nothing slow when everything is already there. Extra package names
# given as arguments are installed as well.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libqt6svg6 qt6-charts-dev libqt6opengl6-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libtoml11-dev libsodium-dev libssl-dev openssl libpam0g-dev libpam-wrapper
  qt6-translations-l10n
  libqt6sql6-sqlite libqt6sql6-psql libpq-dev libsqlite3-dev postgresql-15 sqlite3
  libxlsxwriter-dev libqpdf-dev poppler-utils python3-openpyxl
  clang libclang-rt-14-dev
  xvfb xauth fonts-wqy-zenhei
  dpkg-dev librsvg2-bin desktop-file-utils appstream systemd lintian
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
if ((EUID == 0)); then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "setup: need root (or sudo) to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
