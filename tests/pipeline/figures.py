#!/usr/bin/python3
"""Prints "rows vol revenue" for each file named: a raw export (.csv, columns volumes and
net_rev) or a result table (.dbf, fields vol and revenue), read by csv and dbfread."""
import csv
import sys

from dbfread import DBF


def figures(path):
    if path.lower().endswith(".csv"):
        with open(path, newline="", encoding="cp1252") as f:
            rows = list(csv.DictReader(f))
        return len(rows), sum(float(r["volumes"]) for r in rows), sum(float(r["net_rev"]) for r in rows)
    rows = list(DBF(path, encoding="cp1252", ignore_missing_memofile=True))
    return len(rows), sum(float(r["VOL"] or 0) for r in rows), sum(float(r["REVENUE"] or 0) for r in rows)


for p in sys.argv[1:]:
    n, vol, revenue = figures(p)
    print(f"{n} {vol:.0f} {revenue:.2f}")
