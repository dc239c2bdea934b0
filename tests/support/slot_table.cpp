/*
 * Runs a table of scenario cases as GoogleTest checks: one SlotRun takes them in order, a failed
 * case does not stop the later ones, and the table's optional final check comes last.
 */
#include "tests/support/slot_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testing_support {

void ExpectSlotTable(const scenarios::SlotTable& table, const void* object, const scenarios::ResultNamer& name,
                     const AroundCase& around) {
  scenarios::SlotRun run(object, name);
  for (const scenarios::SlotCase& c : table.cases) {
    SCOPED_TRACE(std::to_string(c.slot) + " " + c.call);
    // Must be called before the case runs, so that it can record the state its returned check
    // compares.
    const std::function<void()> after = around ? around(c) : nullptr;
    std::vector<std::string> problems;
    EXPECT_TRUE(run.Run(c, problems));
    EXPECT_EQ(problems, std::vector<std::string>{});
    if (after) after();
  }
  std::vector<std::string> problems;
  if (table.finally) table.finally(problems);
  EXPECT_EQ(problems, std::vector<std::string>{});
}

}  // namespace testing_support
