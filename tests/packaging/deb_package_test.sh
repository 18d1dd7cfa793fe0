#!/usr/bin/env bash
# deb_package_test.sh SOURCE BUILD VERSION: makes the Debian package from the
# test build with packaging/make-deb (which fails on lintian errors) and
# checks what it holds: the files and links with their modes, the control
# fields, a Depends that covers every shared library the programs load, the
# version in every place that carries it, and manual pages that render
# without a warning.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: deb_package_test.sh SOURCE BUILD VERSION" >&2; exit 2; }
source_dir=$1 build=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

deb=$("$source_dir/packaging/make-deb" "$build" "$work/dist")
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "arvelin_${version}-1_${arch}.deb" ] || fail "package named $(basename "$deb")"

# Every file and link, with its mode and owner; directories aside.
expected="-rw-r--r-- root/root etc/arvelin/Quelmara.dsn
lrwxrwxrwx root/root usr/bin/arvelin -> ../lib/arvelin/bin/arvelin
lrwxrwxrwx root/root usr/bin/arvelin-batch -> ../lib/arvelin/bin/arvelin-batch
lrwxrwxrwx root/root usr/lib/arvelin/bin/Quelmara.dsn -> /etc/arvelin/Quelmara.dsn
-rwxr-xr-x root/root usr/lib/arvelin/bin/arvelin
-rwxr-xr-x root/root usr/lib/arvelin/bin/arvelin-batch
-rwxr-xr-x root/root usr/lib/arvelin/bin/arvelin-demo
-rw-r--r-- root/root usr/share/applications/arvelin.desktop
-rw-r--r-- root/root usr/share/doc/arvelin/README.md.gz
-rw-r--r-- root/root usr/share/doc/arvelin/changelog.Debian.gz
-rw-r--r-- root/root usr/share/doc/arvelin/copyright
-rw-r--r-- root/root usr/share/icons/hicolor/scalable/apps/arvelin.svg
-rw-r--r-- root/root usr/share/lintian/overrides/arvelin
-rw-r--r-- root/root usr/share/man/man1/arvelin-batch.1.gz
-rw-r--r-- root/root usr/share/man/man1/arvelin.1.gz"
actual=$(dpkg-deb -c "$deb" | grep -v '^d' \
  | awk '{ path = $6; sub(/^\.\//, "", path); rest = ""
           for (i = 7; i <= NF; i++) rest = rest " " $i
           print $1 " " $2 " " path rest }' \
  | sort -k3)
if [ "$actual" != "$(sort -k3 <<<"$expected")" ]; then
  fail "the package's files differ from the expected ones:"
  diff <(sort -k3 <<<"$expected") <(echo "$actual") >&2 || true
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = arvelin ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version-1" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
recommends=$(field Recommends)
suggests=$(field Suggests)
# The package names in a relation field, one per line (versions and
# alternatives aside).
names() { tr ',|' '\n\n' <<<"$1" | awk 'NF { print $1 }'; }
depends_names=$(names "$depends")
# Every shared library a program loads comes from a package that Depends
# names (found here with dpkg -S, not with dpkg-shlibdeps as make-deb does);
# the platform plugins that Qt loads at run time too.
dpkg-deb -x "$deb" "$work/root"
bin="$work/root/usr/lib/arvelin/bin"
# The package that holds a library, under whichever of its names (merged /usr,
# links to the versioned file) dpkg recorded.
owner_of() {
  local candidate variant found
  for candidate in "$1" "$(realpath "$1")"; do
    for variant in "$candidate" "${candidate#/usr}" "/usr$candidate"; do
      found=$(dpkg -S "$variant" 2>/dev/null | grep -v '^diversion' | head -n 1) || true
      if [ -n "$found" ]; then echo "${found%%:*}"; return 0; fi
    done
  done
  return 1
}
needed=$(for p in arvelin arvelin-batch arvelin-demo; do
  objdump -p "$bin/$p" | awk '$1 == "NEEDED" { print $2 }'; done | sort -u)
[ -n "$needed" ] || fail "no shared library named by the programs"
for lib in $needed; do
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ { print $NF; exit }')
  [ -n "$path" ] || { fail "$lib is not on this system"; continue; }
  owner=$(owner_of "$path") || { fail "no package holds $path ($lib)"; continue; }
  grep -qxF "$owner" <<<"$depends_names" || fail "Depends lacks $owner (for $lib): $depends"
done
for must in libqt6widgets6 libodbc2 qt6-qpa-plugins; do
  grep -qxF "$must" <<<"$depends_names" || fail "Depends lacks $must: $depends"
done
# The drivers are the administrator's choice: recommended, never required.
for driver in libsqliteodbc odbc-postgresql odbc-mariadb; do
  ! grep -qxF "$driver" <<<"$depends_names" || fail "Depends names the driver $driver"
  names "$recommends" | grep -qxF "$driver" || fail "Recommends lacks $driver: $recommends"
  names "$suggests" | grep -qxF "$driver" || fail "Suggests lacks $driver: $suggests"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$work/conffiles"
[ "$(cat "$work/conffiles")" = /etc/arvelin/Quelmara.dsn ] || fail "conffiles: $(cat "$work/conffiles")"

# The version in the programs, the desktop entry and the manual pages.
got=$("$bin/arvelin-batch" --version) || fail "arvelin-batch --version failed"
[ "$got" = "arvelin-batch $version" ] || fail "arvelin-batch --version said: $got"
desktop="$work/root/usr/share/applications/arvelin.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate found faults in the desktop entry"
grep -qx "X-Arvelin-Version=$version" "$desktop" || fail "no X-Arvelin-Version=$version in the desktop entry"
grep -qx "Exec=arvelin" "$desktop" || fail "the desktop entry does not start arvelin"
for page in arvelin arvelin-batch; do
  file="$work/root/usr/share/man/man1/$page.1.gz"
  MANWIDTH=80 man --warnings -l "$file" >"$work/$page.txt" 2>"$work/$page.err" || fail "man -l $page.1.gz failed"
  [ ! -s "$work/$page.err" ] || { fail "man -l $page.1.gz warns:"; cat "$work/$page.err" >&2; }
  tail -n 1 "$work/$page.txt" | grep -q "arvelin $version" || fail "$page(1) does not carry the version $version"
  grep -q "/etc/arvelin/Quelmara.dsn" "$work/$page.txt" || fail "$page(1) does not name /etc/arvelin/Quelmara.dsn"
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed for $deb" >&2; exit 1; }
echo "checked $deb"
