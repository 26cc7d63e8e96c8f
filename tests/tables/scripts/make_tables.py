"""Writes tables with python3-dbf (an independent writer) for the layer to read:
  make_tables.py FOLDER   ->  FOLDER/fox.dbf (+ .fpt), FOLDER/db3.dbf (+ .dbt)"""
import sys

import dbf

folder = sys.argv[1]
rows = [
    ("ACME", 12.5, True, dbf.Date(2020, 1, 2), "memo one", 7),
    ("NORTHWIND", -3.25, False, None, "", -12),
    ("", 0, None, dbf.Date(1999, 12, 31), "second\r\nline", 0),
]
for kind, name in (("fp", "fox"), ("db3", "db3")):
    fields = "name C(10); amount N(10,2); flag L; born D; note M; count N(5,0)"
    t = dbf.Table(folder + "/" + name, fields, dbf_type=kind, codepage="cp1252")
    t.open(dbf.READ_WRITE)
    for r in rows:
        t.append(r)
    t.close()

# Visual FoxPro: binary integer, double, currency, date-time and 4-byte memo block numbers.
import datetime
import decimal

t = dbf.Table(folder + "/vfp", "name C(10); num I; dbl B; cur Y; stamp T; note M; amt N(8,2)",
              dbf_type="vfp", codepage="cp1252")
t.open(dbf.READ_WRITE)
t.append(("ACME", -42, 2.5, decimal.Decimal("12.3456"), datetime.datetime(2012, 3, 4, 5, 6, 7), "vfp memo", 1.25))
t.append(("", 0, 0, 0, None, "", None))
t.close()
