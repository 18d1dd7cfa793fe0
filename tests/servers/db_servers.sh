#!/usr/bin/env bash
# Throwaway PostgreSQL and MariaDB servers for the tests that run on every engine.
#
#   db_servers.sh start STATE_DIR   starts both, writes STATE_DIR/servers.txt
#   db_servers.sh stop  STATE_DIR   stops both and removes their data
#
# Each server keeps its data in one temporary folder, listens on a free port of
# 127.0.0.1 only, takes passwords only (a fresh random one per start) and runs
# as its service user when this script runs as root. Durability is switched
# off: the data lives for one test run.
#
# servers.txt holds one line per server: engine host port user password.
# ARVELIN_SKIP_SERVERS=1 starts nothing and writes the reason to skipped.txt;
# the tests on the server engines then skip instead of failing.
set -euo pipefail

cmd=${1:-}
state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || { echo "usage: $0 start|stop STATE_DIR" >&2; exit 2; }
mkdir -p "$state"
state=$(cd "$state" && pwd)
info="$state/servers.txt"
folder_file="$state/folder"
watch_file="$state/watchdog.pid"

started_at=$(date +%s.%N)
elapsed() { awk -v a="$started_at" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f s", b - a }'; }
say() { echo "db servers: $*"; }
fail() { echo "db servers: $*" >&2; exit 1; }

PG_USER=postgres
MARIADB_USER=mysql
PG_BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
MARIADBD=$(command -v mariadbd || echo /usr/sbin/mariadbd)
MARIADB_OPTIONS=(--no-defaults --skip-log-bin --innodb-log-file-size=8M --innodb-buffer-pool-size=32M)

# Runs a command as the service user when we are root (both servers refuse to
# run as root), else as ourselves.
as_user() {
    local user=$1; shift
    if [ "$(id -u)" -eq 0 ]; then runuser -u "$user" -- "$@"; else "$@"; fi
}
owner_of() { if [ "$(id -u)" -eq 0 ]; then chown -R "$1" "${@:2}"; fi; }

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A port nobody listens on; the starts still retry when another program takes
# it first.
free_port() {
    local p
    for _ in $(seq 1 200); do
        p=$(( 20000 + RANDOM % 30000 ))
        port_in_use "$p" || { echo "$p"; return 0; }
    done
    fail "no free port found on 127.0.0.1"
}

stop_servers() {
    local folder pid watchdog
    folder=$(cat "$folder_file" 2>/dev/null || true)
    if [ -n "$folder" ] && [ -d "$folder" ]; then
        if [ -f "$folder/pg/postmaster.pid" ]; then
            as_user "$PG_USER" "$PG_BIN/pg_ctl" -D "$folder/pg" -m immediate -w -t 20 stop >/dev/null 2>&1 || true
        fi
        pid=$(cat "$folder/mariadb/mariadb.pid" 2>/dev/null || true)
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
            for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -KILL "$pid" 2>/dev/null || true
        fi
        rm -rf "$folder"
    fi
    rm -f "$info" "$info.part" "$folder_file" "$state/skipped.txt"
    watchdog=$(cat "$watch_file" 2>/dev/null || true)
    rm -f "$watch_file"
    if [ -n "$watchdog" ] && [ "$watchdog" != "${ARVELIN_WATCHDOG_SELF:-}" ]; then kill "$watchdog" 2>/dev/null || true; fi
}

case "$cmd" in
stop)
    stop_servers
    say "stopped and removed"
    exit 0
    ;;
start) ;;
*) fail "unknown command $cmd" ;;
esac

# A run that was killed before its clean-up leaves its servers behind.
stop_servers

if [ -n "${ARVELIN_SKIP_SERVERS:-}" ] && [ "${ARVELIN_SKIP_SERVERS}" != 0 ]; then
    echo "ARVELIN_SKIP_SERVERS is set: PostgreSQL and MariaDB were not started" > "$state/skipped.txt"
    say "skipped on request (ARVELIN_SKIP_SERVERS)"
    exit 0
fi

[ -x "$PG_BIN/initdb" ] || fail "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): run scripts/install-deps.sh --tests"
[ -x "$MARIADBD" ] || fail "MariaDB is not installed (no mariadbd): run scripts/install-deps.sh --tests"
if [ "$(id -u)" -eq 0 ]; then
    for u in "$PG_USER" "$MARIADB_USER"; do
        id -u "$u" >/dev/null 2>&1 || fail "the service user $u is missing: reinstall its server package"
    done
fi

folder=$(mktemp -d "${TMPDIR:-/tmp}/arvelin-db-servers.XXXXXX" 2>&1) ||
    fail "cannot make a temporary folder for the servers: $folder"
echo "$folder" > "$folder_file"
chmod 755 "$folder"   # the service users reach their folders inside it
trap 'status=$?; if [ $status -ne 0 ]; then stop_servers; fi' EXIT

