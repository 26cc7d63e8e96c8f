#!/usr/bin/python3
"""Reads an installation's Data folder with dbfread, an independent dBASE reader, and checks
fields, code page and a few known records. Usage: check_install.py DATA_DIR"""
import os
import subprocess
import sys

from dbfread import DBF

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


def table(data, name):
    return DBF(os.path.join(data, name + ".dbf"), lowernames=True, char_decode_errors="strict")


def index_dump(*args):
    """Lines printed by index_dump (libdbd-xbase-perl), an independent reader of .cdx files."""
    out = subprocess.run(["index_dump", "--type=char"] + list(args), capture_output=True, text=True,
                         encoding="cp1252")
    return out.stdout.splitlines()


def check_tag(data, table, tag, field, key, rows):
    """The table's .cdx holds exactly the tag, and its key leads to the record holding it."""
    cdx = os.path.join(data, table + ".cdx")
    check(index_dump(cdx) == [tag.upper()], "%s tags %s" % (table, index_dump(cdx)))
    keys = {}
    for line in index_dump(cdx, tag.upper()):
        k, _, recno = line.rpartition(" ")
        keys[k] = int(recno)
    check(len(keys) == len(rows), "%s tag %s has %d keys for %d records" % (table, tag, len(keys), len(rows)))
    check(key in keys, "%s tag %s lacks %s" % (table, tag, key))
    if key in keys:
        check(keys[key] - 1 < len(rows) and rows[keys[key] - 1][field] == key,
              "%s key %s points to record %d" % (table, key, keys[key]))


def main():
    data = sys.argv[1]

    postal = table(data, "Postal")
    check(postal.encoding == "cp1252", "Postal encoding %s" % postal.encoding)
    check([f.name for f in postal.fields][:3] == ["postal", "slic", "town"], "Postal fields %s" % postal.field_names)
    rows = {r["postal"]: r for r in postal}
    check("K1A***" in rows and rows["K1A***"]["slic"] == "30110", "K1A*** record")
    check("K1A0B1" in rows and rows["K1A0B1"]["slic"] == "30110", "full code K1A0B1")
    check(rows.get("G3E***", {}).get("town") == "SAINT-\u00c9MILE", "accented town %r" % rows.get("G3E***"))
    check(all(len(r["slic"]) == 5 and r["slic"].isdigit() for r in rows.values()), "five-digit slics")
    lost = [r["town"] for r in rows.values() if "?" in r["town"]]
    check(not lost, "towns with lost letters: %s" % lost[:5])
    check(rows.get("H3E***", {}).get("town") == "L'\u00ceLE-DES-SOEURS", "H3E*** %r" % rows.get("H3E***"))

    check_tag(data, "Postal", "postal", "postal", "K1A***", list(postal))

    uszip = table(data, "Uszip")
    check([f.name for f in uszip.fields][:3] == ["zip_code", "city_name", "state"], "Uszip fields %s" % uszip.field_names)
    zips = {r["zip_code"]: r for r in uszip}
    check(zips.get("90210", {}).get("city_name") == "BEVERLY HILLS", "zip 90210 %r" % zips.get("90210"))
    check(zips.get("90210", {}).get("state") == "CA", "state of 90210")

    uspostal = table(data, "USpostal")
    check([f.name for f in uspostal.fields][:3] == ["postal", "center", "rrdd"], "USpostal fields %s" % uspostal.field_names)
    centres = {r["postal"]: r for r in uspostal}
    check(centres.get("90210", {}).get("center") == "80610", "centre of 90210 %r" % centres.get("90210"))
    check(all(len(r["rrdd"]) == 2 and r["rrdd"].isdigit() for r in centres.values()), "two-digit rrdd")
    check(len(centres) == len(zips), "USpostal and Uszip hold the same zips")

    check_tag(data, "Uszip", "zip_code", "zip_code", "90210", list(uszip))
    check_tag(data, "USpostal", "ZIP", "postal", "90210", list(uspostal))

    country = table(data, "Country")
    names = {r["code"]: r["name"] for r in country}
    check(names.get("CA") == "Canada" and names.get("US") == "United States", "CA/US names")
    check(names.get("RE") == "R\u00e9union", "R\u00e9union %r" % names.get("RE"))
    check_tag(data, "Country", "code", "code", "CA", list(country))

    for name in ("TSsResults", "TSsResults1", "TSResults"):
        t = table(data, name)
        types = {f.name: (f.type, f.length) for f in t.fields}
        check(types.get("products") == ("C", 6), "%s products %r" % (name, types.get("products")))
        check(types.get("zone") == ("C", 3), "%s zone %r" % (name, types.get("zone")))
        check(len(list(t)) == 0, "%s is empty" % name)
    group = [f.name for f in table(data, "TSsResults1").fields]
    check(group[3:5] == ["products", "zone"], "group products and zone at D and E: %s" % group[:6])

    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
