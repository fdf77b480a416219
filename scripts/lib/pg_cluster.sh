# A throwaway PostgreSQL cluster for the tests and the benchmarks, in a
# folder of its own: run by an unprivileged user (nobody, when we are root),
# on a unix socket in that folder and a loopback port.
#   source scripts/lib/pg_cluster.sh
#   pg_cluster_start DIR [fast]   # fast: no fsync (tests); exports SMDR_TEST_PG_*
#   pg_cluster_stop               # stops it and removes DIR
# Exports:
#   SMDR_TEST_PG_SUPER          conninfo of the superuser, over the socket
#   SMDR_TEST_PG_CONNINFO       conninfo of the role smdr, over 127.0.0.1 (password auth)
#   SMDR_TEST_PG_PASSWORD_FILE  the role's password
#   SMDR_TEST_PG_CTL            DIR/pg_ctl.sh start|stop, as the cluster's owner
#   SMDR_TEST_PG_BIN            the server's programs (psql, pg_ctl)
PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}

pg_cluster_dir=""

pg_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

pg_cluster_start() {
  local dir=$1 mode=${2:-}
  pg_cluster_dir=$dir
  local owner
  owner=$(id -un)
  mkdir -p "$dir"
  local as_owner=()
  if [ "$(id -u)" -eq 0 ]; then
    # The server refuses to run as root.
    owner=nobody
    chown "$owner" "$dir"
    as_owner=(runuser -u "$owner" --)
  fi
  mkdir -p "$dir/socket"
  [ ${#as_owner[@]} -eq 0 ] || chown "$owner" "$dir/socket"
  "${as_owner[@]}" "$PG_BIN/initdb" -D "$dir/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
    --encoding=UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
  local port
  port=$(pg_free_port)
  {
    echo "listen_addresses = '127.0.0.1'"
    echo "port = $port"
    echo "unix_socket_directories = '$dir/socket'"
    echo "max_connections = 100"
    if [ "$mode" = fast ]; then
      echo "fsync = off"
      echo "synchronous_commit = off"
      echo "full_page_writes = off"
    fi
  } | "${as_owner[@]}" tee -a "$dir/data/postgresql.conf" >/dev/null
  cat >"$dir/pg_ctl.sh" <<CTL
#!/usr/bin/env bash
# Starts or stops the throwaway cluster as its owner.
set -euo pipefail
case "\$1" in
  start) ${as_owner[*]} "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null ;;
  stop) ${as_owner[*]} "$PG_BIN/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null ;;
  *) echo "usage: \$0 start|stop" >&2; exit 2 ;;
esac
CTL
  chmod +x "$dir/pg_ctl.sh"
  touch "$dir/server.log"
  chown "$owner" "$dir/server.log"
  "$dir/pg_ctl.sh" start || { cat "$dir/server.log" >&2; return 1; }

  export SMDR_TEST_PG_BIN=$PG_BIN
  export SMDR_TEST_PG_SUPER="host=$dir/socket port=$port user=postgres dbname=smdr_test"
  export SMDR_TEST_PG_CONNINFO="host=127.0.0.1 port=$port user=smdr dbname=smdr_test"
  export SMDR_TEST_PG_PASSWORD_FILE=$dir/smdr.password
  export SMDR_TEST_PG_CTL=$dir/pg_ctl.sh
  # A password for this throwaway cluster only.
  local password
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  (umask 077 && printf '%s\n' "$password" >"$SMDR_TEST_PG_PASSWORD_FILE")
  "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 "host=$dir/socket port=$port user=postgres dbname=postgres" \
    -v password="$password" >/dev/null <<'SQL'
CREATE ROLE smdr LOGIN PASSWORD :'password';
CREATE DATABASE smdr_test OWNER smdr;
SQL
}

pg_cluster_stop() {
  [ -n "$pg_cluster_dir" ] || return 0
  if [ -f "$pg_cluster_dir/data/postmaster.pid" ]; then
    "$pg_cluster_dir/pg_ctl.sh" stop || true
  fi
  rm -rf "$pg_cluster_dir"
  pg_cluster_dir=""
}
