#!/usr/bin/env bash
# Installs the Debian packages the build and the tool need, with --tests also
# what the tests need: they start PostgreSQL and MariaDB servers of their own
# (tests/servers/). Does nothing when every package is already there.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev qt6-qpa-plugins
  unixodbc unixodbc-dev odbcinst libsqliteodbc odbc-postgresql odbc-mariadb
  sqlite3 libsqlite3-dev
  libgtest-dev googletest
)
for option in "$@"; do
  case "$option" in
    # The tests also make and check the Debian package (tests/packaging/).
    --tests) PKGS+=(postgresql mariadb-server dpkg-dev lintian desktop-file-utils man-db) ;;
    # The cross compiler, Wine, and the in-memory X server that the window tests' windows are shown on, for ./test-windows
    --windows) PKGS+=(g++-mingw-w64-x86-64-posix wine wine64 xvfb) ;;
    --bench-wine) PKGS+=(xvfb time) ;;   # bench/wine/bench_wine_check: a display of its own, the processes' rusage
    # ./package: the package tools and the checks of what goes into the package
    --package) PKGS+=(dpkg-dev lintian desktop-file-utils man-db) ;;
    # ./package --msi: the cross compiler for the Windows programs and the installer builder
    --msi) PKGS+=(g++-mingw-w64-x86-64-posix wixl msitools) ;;
  esac
done
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The ODBC drivers register themselves in odbcinst.ini when installed; make sure they are there.
DRIVERS=("SQLite3" "PostgreSQL Unicode" "MariaDB Unicode")
drivers_registered() {
  local d
  for d in "${DRIVERS[@]}"; do
    odbcinst -q -d 2>/dev/null | grep -qF "[$d]" || return 1
  done
}
if [ ${#missing[@]} -eq 0 ] && drivers_registered; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "Missing packages: ${missing[*]} - run as root or install sudo." >&2; exit 1; fi
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if ! odbcinst -q -d 2>/dev/null | grep -q '^\[SQLite3\]'; then
  # Register the driver the way its package does, in case the package's hook did not run.
  # A fresh file of our own: a fixed name in the shared /tmp could be another user's file or link.
  template=$(mktemp)
  trap 'rm -f "$template"' EXIT
  printf '[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=libsqlite3odbc.so\nSetup=libsqlite3odbc.so\n' > "$template"
  $SUDO odbcinst -i -d -f "$template"
fi
if ! drivers_registered; then
  echo "An ODBC driver is installed but not registered in $(odbcinst -j 2>/dev/null | sed -n 's/^DRIVERS\.*: //p'):" >&2
  odbcinst -q -d >&2 || true
  echo "Expected: ${DRIVERS[*]}" >&2
  exit 1
fi
