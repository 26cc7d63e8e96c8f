#!/usr/bin/python3
"""Totals of a delivered job as each of its files gives them, read by dbfread, xlrd and json.

  totals.py OUTPUT_DIR BASE REPORT_JSON

prints one line per model, place and group (or "ALL" for the model):
  MODEL PLACE PRODUCTS ZONE VOLUME REVENUE EXPENSE
where PLACE is
  detail    the detail table BASE + X + "I.dbf": its rows' revenue and expense summed
  summary   the summary table BASE + X + ".dbf": each row's per-piece figures times its vol
  workbook  the workbook BASE + X + "R1.xls", sheet "Summary": the "All" row of the totals
            and the rows of the groups (the "Other groups" row as products "OTHER", zone "-")
  report    `tsbids report --json` of the job (model totals only)
An empty zone is written "-". Figures with six decimals, so the caller compares them."""
import json
import math
import os
import sys
from collections import defaultdict

import xlrd
from dbfread import DBF


def number(v):
    return float(v or 0)


def table_totals(path, per_piece):
    groups = defaultdict(lambda: [0, [], []])
    # The fields as written (raw): only the five read here are converted.
    for r in DBF(path, raw=True, ignore_missing_memofile=True):
        key = (r["PRODUCTS"].decode("cp1252").strip(), r["ZONE"].decode("cp1252").strip() or "-")
        vol = int(number(r["VOL"].strip()))
        scale = vol if per_piece else 1
        g = groups[key]
        g[0] += vol
        g[1].append(number(r["REVENUE"].strip()) * scale)
        g[2].append(number(r["EXPENSE"].strip()) * scale)
    return {k: (v[0], math.fsum(v[1]), math.fsum(v[2])) for k, v in groups.items()}


def workbook_totals(path):
    sheet = xlrd.open_workbook(path).sheet_by_name("Summary")
    text = lambda r, c: str(sheet.cell_value(r, c)).strip() if c < sheet.row_len(r) else ""
    found = {}
    for r in range(sheet.nrows):
        head = text(r, 0)
        if head not in ("Totals", "Group"):
            continue
        columns = {text(r, c): c for c in range(sheet.row_len(r))}
        vol, rev, exp = columns["Volume"], columns["Revenue"], columns["Expense"]
        for row in range(r + 1, sheet.nrows):
            label = text(row, 0)
            if not label or label in ("Totals", "Group"):
                break
            cells = [sheet.cell(row, c) for c in (vol, rev, exp)]
            if any(c.ctype != xlrd.XL_CELL_NUMBER for c in cells):
                continue   # a note
            figures = (int(round(cells[0].value)), cells[1].value, cells[2].value)
            if head == "Totals":
                if label == "All":
                    found[("ALL", "-")] = figures
            elif label == "Other groups":
                found[("OTHER", "-")] = figures
            else:
                found[(text(row, columns["Products"]), text(row, columns["Zone"]) or "-")] = figures
    return found


def main():
    out, base, report = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(report, encoding="utf-8") as f:
        jobs = [j for j in json.load(f) if j["job"] == base]
    reported = {m["model"]: m for j in jobs for m in j["models"]}
    for model in "HMF":
        summary = os.path.join(out, base + model + ".dbf")
        if not os.path.exists(summary):
            continue
        places = {"detail": table_totals(os.path.join(out, base + model + "I.dbf"), False),
                  "summary": table_totals(summary, True)}
        for place, groups in places.items():
            every = [0, [], []]
            for (products, zone), (vol, rev, exp) in sorted(groups.items()):
                print(f"{model} {place} {products} {zone} {vol} {rev:.6f} {exp:.6f}")
                every[0] += vol
                every[1].append(rev)
                every[2].append(exp)
            print(f"{model} {place} ALL - {every[0]} {math.fsum(every[1]):.6f} {math.fsum(every[2]):.6f}")
        workbook = os.path.join(out, base + model + "R1.xls")
        if os.path.exists(workbook):
            for (products, zone), (vol, rev, exp) in sorted(workbook_totals(workbook).items()):
                print(f"{model} workbook {products} {zone} {vol} {rev:.6f} {exp:.6f}")
        m = reported.get(model)
        if m and m.get("readable"):
            print(f"{model} report ALL - {m['volume']} {m['revenue']:.6f} {m['expense']:.6f}")


main()
