"""Databases as earlier releases of smdr-host left them, for the tests of
the upgrade: the tables each schema version had (PRAGMA user_version 0 is
the first release's unnumbered file), with a few rows in every table that
holds calls, rejected lines or imports. Python 3 standard library only."""

import sqlite3

from host_test_case import SCHEMA_VERSION

# What each version added to the one before, as that release wrote it.
STEPS = {
    0: """
CREATE TABLE calls (id INTEGER PRIMARY KEY, call_date TEXT NOT NULL, call_start TEXT NOT NULL,
  duration_s INTEGER NOT NULL, extension TEXT NOT NULL, pulses INTEGER NOT NULL, dialed_number TEXT NOT NULL,
  call_kind INTEGER NOT NULL, reserved1 INTEGER NOT NULL, reserved2 INTEGER NOT NULL, source TEXT NOT NULL,
  received_at TEXT NOT NULL);
CREATE INDEX calls_by_date ON calls(call_date);
""",
    1: "",
    2: """
ALTER TABLE calls ADD COLUMN site TEXT NOT NULL DEFAULT '';
ALTER TABLE calls ADD COLUMN import_id INTEGER;
CREATE TABLE imports (id INTEGER PRIMARY KEY, site TEXT NOT NULL, source TEXT NOT NULL, file_size INTEGER,
  file_sha256 TEXT, file_identity TEXT, end_offset INTEGER, layout TEXT, started_at TEXT NOT NULL,
  finished_at TEXT, lines_read INTEGER NOT NULL DEFAULT 0, calls_stored INTEGER NOT NULL DEFAULT 0,
  duplicates_skipped INTEGER NOT NULL DEFAULT 0, calls_rejected INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL, error TEXT);
CREATE INDEX imports_by_file ON imports(file_sha256);
CREATE TABLE rejected (id INTEGER PRIMARY KEY, site TEXT NOT NULL, source TEXT NOT NULL,
  received_at TEXT NOT NULL, reason TEXT NOT NULL, log_text TEXT NOT NULL, line BLOB NOT NULL,
  import_id INTEGER);
CREATE INDEX rejected_by_time ON rejected(received_at);
CREATE INDEX rejected_identity ON rejected(site, line);
CREATE INDEX calls_identity ON calls(site, call_start, extension, dialed_number, duration_s, pulses, call_kind);
""",
    3: """
ALTER TABLE calls ADD COLUMN destination TEXT;
ALTER TABLE calls ADD COLUMN class TEXT;
ALTER TABLE calls ADD COLUMN cost_cents INTEGER;
ALTER TABLE calls ADD COLUMN tariff_id INTEGER;
CREATE TABLE tariffs (id INTEGER PRIMARY KEY, file_name TEXT NOT NULL, sha256 TEXT NOT NULL,
  loaded_at TEXT NOT NULL, currency TEXT NOT NULL);
CREATE TABLE tariff_rows (tariff_id INTEGER NOT NULL, line INTEGER NOT NULL, prefix TEXT NOT NULL,
  destination TEXT NOT NULL, class TEXT NOT NULL, connect_fee INTEGER NOT NULL, per_minute INTEGER NOT NULL,
  first_s INTEGER NOT NULL, next_s INTEGER NOT NULL, minimum INTEGER NOT NULL, valid_from TEXT,
  PRIMARY KEY (tariff_id, line));
CREATE TABLE extensions (extension TEXT PRIMARY KEY, name TEXT NOT NULL, department TEXT NOT NULL);
CREATE INDEX calls_by_start ON calls(call_start);
CREATE INDEX calls_by_extension ON calls(extension, call_start);
""",
    4: """
ALTER TABLE calls ADD COLUMN forwarded INTEGER NOT NULL DEFAULT 0;
ALTER TABLE rejected ADD COLUMN forwarded INTEGER NOT NULL DEFAULT 0;
ALTER TABLE imports ADD COLUMN forwarded INTEGER NOT NULL DEFAULT 0;
CREATE INDEX calls_unforwarded ON calls(id) WHERE forwarded = 0;
CREATE TABLE forward_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);
""",
    5: """
CREATE TABLE store_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO store_meta (key, value) VALUES ('store_id', '0f8d5c1e-6a3b-4c2d-9e7f-123456789abc');
INSERT INTO store_meta (key, value) SELECT 'site_keyed_calls_to', coalesce(max(id), 0) FROM calls;
INSERT INTO store_meta (key, value) SELECT 'site_keyed_rejected_to', coalesce(max(id), 0) FROM rejected;
INSERT INTO store_meta (key, value) SELECT 'site_keyed_imports_to', coalesce(max(id), 0) FROM imports;
""",
    6: """
CREATE TABLE alerts (id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, site TEXT NOT NULL, rule TEXT NOT NULL,
  kind TEXT NOT NULL, call_id INTEGER, raised_at TEXT NOT NULL, event_time TEXT NOT NULL,
  subject TEXT NOT NULL, body TEXT NOT NULL, json TEXT NOT NULL);
CREATE INDEX alerts_by_rule ON alerts(site, rule, kind, event_time);
CREATE INDEX alerts_by_time ON alerts(event_time);
CREATE TABLE alert_deliveries (alert INTEGER NOT NULL REFERENCES alerts(id), channel TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending', attempts INTEGER NOT NULL DEFAULT 0, created_ms INTEGER NOT NULL,
  next_attempt_ms INTEGER NOT NULL, last_error TEXT, sent_at TEXT, PRIMARY KEY (alert, channel));
CREATE INDEX alert_deliveries_due ON alert_deliveries(next_attempt_ms) WHERE state = 'pending';
""",
    7: """
DROP INDEX calls_by_date;
DROP INDEX calls_identity;
""",
    8: """
ALTER TABLE alerts ADD COLUMN attachment_name TEXT;
ALTER TABLE alerts ADD COLUMN attachment TEXT;
ALTER TABLE alert_deliveries ADD COLUMN expires_ms INTEGER NOT NULL DEFAULT 0;
UPDATE alert_deliveries SET expires_ms = created_ms + 86400000;
""",
    9: """
ALTER TABLE imports ADD COLUMN unread_identity TEXT;
ALTER TABLE imports ADD COLUMN unread_from INTEGER;
""",
    10: """
ALTER TABLE calls ADD COLUMN direction TEXT NOT NULL DEFAULT 'outgoing';
ALTER TABLE calls ADD COLUMN trunk TEXT;
ALTER TABLE calls ADD COLUMN caller_number TEXT;
ALTER TABLE calls ADD COLUMN account_code TEXT;
ALTER TABLE calls ADD COLUMN pbx_cost_cents INTEGER;
""",
    11: """
CREATE TABLE central_keys (call_id INTEGER PRIMARY KEY REFERENCES calls(id), store_id TEXT NOT NULL,
  local_id INTEGER NOT NULL);
CREATE UNIQUE INDEX central_keys_by_key ON central_keys(store_id, local_id);
CREATE TABLE forward_digests (tbl TEXT NOT NULL, store_id TEXT NOT NULL, bucket INTEGER NOT NULL,
  rows INTEGER NOT NULL, digest INTEGER NOT NULL, PRIMARY KEY (tbl, bucket, store_id)) WITHOUT ROWID;
""",
    12: """
CREATE TABLE users ( id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, role TEXT NOT NULL CHECK (role IN ('admin', 'manager', 'viewer')), mail TEXT NOT NULL DEFAULT '', password_hash TEXT NOT NULL, created_s INTEGER NOT NULL);
CREATE TABLE user_scopes ( user_id INTEGER NOT NULL, kind TEXT NOT NULL CHECK (kind IN ('department', 'site')), value TEXT NOT NULL, PRIMARY KEY (user_id, kind, value));
CREATE TABLE sessions ( token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL, created_s INTEGER NOT NULL, seen_s INTEGER NOT NULL, address TEXT NOT NULL);
CREATE TABLE login_failures ( kind TEXT NOT NULL, key TEXT NOT NULL, failures INTEGER NOT NULL, last_ms INTEGER NOT NULL, PRIMARY KEY (kind, key));
CREATE TABLE access_log ( id INTEGER PRIMARY KEY, at_s INTEGER NOT NULL, user_name TEXT NOT NULL, address TEXT NOT NULL, action TEXT NOT NULL, what TEXT NOT NULL, rows INTEGER);
CREATE INDEX access_log_by_time ON access_log(at_s);
CREATE TRIGGER access_log_append_only BEFORE UPDATE ON access_log BEGIN SELECT RAISE(ABORT, 'the access log is append-only');
 END;
""",
    13: """
CREATE TABLE pruned_ranges ( store_id TEXT NOT NULL, kind TEXT NOT NULL CHECK (kind IN ('calls', 'rejected')), first_id INTEGER NOT NULL, last_id INTEGER NOT NULL, how TEXT NOT NULL CHECK (how IN ('deleted', 'anonymised')), before TEXT NOT NULL, pruned_at TEXT NOT NULL, PRIMARY KEY (store_id, kind, how, first_id));
CREATE INDEX pruned_ranges_by_id ON pruned_ranges(kind, how, first_id);
""",
    14: """
ALTER TABLE alert_deliveries ADD COLUMN recipient TEXT;
""",
}

