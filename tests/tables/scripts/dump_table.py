"""Prints every record of a dBASE table as one line, fields joined by '|', read by an
independent reader: 'dbfread' (python3-dbfread) or 'dbf' (python3-dbf).
Values: text without trailing blanks, numbers with 4 decimals, logicals T/F, dates
YYYYMMDD, missing values <none>."""
import datetime
import sys


def show(v):
    if v is None:
        return "<none>"
    if isinstance(v, bool):
        return "T" if v else "F"
    if isinstance(v, (int, float)) or type(v).__name__ == "Decimal":
        return "%.4f" % float(v)
    if isinstance(v, datetime.date):
        return v.strftime("%Y%m%d")
    if isinstance(v, bytes):
        v = v.decode("cp1252")
    return str(v).rstrip().replace("\r", "\\r").replace("\n", "\\n")


def main():
    reader, path = sys.argv[1], sys.argv[2]
    out = []
    if reader == "dbfread":
        import dbfread
        table = dbfread.DBF(path, encoding="cp1252", char_decode_errors="strict")
        for rec in table:
            out.append("|".join(show(rec[name]) for name in table.field_names))
    else:
        import dbf
        table = dbf.Table(path, codepage="cp1252")
        table.open(dbf.READ_ONLY)
        for rec in table:
            out.append("|".join(show(rec[name]) for name in table.field_names))
        table.close()
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("cp1252"))


main()
