// One DFT engine with filled tables for a whole test or benchmark program: it is a 2 MB
// object, and its tables are filled once, on first use.
#pragma once

#include "analysis/UnitDFT.h"

#include <memory>

inline TDFT& Engine() {
    static const auto engine = [] {
        auto e = std::make_unique<TDFT>();
        e->FillTables();
        return e;
    }();
    return *engine;
}