# The versions a test can make: every one before the current.
VERSIONS = list(range(SCHEMA_VERSION))
assert all(version in STEPS for version in VERSIONS), "a schema step of this smdr-host is missing here"

# Three calls of extension 201 and 202 (start, extension, number, duration),
# as every version stores them; version 2 on gives them the site "old-site".
CALLS = [
    ("2008-01-02 08:02:00", "201", "0992052994", 160),
    ("2008-01-02 08:15:00", "202", "0915551234", 682),
    ("2008-01-03 17:40:00", "201", "0035314567", 41),
]
SITE = "old-site"


def make(path, version):
    """A database at `path` as schema version `version` left it, with CALLS
    in it, and from version 2 on an import and a rejected line."""
    conn = sqlite3.connect(path)
    try:
        for step in range(version + 1):
            conn.executescript(STEPS[step])
            if step == 0:
                for start, extension, number, duration in CALLS:
                    conn.execute("INSERT INTO calls (call_date, call_start, duration_s, extension, pulses,"
                                 " dialed_number, call_kind, reserved1, reserved2, source, received_at)"
                                 " VALUES (?, ?, ?, ?, 0, ?, 105, 0, 0, 'file:old.smdr', '2008-01-04 09:00:00')",
                                 (start[:10], start, duration, extension, number))
            if step == 2:
                conn.execute("UPDATE calls SET site = ?, import_id = 1,"
                             " received_at = '2008-01-04T08:00:00Z'", (SITE,))
                conn.execute("INSERT INTO imports (site, source, started_at, finished_at, lines_read, calls_stored,"
                             " status) VALUES (?, 'file:old.smdr', '2008-01-04T08:00:00Z', '2008-01-04T08:00:01Z',"
                             " 4, 3, 'complete')", (SITE,))
                conn.execute("INSERT INTO rejected (site, source, received_at, reason, log_text, line, import_id)"
                             " VALUES (?, 'file:old.smdr', '2008-01-04T08:00:00Z', 'time', 'wrong time',"
                             " X'30322F30312F3038203235', 1)", (SITE,))
        conn.execute("PRAGMA user_version = %d" % version)
        conn.commit()
    finally:
        conn.close()


def version_of(path):
    conn = sqlite3.connect(path)
    try:
        return conn.execute("PRAGMA user_version").fetchone()[0]
    finally:
        conn.close()


def stored_calls(path):
    """CALLS as the database holds them now."""
    conn = sqlite3.connect(path)
    try:
        return conn.execute("SELECT call_start, extension, dialed_number, duration_s FROM calls ORDER BY id").fetchall()
    finally:
        conn.close()
