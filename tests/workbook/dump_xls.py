#!/usr/bin/python3
# Prints every cell of an .xls workbook as read by xlrd, one per line:
#   CELL <sheet index> <row from 1> <column from 1> <xlrd type> <value>
# numbers in repr() form, texts as they are (tabs and newlines escaped); and per sheet
#   SHEET <index> <name> <selected> <visible>
# and what a reader sees of the layout:
#   FORMAT <sheet> <row> <column> <number format>   (of every cell that holds something)
#   WIDTH <sheet> <column> <width in characters of the digit 0>   (columns 1 to 60)
#   HIDDEN <sheet> <row>
#   NAME <sheet> <built-in name> <reference>   (Print_Area, Print_Titles, _FilterDatabase)
#   SETUP <sheet> <pages across> <pages down> <portrait> <fit to pages>
#   CHARTTEXT <sheet> <text>, CHARTTYPE <sheet> bar|line, CHARTVISIBLEONLY <sheet> 0|1
import sys
import xlrd

book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
for i in range(book.nsheets):
    s = book.sheet_by_index(i)
    print("SHEET\t%d\t%s\t%d\t%d" % (i, s.name, s.sheet_selected, s.sheet_visible))
    for c in range(60):
        info = s.colinfo_map.get(c)
        width = info.width if info else (s.defcolwidth * 256 if s.defcolwidth is not None else s.standardwidth or 2340)
        print("WIDTH\t%d\t%d\t%.2f" % (i, c + 1, width / 256.0))
    for r, info in sorted(s.rowinfo_map.items()):
        if info.hidden:
            print("HIDDEN\t%d\t%d" % (i, r + 1))
    for r in range(s.nrows):
        for c in range(s.ncols):
            cell = s.cell(r, c)
            if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                continue
            code = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
            print("FORMAT\t%d\t%d\t%d\t%s" % (i, r + 1, c + 1, code.replace("[$-409]", "").replace("\\", "")))
            if cell.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE, xlrd.XL_CELL_BOOLEAN):
                value = repr(float(cell.value))
            elif cell.ctype == xlrd.XL_CELL_ERROR:
                value = xlrd.error_text_from_code.get(cell.value, "?")
            else:
                value = str(cell.value).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            print("CELL\t%d\t%d\t%d\t%d\t%s" % (i, r + 1, c + 1, cell.ctype, value))

for n in book.name_obj_list:
    if n.builtin and n.result is not None:
        print("NAME\t%d\t%s\t%s" % (n.scope, n.name, n.result.text))

# Charts: substreams of the Workbook stream whose BOF record (0x0809) has the chart type 0x0020.
from xlrd import compdoc
with open(sys.argv[1], "rb") as f:
    data = f.read()
cd = compdoc.CompDoc(data, logfile=open("/dev/null", "w"))
stream = cd.get_named_stream("Workbook") or cd.get_named_stream("Book")
charts, pos, sheet, depth, fit = 0, 0, -1, 0, 0
while pos + 4 <= len(stream):
    rid = stream[pos] | (stream[pos + 1] << 8)
    size = stream[pos + 2] | (stream[pos + 3] << 8)
    body = stream[pos + 4:pos + 4 + size]
    u16 = lambda at: body[at] | (body[at + 1] << 8)
    if rid == 0x0809 and size >= 4:
        depth += 1
        kind = u16(2)
        if kind == 0x0010:
            sheet += 1
        elif kind == 0x0020:
            charts += 1
    elif rid == 0x000A:
        depth -= 1
    elif depth == 1 and sheet >= 0 and rid == 0x0081:                   # WSBOOL: fit to pages
        fit = (u16(0) >> 8) & 1
    elif depth == 1 and sheet >= 0 and rid == 0x00A1 and size >= 12:   # SETUP of a worksheet
        print("SETUP\t%d\t%d\t%d\t%d\t%d" % (sheet, u16(6), u16(8), (u16(10) >> 1) & 1, fit))
    elif depth == 2 and rid == 0x100D and size >= 4:                    # SERIESTEXT
        n, high = body[2], body[3]
        text = body[4:4 + 2 * n].decode("utf-16-le") if high else body[4:4 + n].decode("latin-1")
        print("CHARTTEXT\t%d\t%s" % (sheet, text))
    elif depth == 2 and rid in (0x1017, 0x1018):                        # BAR, LINE
        print("CHARTTYPE\t%d\t%s" % (sheet, "bar" if rid == 0x1017 else "line"))
    elif depth == 2 and rid == 0x1044:                                  # SHTPROPS
        print("CHARTVISIBLEONLY\t%d\t%d" % (sheet, (u16(0) >> 1) & 1))
    pos += 4 + size
print("CHARTS\t%d" % charts)
