/*
 * Sorts the registry's check rows into units and runs one unit for the caller. Rows without a run
 * function go together into the session unit, which opens a host session; another row is found
 * again by its id and run alone. RunUnit answers with text only when a unit could not be run,
 * since a failed check goes to the reporter.
 */
#include "inspect/checks/conformance.h"

#include "inspect/session/isolation.h"
#include "inspect/output/text_format.h"

namespace inspect {

std::string UnitOf(const CheckRow& row) { return row.run ? row.id : kSessionUnit; }

std::vector<std::string> UnitsUpTo(int level) {
  std::vector<std::string> units;
  for (const CheckRow& c : scenarios::CheckRegistry()) {
    // Only the last unit is compared, so the session's rows must stand together in the registry.
    if (c.level <= level && (units.empty() || units.back() != UnitOf(c))) units.push_back(UnitOf(c));
  }
  return units;
}

std::vector<const CheckRow*> RowsOf(const std::string& unit) {
  std::vector<const CheckRow*> rows;
  for (const CheckRow& c : scenarios::CheckRegistry()) {
    if (UnitOf(c) == unit) rows.push_back(&c);
  }
  return rows;
}

const scenarios::Wording& ValidatorWording() {
  static const scenarios::Wording wording{ResultName, NoteCall};
  return wording;
}

std::string RunUnit(const std::string& unit, const UnitContext& context, CheckReporter& reporter) {
  const ModuleUnderTest& m = context.module;
  if (unit == kSessionUnit) {
    std::string error;
    std::unique_ptr<HostSession> session = HostSession::Open(m.path, m.folder, &error);
    if (!session) return error;
    session->Validate(*context.file, m.language, context.catalogue, reporter);
    reporter.Diagnostics(session->stringFileDiagnostics());
    return "";
  }
  const CheckRow* row = scenarios::FindCheck(unit);
  if (!row || !row->run) return "no check " + unit;
  reporter.Running(row->name);
  reporter.Done(scenarios::Check(*row, row->run(m, ValidatorWording())));
  return "";
}

}  // namespace inspect
