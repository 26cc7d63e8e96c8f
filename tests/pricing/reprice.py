#!/usr/bin/python3
"""Re-prices a detail table of results on its own: reprice.py TABLE PCT MIN_PER_PIECE.
Prints net revenue, expense and the shipments without a charge, each line "name value"."""
import sys
import dbfread


def cents(v):
    # half away from zero, as the cost model stores its figures
    s = abs(v) * 100
    i = int(s)
    u = i + (1 if s - i >= 0.5 else 0)
    return (-u if v < 0 else u) / 100


table, pct, minimum = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
net = expense = 0.0
unrated = 0
for r in dbfread.DBF(table):
    gross, pieces = r['G_REV'], r['VOL']
    expense += r['EXPENSE']
    if gross == 0:
        unrated += 1
        net += r['REVENUE']
        continue
    price = cents(gross * (1 - pct / 100))
    floor = min(minimum * pieces, gross)
    net += max(price, floor)
print("net %.2f" % net)
print("expense %.2f" % expense)
print("unrated %d" % unrated)
