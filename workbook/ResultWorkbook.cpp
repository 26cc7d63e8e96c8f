// The results workbook. Until the spreadsheet layer exists, no workbook is made.
#include "app/BidSystem.h"

void TBidSystem::WriteResultWorkbook(const std::string& groupTablePath, const std::string& templatePath) {}
