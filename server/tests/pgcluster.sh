# A private PostgreSQL cluster in a temporary folder, for tests and the benchmark. Source it, then
# `pg_start DIR`; it sets PG_CONNINFO, and DIR/start.sh starts the cluster again after pg_stop. PostgreSQL refuses to run as root, so as root the cluster
# runs as the user "nobody". Returns 77 (skip) when the server binaries are not installed.
pg_bin() {
  local d
  for d in /usr/lib/postgresql/*/bin; do [ -x "$d/initdb" ] && { echo "$d"; return 0; }; done
  return 1
}

pg_start() {
  local dir=$1 bin as=() user
  bin=$(pg_bin) || { echo "SKIP: PostgreSQL server binaries (package postgresql) are not installed" >&2; return 77; }
  mkdir -p "$dir"
  user=$(id -un)
  if [ "$(id -u)" -eq 0 ]; then
    user=nobody
    chown nobody "$dir"
    chmod 755 "$dir"
    as=(runuser -u nobody --)
  fi
  "${as[@]}" "$bin/initdb" -D "$dir/db" -A trust -U "$user" --no-sync -E UTF8 >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; return 1; }
  PG_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  # The start as a script of its own, for a test that starts the cluster again later.
  printf '%q ' "${as[@]}" "$bin/pg_ctl" -D "$dir/db" -l "$dir/pg.log" -w -t 60 \
    -o "-k $dir -p $PG_PORT -h '' -c fsync=off -c max_connections=20" start >"$dir/start.sh"
  bash "$dir/start.sh" >/dev/null || { cat "$dir/pg.log" >&2; return 1; }
  PG_DIR=$dir
  PG_AS=("${as[@]}")
  PG_BINDIR=$bin
  PG_CONNINFO="host=$dir port=$PG_PORT user=$user dbname=postgres"
}

pg_stop() {
  [ -n "${PG_DIR:-}" ] && "${PG_AS[@]}" "$PG_BINDIR/pg_ctl" -D "$PG_DIR/db" -m fast -w stop >/dev/null 2>&1 || true
}
