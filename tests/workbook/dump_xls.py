#!/usr/bin/python3
# Prints every cell of an .xls workbook as read by xlrd, one per line:
#   CELL <sheet index> <row from 1> <column from 1> <xlrd type> <value>
# numbers in repr() form, texts as they are (tabs and newlines escaped); and per sheet
#   SHEET <index> <name> <selected> <visible>
import sys
import xlrd

book = xlrd.open_workbook(sys.argv[1], formatting_info=False)
for i in range(book.nsheets):
    s = book.sheet_by_index(i)
    print("SHEET\t%d\t%s\t%d\t%d" % (i, s.name, s.sheet_selected, s.sheet_visible))
    for r in range(s.nrows):
        for c in range(s.ncols):
            cell = s.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY:
                continue
            if cell.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE, xlrd.XL_CELL_BOOLEAN):
                value = repr(float(cell.value))
            elif cell.ctype == xlrd.XL_CELL_ERROR:
                value = xlrd.error_text_from_code.get(cell.value, "?")
            else:
                value = str(cell.value).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            print("CELL\t%d\t%d\t%d\t%d\t%s" % (i, r + 1, c + 1, cell.ctype, value))

# Charts: substreams of the Workbook stream whose BOF record (0x0809) has the chart type 0x0020.
from xlrd import compdoc
with open(sys.argv[1], "rb") as f:
    data = f.read()
cd = compdoc.CompDoc(data, logfile=open("/dev/null", "w"))
stream = cd.get_named_stream("Workbook") or cd.get_named_stream("Book")
charts, pos = 0, 0
while pos + 4 <= len(stream):
    rid = stream[pos] | (stream[pos + 1] << 8)
    size = stream[pos + 2] | (stream[pos + 3] << 8)
    if rid == 0x0809 and size >= 4 and (stream[pos + 6] | (stream[pos + 7] << 8)) == 0x0020:
        charts += 1
    pos += 4 + size
print("CHARTS\t%d" % charts)
