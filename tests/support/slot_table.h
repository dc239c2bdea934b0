// Test support: a table of slot cases (scenarios/slot_cases.h) run under
// GoogleTest, the cases only the tests run too.
#pragma once

#include <functional>

#include "scenarios/slot_cases.h"

namespace testing_support {

// What a test checks around one case: called before the case, it answers
// what to check after it (or nothing).
using AroundCase = std::function<std::function<void()>(const scenarios::SlotCase&)>;

// Runs every case of `table` in order against `object`, each under a trace
// naming its slot and call: each must run and find no problem, and so must
// the table's final check.
void ExpectSlotTable(const scenarios::SlotTable& table, const void* object, const scenarios::ResultNamer& name,
                     const AroundCase& around = nullptr);

}  // namespace testing_support
