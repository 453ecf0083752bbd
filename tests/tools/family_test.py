#!/usr/bin/python3
"""Tables of the whole dBase family against two independent readers.

Every table python3-dbf writes as dBase III (db3), FoxPro (fp), Visual FoxPro (vfp) and
Clipper (clp), with every field type it supports and awkward values (nulls, empty memos,
memos over several blocks, currency, date-times at the edges of a day, negative numbers,
accented text in cp1252 and cp850), must read through dbftool csv exactly as python3-dbfread
and python3-dbf read it. Then the other way: tables dbftool creates at levels 3, fox and vfp
from the same values must read back identically in both.

Values are compared in one canonical form: numbers by their decimal value, dates and
date-times as ISO text, memo bytes as bytes, None and blanks as the empty text.

    family_test.py DBFTOOL WORK
"""
import csv
import datetime
import decimal
import io
import os
import shutil
import sqlite3
import subprocess
import sys
import warnings

warnings.simplefilter("ignore")
import dbf  # noqa: E402  python3-dbf
import dbfread  # noqa: E402  python3-dbfread

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import toolkit  # noqa: E402
from toolkit import DBFTOOL, ENV, WORK, check, failures  # noqa: E402


def dbftool(*args):
    return toolkit.dbftool(*args).stdout


# --- the cases: (dbf_type, code page, fields, rows) ---

LONG = "Une note qui dépasse un bloc : " + "abcdefghij" * 130  # over a 512-byte block
ACCENTS = "Noël été"  # in both cp1252 and cp850, ten characters at most
DAY = datetime.date
TIME = datetime.datetime


def dbase_rows(with_float):
    rows = [
        ["Alpha", 12.5, 1234567, DAY(2024, 2, 29), True, "court"],
        [ACCENTS, -3.25, -42, DAY(1900, 1, 1), False, LONG],
        ["", 0, 0, None, True, ""],
        ["x" * 10, -999.99, 99999999999, DAY(9999, 12, 31), False, "ligne\r\ndeux"],
    ]
    if with_float:
        for row, f in zip(rows, [1.5, -0.001, 0, 123456.789]):
            row.append(f)
    return rows


def cases():
    out = []
    for code_page in ("cp1252", "cp850"):
        for kind in ("db3", "clp"):
            spec = "NAME C(10); QTY N(8,2); BIG N(12,0); DAY D; OK L; NOTE M; RATE F(12,3)"
            out.append((kind, code_page, spec, dbase_rows(True)))
        out.append(("clp", code_page, "LONG C(300); N N(5,0)", [["a" * 299 + "z", 5], [ACCENTS * 20, -7]]))
        out.append(("fp", code_page, "NAME C(10); QTY N(8,2); BIG N(12,0); DAY D; OK L; NOTE M; RATE F(12,3)",
                    dbase_rows(True) + [["Inconnu", None, None, None, None, None, None]]))
        out.append(("fp", code_page, "NAME C(10); PIC G; PHOTO P",
                    [["bin", b"\x00\x01\xff binaire", b"\x89PNG"], ["vide", None, None]]))
        out.append(("vfp", code_page,
                    "NAME C(10) NULL; QTY N(8,2); PRICE Y; WHEN T; DAY D; OK L; NOTE M NULL; CNT I; DBL B; PIC G",
                    [
                        ["Alpha", 12.5, decimal.Decimal("1234.5678"), TIME(2024, 1, 5, 0, 0, 0), DAY(2024, 1, 5), True,
                         "memo", 42, 3.25, b"\x00\x01bin"],
                        [None, -3, decimal.Decimal("-0.0001"), TIME(2024, 2, 29, 23, 59, 59), None, None, None,
                         -2147483647, -1.5, None],
                        [ACCENTS, 0, decimal.Decimal("0"), None, DAY(1900, 1, 1), False, LONG, 2147483646, 1e300, None],
                        ["", None, decimal.Decimal("922337203.0001"), TIME(1900, 1, 1, 12, 0, 0), None, True, "", 0,
                         0.1, b""],
                    ]))
    return out


# --- canonical values ---

NUMERIC = set("NFBYI")
UNREAD = object()  # a value a reader could not read


def canon(value, kind):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "T" if value else "F"
    if isinstance(value, bytes):
        return value
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, (int, float, decimal.Decimal)):
        return decimal.Decimal(repr(value) if isinstance(value, float) else str(value)).normalize()
    text = str(value)
    return text.rstrip(" ") if kind == "C" else text


