#!/usr/bin/env python3
"""dbftool sql and dbftool sqlite against the real databases.

Starts a PostgreSQL server of its own (initdb into a scratch folder, as the postgres user when
run as root, on a Unix socket in that folder; stopped at the end whatever happens), loads the
script of each table with psql -v ON_ERROR_STOP=1, and compares every value, NULL and index with
what dbftool csv reads of the table; the SQLite database dbftool writes is read back with
Python's sqlite3 module and compared the same way. Tables of levels III, IV and 7, every field
type, memos of both forms, deleted records, blank values, awkward text, and 47 tags.

    sql_test.py DBFTOOL WORK
"""
import csv
import decimal
import glob
import io
import os
import pwd
import shutil
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from toolkit import WORK, check, dbftool, failures  # noqa: E402


def write(name, text):
    with open(os.path.join(WORK, name), "w", encoding="utf-8", newline="") as f:
        f.write(text)


# --- the tables ---

AWKWARD = ['it\'s "quoted"', "a\ttab", "two\nlines", "back\\slash", "accents éàçù", "", "comma, here"]


def make_tables():
    rows = ["NAME,QTY,BIG,SMALL,RATE,DAY,OK,NOTE"]
    for i in range(40):
        name = AWKWARD[i % len(AWKWARD)][:10] if i % 5 else "n%03d" % i
        qty = "" if i % 7 == 3 else "%d.%02d" % (i * 3 - 40, i % 100)
        big = "" if i % 9 == 4 else str(i * 123456789)
        small = str(i % 100)
        rate = "" if i % 6 == 5 else "%.3f" % (i / 7)
        day = "" if i % 8 == 6 else "20%02d-%02d-%02d" % (i % 30, i % 12 + 1, i % 28 + 1)
        ok = ["T", "F", "", ""][i % 4]  # the fourth gets "?" below
        note = "" if i % 4 == 2 else AWKWARD[i % len(AWKWARD)] + " memo %d" % i
        rows.append(",".join('"%s"' % v.replace('"', '""') for v in [name, qty, big, small, rate, day, ok, note]))
    write("rows4.csv", "\r\n".join(rows) + "\r\n")
    dbftool("create", "t4.dbf", "NAME:C:10", "QTY:N:8:2", "BIG:N:12", "SMALL:N:3", "RATE:F:10:3", "DAY:D",
            "OK:L", "NOTE:M", "--from", "rows4.csv")
    # "?", the logical that is not known: in the record itself, as other programs write it.
    with open(os.path.join(WORK, "t4.dbf"), "r+b") as f:
        head = f.read(12)
        header, size = int.from_bytes(head[8:10], "little"), int.from_bytes(head[10:12], "little")
        for i in range(3, 40, 4):
            f.seek(header + i * size + 1 + 10 + 8 + 12 + 3 + 10 + 8)
            f.write(b"?")
    dbftool("delete", "t4.dbf", "--where", "SMALL = 7 .OR. SMALL = 21")
    for tag, expression, options in [("BYNAME", "UPPER(NAME)", []), ("BYQTY", "QTY", ["--descending"]),
                                     ("NAMEDAY", "NAME+DTOS(DAY)", []), ("BYSTR", "STR(QTY,10,2)", []),
                                     ("SHORT", "SUBSTR(LOWER(NAME),2,3)", [])]:
        dbftool("index", "t4.dbf", tag, expression, *options)
    dbftool("index", "t4.dbf", "NAMES", "NAME", "--ndx", "t4names.ndx")
    # A Japanese table with a lead byte that ends the text: no character.
    write("rowsj.csv", "NAME\r\nabc\r\nxyz\r\n")
    dbftool("create", "tj.dbf", "--codepage", "932", "NAME:C:10", "--from", "rowsj.csv")
    with open(os.path.join(WORK, "tj.dbf"), "r+b") as f:
        head = f.read(12)
        f.seek(int.from_bytes(head[8:10], "little") + 1 + 2)
        f.write(b"\x81")
    # dBase III with its terminated memos.
    rows = ["NAME,N,DAY,MEMO"] + ['"%s",%d,2001-02-%02d,"%s"' % ("m%d" % i, i, i % 28 + 1, ("long " * (i * 40))[:3000])
                                  for i in range(12)]
    write("rows3.csv", "\r\n".join(rows) + "\r\n")
    dbftool("create", "t3.dbf", "--level", "3", "NAME:C:20", "N:N:5", "DAY:D", "MEMO:M", "--from", "rows3.csv")
    # Level 7: binary integers, autoincrement, doubles, timestamps.
    rows = ["NAME,I,D,TS"] + ['"r%d",%d,%s,%s' % (i, i * 1000 - 5000, "" if i == 3 else repr(i / 3),
                                                   "" if i == 4 else "2020-01-%02d 10:%02d:%02d" % (i + 1, i, i * 2))
                              for i in range(10)]
    write("rows7.csv", "\r\n".join(rows) + "\r\n")
    dbftool("create", "t7.dbf", "--level", "7", "NAME:C:10", "I:I", "AUTO:+", "D:O", "TS:@", "--from", "rows7.csv")
    # 47 tags.
    rows = ["CODE,NAME,DAY"] + ['"c%03d","%s",2010-%02d-%02d' % (i, "Name %d" % (i * 7 % 23), i % 12 + 1, i % 28 + 1)
                                for i in range(60)]
    write("rows47.csv", "\r\n".join(rows) + "\r\n")
    dbftool("create", "t47.dbf", "CODE:C:6", "NAME:C:20", "DAY:D", "--from", "rows47.csv")
    expressions = ["CODE", "NAME", "UPPER(NAME)", "LOWER(NAME)", "NAME+CODE", "DTOS(DAY)", "CODE+DTOS(DAY)",
                   "SUBSTR(NAME,1,4)", "SUBSTR(NAME,3,5)+CODE", "DTOS(DAY)+NAME"]
    for i in range(47):
        options = ["--descending"] if i % 3 == 1 else []
        if i in (5, 16, 38):  # keys that are all different
            options.append("--distinct")
        dbftool("index", "t47.dbf", "T%02d" % i, expressions[i % len(expressions)], *options)


