#include "data/mkdata/BidServices.h"

#include <memory>
#include <stdexcept>

#include "tables/Table.h"
#include "engines/rator/Catalogue.h"

namespace mkdata {

std::vector<ServiceChoice> LoadServiceChoices(const std::string& dataDir) {
    std::unique_ptr<tables::Table> table = tables::Table::open(dataDir + "TSServices");
    if (!table) throw std::runtime_error("cannot open " + dataDir + "TSServices");
    auto field = [&](const char* name) {
        tables::Field* f = table->field(name);
        if (!f) throw std::runtime_error(dataDir + "TSServices has no field " + name);
        return f;
    };
    tables::Field* szone = field("szone");
    tables::Field* ezone = field("ezone");
    tables::Field* abbr = field("svc_abbr");
    tables::Field* code = field("svc_code");
    tables::Field* service = field("service");
    tables::Field* letter = field("letter");
    tables::Field* market = field("market");
    std::vector<ServiceChoice> choices;
    for (int rc = table->top(); rc == 0; rc = table->skip(1)) {
        if (table->deleted()) continue;
        std::string m = market->text();
        ServiceChoice c;
        if (ServiceChoiceOf(static_cast<int>(szone->integer()), static_cast<int>(ezone->integer()),
                            abbr->text().substr(0, 5), static_cast<int>(code->integer()),
                            service->text(), letter->logical(), m.empty() ? '\0' : m[0], c))
            choices.push_back(c);
    }
    return choices;
}

std::vector<ServiceChoice> EngineServiceChoices() {
    std::vector<ServiceChoice> choices;
    for (const qr::ServiceRecord& r : qr::ServiceCatalogue()) {
        ServiceChoice c;
        if (ServiceChoiceOf(r.szone, r.ezone, r.abbr, r.code, r.name, r.letter, r.market, c))
            choices.push_back(c);
    }
    return choices;
}

}  // namespace mkdata
