#pragma once
// Runs a table call so that no exception leaves it: a failure is reported and the call
// returns its failure value.
#include <exception>
#include <string>

#include "tables/Handles.h"

namespace tables {

template <typename F, typename R>
R guarded(R failure, F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        reportError(std::string("ERROR! Table layer: ") + e.what());
    } catch (...) {
        reportError("ERROR! Table layer: unknown failure");
    }
    return failure;
}

}  // namespace tables
