#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need.
# Does nothing when every package is already there.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev qt6-qpa-plugins
  unixodbc unixodbc-dev odbcinst libsqliteodbc odbc-postgresql
  sqlite3 libsqlite3-dev
  libgtest-dev googletest
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The SQLite ODBC driver registers itself in odbcinst.ini when installed; make sure it is there.
if [ ${#missing[@]} -eq 0 ] && odbcinst -q -d 2>/dev/null | grep -q '^\[SQLite3\]'; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "Missing packages: ${missing[*]} - run as root or install sudo." >&2; exit 1; fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if ! odbcinst -q -d 2>/dev/null | grep -q '^\[SQLite3\]'; then
  # Register the driver the way its package does, in case the package's hook did not run.
  printf '[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=libsqlite3odbc.so\nSetup=libsqlite3odbc.so\n' > /tmp/arvelin-sqlite3-odbc.ini
  $SUDO odbcinst -i -d -f /tmp/arvelin-sqlite3-odbc.ini
  rm -f /tmp/arvelin-sqlite3-odbc.ini
fi