def ours(path, kinds, binary):
    raw = dbftool("csv", path).decode("latin-1")  # every byte kept; text columns decoded below
    rows = list(csv.reader(io.StringIO(raw, newline="")))
    header, rows = rows[0], rows[1:]
    out = []
    for row in rows:
        values = {}
        for name, cell in zip(header, row):
            if name in binary:
                values[name] = cell.encode("latin-1") if cell else ""
                continue
            text = cell.encode("latin-1").decode("utf-8")
            numeric = kinds[name] in NUMERIC and text != ""
            values[name] = decimal.Decimal(text).normalize() if numeric else canon(text, kinds[name])
        out.append(values)
    return header, out


def dbfread_rows(path, code_page, names, kinds):
    table = dbfread.DBF(path, encoding=code_page, char_decode_errors="strict")
    return [{n: canon(r[n], kinds[n]) for n in names} for r in table]


def python_dbf_rows(path, kind, code_page, names, kinds):
    table = dbf.Table(path, codepage=code_page, dbf_type=kind)
    table.open(dbf.READ_ONLY)
    try:
        rows = []
        for r in table:
            values = {}
            for n in names:
                try:
                    v = r[n.lower()]
                except TypeError:
                    # python3-dbf cannot decode the binary memos of FoxPro 2 tables (its own
                    # too): nothing to compare for this reader.
                    values[n] = UNREAD
                    continue
                if v is dbf.Null or (hasattr(dbf, "NullType") and isinstance(v, dbf.NullType)):
                    v = None
                values[n] = canon(v, kinds[n])
            rows.append(values)
        return rows
    finally:
        table.close()


def field_kinds(path):
    table = dbfread.DBF(path, load=False)
    return {f.name: f.type for f in table.fields if f.name != "_NullFlags" and not f.name.upper().startswith("_NULL")}


def compare(label, path, kind, code_page):
    kinds = field_kinds(path)
    binary = {n for n, k in kinds.items() if k in "GP"}
    header, mine = ours(path, kinds, binary)
    check(header == list(kinds), "%s: columns %s, the readers %s" % (label, header, list(kinds)))
    for reader, theirs in (("dbfread", dbfread_rows(path, code_page, list(kinds), kinds)),
                           ("python3-dbf", python_dbf_rows(path, kind, code_page, list(kinds), kinds))):
        check(len(mine) == len(theirs), "%s: %d rows, %s reads %d" % (label, len(mine), reader, len(theirs)))
        for i, (a, b) in enumerate(zip(mine, theirs)):
            for n in kinds:
                # python3-dbf reads an empty binary memo as b"": no value either way.
                bv = "" if b[n] == b"" else b[n]
                if bv is UNREAD:
                    continue
                check(a[n] == bv, "%s row %d field %s: dbftool %r, %s %r" % (label, i + 1, n, a[n], reader, bv))


# --- python3-dbf writes, we read ---

def their_tables():
    made = []
    for n, (kind, code_page, spec, rows) in enumerate(cases()):
        name = "their_%s_%s_%d" % (kind, code_page, n)
        path = os.path.join(WORK, name + ".dbf")
        table = dbf.Table(path, spec, dbf_type=kind, codepage=code_page)
        table.open(dbf.READ_WRITE)
        for row in rows:
            table.append(tuple(row))
        table.close()
        made.append((name, path, kind, code_page))
    return made


# --- we write, they read ---

TOOL_SPECS = {
    "3": ["NAME:C:10", "QTY:N:8:2", "BIG:N:12", "DAY:D", "OK:L", "NOTE:M", "RATE:F:12:3"],
    "fox": ["NAME:C:10", "QTY:N:8:2", "BIG:N:12", "DAY:D", "OK:L", "NOTE:M", "RATE:F:12:3", "PIC:G"],
    "vfp": ["NAME:C:10:null", "QTY:N:8:2", "PRICE:Y", "WHEN:T", "DAY:D", "OK:L", "NOTE:M:null", "CNT:I", "DBL:B",
            "PIC:G"],
}
TOOL_ROWS = {
    "3": [["Alpha", "12.5", "1234567", "2024-02-29", "T", "court", "1.5"],
          [ACCENTS, "-3.25", "-42", "1900-01-01", "F", LONG, "-0.001"],
          ["", "", "", "", "T", "", ""]],
    "fox": [["Alpha", "12.5", "1234567", "2024-02-29", "T", "court", "1.5", "bin"],
            [ACCENTS, "-3.25", "-42", "1900-01-01", "F", LONG, "-0.001", ""]],
    "vfp": [["Alpha", "12.5", "1234.5678", "2024-01-05 00:00:00", "2024-01-05", "T", "memo", "42", "3.25", "bin"],
            ["", "-3", "-0.0001", "2024-02-29 23:59:59", "", "F", "", "-2147483648", "-1.5", ""],
            [ACCENTS, "0", "0", "", "1900-01-01", "T", LONG, "2147483647", "1e300", ""]],
}


