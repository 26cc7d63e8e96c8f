// workbook_tool template PATH: makes the installation's workbook template at PATH (from the
// rating engine's catalogue). workbook_tool write GROUPTABLE TEMPLATE: one results workbook,
// as post-processing makes it (the tests run two of these at once). workbook_tool blank PATH:
// a workbook of one empty sheet "Sheet1" (a template without "Raw Data").
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "data/mkdata/WorkbookTemplate.h"
#include "tables/Util.h"
#include "workbook/ResultWorkbook.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "template" && argc == 3) {
            std::filesystem::create_directories(std::filesystem::absolute(argv[2]).parent_path());
            mkdata::WriteResultTemplate(argv[2], mkdata::TemplateGroups(""));
            return 0;
        }
        if (command == "blank" && argc == 3) {
            mkdata::WriteResultTemplate(argv[2], {}, false);
            return 0;
        }
        if (command == "write" && argc == 4) {
            DataHandle data = OpenData();
            workbook::WriteResultWorkbookFile(data, argv[2], argv[3]);
            CloseData(data);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "workbook_tool: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: workbook_tool template PATH | write GROUPTABLE TEMPLATE\n");
    return 2;
}