# --- reading back ---

def field_types(table):
    out = dbftool("info", table).stdout.decode()
    types, in_fields = [], False
    for line in out.splitlines():
        if line.startswith("Fields:"):
            in_fields = True
            continue
        if in_fields and line.startswith("  "):
            parts = line.split()
            types.append((parts[0].lower(), parts[1]))
        elif in_fields:
            in_fields = False
    return types


def csv_rows(table, deleted):
    args = ["csv", table] + (["--deleted"] if deleted else [])
    text = dbftool(*args).stdout.decode("utf-8")
    reader = csv.reader(io.StringIO(text, newline=""))
    header = next(reader)
    return header, list(reader)


def same(kind, from_csv, value, where):
    """A value as dbftool csv wrote it against the database's."""
    if kind in "NFI+OY":
        if from_csv == "":
            check(value is None, "%s: a blank number is %r, not NULL" % (where, value))
        else:
            check(value is not None and decimal.Decimal(str(value)) == decimal.Decimal(from_csv),
                  "%s: %r against %r" % (where, value, from_csv))
    elif kind in "D@T":
        check((value is None and from_csv == "") or str(value) == from_csv, "%s: %r against %r" % (where, value, from_csv))
    elif kind == "L":
        want = {"T": True, "F": False, "": None}[from_csv]
        got = None if value is None else value in (True, 1, "t")
        check(got == want, "%s: %r against %r" % (where, value, from_csv))
    elif kind == "M":
        check((value is None and from_csv == "") or value == from_csv, "%s: %r against %r" % (where, value, from_csv))
    else:
        check(value == from_csv, "%s: %r against %r" % (where, value, from_csv))


def compare(table, deleted, db_rows, db_columns):
    types = field_types(table)
    header, rows = csv_rows(table, deleted)
    names = [n for n, _ in types] + (["_deleted"] if deleted else [])
    check(db_columns == names, "%s: columns %r against %r" % (table, db_columns, names))
    check(len(db_rows) == len(rows), "%s: %d rows against %d" % (table, len(db_rows), len(rows)))
    for r, (got, want) in enumerate(zip(db_rows, rows)):
        flags = want[0] if deleted else None
        values = want[1:] if deleted else want
        for (name, kind), v, w in zip(types, got, values):
            same(kind, w, v, "%s row %d %s" % (table, r + 1, name))
        if deleted:
            check(got[-1] in (True, 1, "t") if flags == "*" else got[-1] in (False, 0, "f"),
                  "%s row %d: _deleted %r against %r" % (table, r + 1, got[-1], flags))


# --- PostgreSQL ---