password=$(tr -dc 'A-Za-z0-9' < /dev/urandom | head -c 24 || true)
[ ${#password} -eq 24 ] || fail "cannot make a password from /dev/urandom"

# --- PostgreSQL -------------------------------------------------------------
init_postgresql() {
    mkdir -m 700 "$folder/pg-setup" "$folder/pg"
    printf '%s\n' "$password" > "$folder/pg-setup/pw"
    owner_of "$PG_USER" "$folder/pg-setup" "$folder/pg"
    as_user "$PG_USER" "$PG_BIN/initdb" -D "$folder/pg" --username=arvelin --pwfile="$folder/pg-setup/pw" \
        --auth=scram-sha-256 --encoding=UTF8 --locale=C --no-sync --no-instructions
    rm -rf "$folder/pg-setup"
}

start_postgresql() {
    local port
    for _ in 1 2 3 4 5; do
        port=$(free_port)
        if as_user "$PG_USER" "$PG_BIN/pg_ctl" -D "$folder/pg" -l "$folder/pg/server.log" -w -t 30 \
                -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories='' -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
                start >/dev/null 2>&1; then
            echo "postgresql 127.0.0.1 $port arvelin $password" >> "$info.part"
            say "PostgreSQL $("$PG_BIN/postgres" --version | awk '{print $3}') on 127.0.0.1:$port, ready after $(elapsed)"
            return 0
        fi
        grep -q "could not bind\|Address already in use" "$folder/pg/server.log" 2>/dev/null || break
    done
    fail "PostgreSQL did not start; its log ($folder/pg/server.log):
$(tail -n 20 "$folder/pg/server.log" 2>/dev/null)"
}

# --- MariaDB ----------------------------------------------------------------
# The system tables alone: the help tables and the sys schema that the full
# installer adds take most of its time, and no test needs them.
init_mariadb() {
    local share=/usr/share/mysql
    [ -f "$share/mysql_system_tables.sql" ] || share=/usr/share/mariadb
    mkdir -m 700 "$folder/mariadb"
    owner_of "$MARIADB_USER" "$folder/mariadb"
    { echo "CREATE DATABASE IF NOT EXISTS mysql;"
      echo "USE mysql;"
      echo "SET @auth_root_socket=NULL;"
      cat "$share/mysql_system_tables.sql" "$share/mysql_system_tables_data.sql"
    } | as_user "$MARIADB_USER" "$MARIADBD" "${MARIADB_OPTIONS[@]}" --bootstrap --datadir="$folder/mariadb" \
        --log-warnings=0 --enforce-storage-engine="" --max-allowed-packet=8M --net-buffer-length=16K
}

start_mariadb() {
    local data="$folder/mariadb" log="$folder/mariadb.log" init="$folder/mariadb-init.sql" port pid
    # Run at every start: the test user, by password, from 127.0.0.1 only.
    printf "CREATE USER IF NOT EXISTS 'arvelin'@'127.0.0.1' IDENTIFIED BY '%s';\n%s\n" "$password" \
        "GRANT ALL PRIVILEGES ON *.* TO 'arvelin'@'127.0.0.1' WITH GRANT OPTION;" > "$init"
    chmod 600 "$init"
    owner_of "$MARIADB_USER" "$init"
    # Temporary tables go to a folder of this server's own: in the shared
    # /tmp, where other servers and their clean-ups work as well, a large
    # query lost its temporary file ("Error on delete of '/tmp/#sql-...'").
    mkdir -p -m 700 "$folder/mariadb-tmp"
    owner_of "$MARIADB_USER" "$folder/mariadb-tmp"
    for _ in 1 2 3 4 5; do
        port=$(free_port)
        : > "$log"
        owner_of "$MARIADB_USER" "$log"
        as_user "$MARIADB_USER" setsid "$MARIADBD" "${MARIADB_OPTIONS[@]}" --datadir="$data" \
            --bind-address=127.0.0.1 --port="$port" --socket="$data/mariadb.sock" --pid-file="$data/mariadb.pid" \
            --log-error="$log" --skip-name-resolve --init-file="$init" --tmpdir="$folder/mariadb-tmp" \
            --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
            --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 --performance-schema=0 \
            </dev/null >/dev/null 2>&1 &
        pid=$!
        for _ in $(seq 1 300); do
            grep -q "ready for connections" "$log" 2>/dev/null && break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if grep -q "ready for connections" "$log" 2>/dev/null; then
            echo "mariadb 127.0.0.1 $port arvelin $password" >> "$info.part"
            say "MariaDB $("$MARIADBD" --version | awk '{print $3}') on 127.0.0.1:$port, ready after $(elapsed)"
            return 0
        fi
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        grep -q "Address already in use\|Can't start server: Bind" "$log" || break
    done
    fail "MariaDB did not start; its log ($log):
$(tail -n 20 "$log" 2>/dev/null)"
}

# Both data folders are made at the same time; each takes a few seconds.
init_postgresql > "$folder/pg-init.log" 2>&1 &
pg_init=$!
init_mariadb > "$folder/mariadb-init.log" 2>&1 &
mariadb_init=$!
wait "$pg_init" || fail "PostgreSQL: initdb failed:
$(tail -n 20 "$folder/pg-init.log")"
wait "$mariadb_init" || fail "MariaDB: making its system tables failed:
$(tail -n 20 "$folder/mariadb-init.log")"
say "data folders made in $folder after $(elapsed)"

start_postgresql
start_mariadb
mv "$info.part" "$info"
chmod 600 "$info"

# Clean-up runs as the fixture's last test. Should the test run be killed
# before it, this watcher stops the servers once the process that started
# this script is gone.
setsid bash -c '
    while kill -0 "$1" 2>/dev/null; do sleep 2; done
    ARVELIN_WATCHDOG_SELF=$$ exec bash "$2" stop "$3"' watchdog "$PPID" "$0" "$state" </dev/null >/dev/null 2>&1 &
echo $! > "$watch_file"
trap - EXIT
