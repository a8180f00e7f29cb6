#!/usr/bin/env bash
# Two zanbo-server processes on one PostgreSQL database (a private cluster started here): reports
# sent to both at once add up exactly, and survive SIGTERM; a commit whose answer is lost counts once; a
# locked table stops neither the answers nor a timely SIGTERM; two processes rolling old rows up at
# once lose and double nothing; a server started before its database counts everything meanwhile.
set -euo pipefail
BINARY=${1:?usage: test_postgres.sh path/to/zanbo-server}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/pgcluster.sh"
tmp=$(mktemp -d /tmp/zanbo-pg-test.XXXXXX)
chmod 755 "$tmp"  # the cluster may run as another user
trap 'pg_stop; rm -rf "$tmp"' EXIT
status=0
pg_start "$tmp/pg" || status=$?
[ $status -eq 0 ] || exit $status
python3 "$here/pg_two_servers.py" "$BINARY" "$PG_CONNINFO"
python3 "$here/pg_lost_commit.py" "$BINARY" "$PG_DIR/.s.PGSQL.$PG_PORT" "$(sed -n 's/.* user=\([^ ]*\).*/\1/p' <<<"$PG_CONNINFO")"
python3 "$here/pg_locked_store.py" "$BINARY" "$PG_CONNINFO"
python3 "$here/pg_retention.py" "$BINARY" "$PG_CONNINFO"
# The server started before its database: a database of its own, the cluster stopped; the test
# starts it again 20 s after the server.
"${PG_AS[@]}" "$PG_BINDIR/psql" -q -h "$PG_DIR" -p "$PG_PORT" -d postgres -c 'CREATE DATABASE zanbo_late'
pg_stop
python3 "$here/pg_late_start.py" "$BINARY" "${PG_CONNINFO/dbname=postgres/dbname=zanbo_late}" "$PG_DIR/start.sh"
