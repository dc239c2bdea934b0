// qca-inspect's exit codes, which every mode answers with.
#pragma once

namespace inspect {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;      // a validation or lookup found nothing or failed, or a string file has findings
inline constexpr int kExitUsage = 2;       // bad usage
inline constexpr int kExitUnreadable = 3;  // the module cannot be read or loaded

}  // namespace inspect