def our_tables():
    made = []
    for level, specs in TOOL_SPECS.items():
        for code_page in ("1252", "850"):
            name = "ours_%s_%s" % (level, code_page)
            rows_path = os.path.join(WORK, name + ".csv")
            with open(rows_path, "w", encoding="utf-8", newline="") as f:
                w = csv.writer(f, lineterminator="\r\n")
                w.writerow([s.split(":")[0] for s in specs])
                w.writerows(TOOL_ROWS[level])
            dbftool("create", name + ".dbf", "--level", level, "--codepage", code_page, *specs, "--from", name + ".csv")
            kind = {"3": "db3", "fox": "fp", "vfp": "vfp"}[level]
            made.append((name, os.path.join(WORK, name + ".dbf"), kind, "cp" + code_page))
    return made


def into_sqlite(path, code_page):
    """dbftool sqlite gives FoxPro's numbers as numbers (its B double once went in as bytes),
    its nulls as NULL, and every value as the readers read it."""
    db_path = path[:-4] + ".db"
    toolkit.dbftool("sqlite", path, db_path, "--replace")
    kinds = field_kinds(path)
    table = os.path.basename(path)[:-4].lower()
    con = sqlite3.connect(db_path)
    try:
        got = con.execute("SELECT * FROM \"%s\"" % table).fetchall()
        declared = {r[1].upper(): r[2].lower() for r in con.execute("PRAGMA table_info(\"%s\")" % table)}
    finally:
        con.close()
    for name, kind in kinds.items():
        if kind in "NFBYI":
            check(declared.get(name) not in (None, "blob"), "%s: column %s declared %r" % (path, name, declared.get(name)))
    theirs = dbfread_rows(path, code_page, list(kinds), kinds)
    check(len(got) == len(theirs), "%s: %d rows in SQLite" % (path, len(got)))
    for i, (row, want) in enumerate(zip(got, theirs)):
        for value, name in zip(row, kinds):
            if kinds[name] not in "NFBYI":
                continue
            mine = "" if value is None else decimal.Decimal(repr(value) if isinstance(value, float) else str(value))
            expected = want[name]
            same = mine == expected if mine == "" or expected == "" else abs(float(mine) - float(expected)) <= 1e-9 * max(
                1.0, abs(float(expected)))
            check(same, "%s row %d field %s in SQLite: %r, the readers %r" % (path, i + 1, name, value, expected))


def indexes(path):
    """A FoxPro table takes no .mdx (its byte 28 would then say .cdx), and nothing is left of
    the refusal; an .ndx index orders it."""
    r = subprocess.run([DBFTOOL, "index", path, "QTY", "QTY"], cwd=WORK, env=ENV, capture_output=True)
    check(r.returncode != 0 and b".ndx" in r.stderr, "%s: an .mdx index was not refused: %r" % (path, r.stderr))
    check(not os.path.exists(path[:-4] + ".mdx"), "%s: the refused .mdx was left behind" % path)
    ndx = path[:-4] + "_qty.ndx"
    dbftool("index", path, "QTY", "QTY", "--ndx", ndx)
    rows = list(csv.DictReader(io.StringIO(dbftool("csv", path, "--order", ndx).decode("utf-8"), newline="")))
    values = [decimal.Decimal(r["QTY"]) for r in rows if r["QTY"]]
    check(values == sorted(values), "%s: the .ndx order %s" % (path, values))


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    tables = their_tables() + our_tables()
    for name, path, kind, code_page in tables:
        compare(name, path, kind, code_page)
        if kind in ("fp", "vfp") and "QTY" in field_kinds(path):
            indexes(path)
        if kind == "vfp":
            into_sqlite(path, code_page)
    print("%d tables compared with python3-dbfread and python3-dbf; %d differences" % (len(tables), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