class Postgres:
    def __init__(self, folder):
        self.folder = folder
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin"))
        if not bins:
            raise RuntimeError("PostgreSQL is not installed (scripts/deps.sh test installs it)")
        self.bin = bins[-1]
        self.root = os.geteuid() == 0
        os.makedirs(folder, exist_ok=True)
        if self.root:
            user = pwd.getpwnam("postgres")
            os.chown(folder, user.pw_uid, user.pw_gid)
            for parent in [WORK]:
                os.chmod(parent, 0o755)
        self.port = "54329"

    def run(self, *args, **kw):
        command = list(args)
        if self.root:
            command = ["runuser", "-u", "postgres", "--"] + command
        return subprocess.run(command, capture_output=True, **kw)

    def start(self):
        data = os.path.join(self.folder, "data")
        r = self.run(os.path.join(self.bin, "initdb"), "-D", data, "-A", "trust", "-U", "postgres", "-E", "UTF8",
                     "--locale=C")
        if r.returncode:
            raise RuntimeError("initdb: " + r.stderr.decode())
        r = self.run(os.path.join(self.bin, "pg_ctl"), "-D", data, "-w", "-l", os.path.join(self.folder, "log"),
                     "-o", "-k %s -c listen_addresses='' -p %s" % (self.folder, self.port), "start")
        if r.returncode:
            raise RuntimeError("pg_ctl start: " + r.stderr.decode() + r.stdout.decode())

    def stop(self):
        self.run(os.path.join(self.bin, "pg_ctl"), "-D", os.path.join(self.folder, "data"), "-m", "immediate", "stop")

    def psql(self, *args, stdin=None):
        return subprocess.run(["psql", "-X", "-q", "-h", self.folder, "-p", self.port, "-U", "postgres", "-d",
                               "postgres", "-v", "ON_ERROR_STOP=1", *args], input=stdin, capture_output=True)

    def rows(self, table):
        r = self.psql("-c", "COPY (SELECT * FROM %s) TO STDOUT" % table)
        if r.returncode:
            raise RuntimeError(r.stderr.decode())
        columns = self.psql("-At", "-c", "SELECT column_name FROM information_schema.columns WHERE table_name = '%s' "
                                         "ORDER BY ordinal_position" % table).stdout.decode().split()
        out = []
        for line in r.stdout.decode("utf-8").split("\n")[:-1]:
            values = []
            for field in line.split("\t"):
                if field == "\\N":
                    values.append(None)
                    continue
                text, i = "", 0
                while i < len(field):
                    if field[i] == "\\":
                        text += {"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}.get(field[i + 1], field[i + 1])
                        i += 2
                    else:
                        text += field[i]
                        i += 1
                values.append(text)
            out.append(values)
        return columns, out


def test_postgres():
    pg = Postgres(os.path.join(WORK, "pg"))
    pg.start()
    try:
        for table, deleted in [("t4", True), ("t3", False), ("t7", False), ("t47", False)]:
            extra = (["--deleted"] if deleted else []) + (["--ndx", "t4names.ndx"] if table == "t4" else [])
            script = dbftool("sql", table + ".dbf", *extra)
            r = pg.psql(stdin=script.stdout)
            check(r.returncode == 0, "psql %s: %s" % (table, r.stderr.decode()))
            if r.returncode:
                continue
            columns, rows = pg.rows(table)
            compare(table + ".dbf", deleted, rows, columns)
            indexes = pg.psql("-At", "-c", "SELECT indexdef FROM pg_indexes WHERE tablename = '%s'" % table)
            made = indexes.stdout.decode().strip().splitlines()
            report = script.stderr.decode()
            expected = {"t4": 6, "t3": 0, "t7": 0, "t47": 47}[table]
            check(len(made) == expected, "%s: %d indexes, not %d:\n%s" % (table, len(made), expected, report))
            if table == "t4":
                plan = pg.psql("-At", "-c", "SET enable_seqscan = off; EXPLAIN SELECT * FROM t4 WHERE upper(name) = 'N005'")
                check("t4_byname" in plan.stdout.decode(), "t4: the plan uses no index:\n" + plan.stdout.decode())
                check(any("DESC" in d for d in made), "t4: no descending index: %r" % made)
            if table == "t47":
                check("no UNIQUE constraint" in report, "t47: distinct tags are said to be no constraint")
        # Bytes without a character: named on standard error, U+FFFD in the database.
        script = dbftool("sql", "tj.dbf")
        check(b"record 1, field NAME" in script.stderr, "tj: the unconverted value is not reported: %r" % script.stderr)
        r = pg.psql(stdin=script.stdout)
        check(r.returncode == 0, "psql tj: " + r.stderr.decode())
        _, rows = pg.rows("tj")
        check(rows == [["ab\ufffd"], ["xyz"]], "tj: %r" % rows)
    finally:
        pg.stop()


def test_sqlite():
    path = os.path.join(WORK, "out.db")
    if os.path.exists(path):
        os.remove(path)
    for table, deleted in [("t4", True), ("t3", False), ("t7", False), ("t47", False)]:
        dbftool("sqlite", table + ".dbf", "out.db", *(["--deleted"] if deleted else []))
        db = sqlite3.connect(path)
        cursor = db.execute("SELECT * FROM %s ORDER BY rowid" % table)
        columns = [d[0] for d in cursor.description]
        compare(table + ".dbf", deleted, cursor.fetchall(), columns)
        count = db.execute("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = ?", (table,)).fetchone()[0]
        expected = {"t4": 5, "t3": 0, "t7": 0, "t47": 47}[table]
        check(count == expected, "sqlite %s: %d indexes, not %d" % (table, count, expected))
        if table == "t4":
            plan = " ".join(str(r) for r in db.execute("EXPLAIN QUERY PLAN SELECT * FROM t4 WHERE upper(name) = 'N005'"))
            check("t4_byname" in plan, "sqlite t4: the plan uses no index: " + plan)
        db.close()
    again = dbftool("sqlite", "t4.dbf", "out.db", ok=False)
    check(again.returncode == 1 and b"--replace" in again.stderr, "an existing table is replaced without --replace")
    check(dbftool("sqlite", "t4.dbf", "out.db", "--replace", ok=False).returncode == 0, "--replace does not replace")


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    make_tables()
    test_sqlite()
    test_postgres()
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        sys.exit(1)
    print("sql and sqlite: every value, NULL and index as dbftool csv reads them")


main()
