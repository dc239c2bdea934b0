// Test support: the built module, loaded through the development host as the
// host loads it, and calls through raw virtual-table slots.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devhost/dev_host.h"
#include "devhost/loaded_module.h"
#include "devhost/raw_calls.h"
#include "devhost/strict_windows.h"
#include "interfaces/icodec_iterator.h"

namespace testing_support {

// The module under test, beside the test program, or the file the
// environment's BRISA_TEST_MODULE names in its folder (a build of the module
// at another optimisation level or with another compiler).
std::filesystem::path ModulePath();

using devhost::CallSlot;
using devhost::kSentinel;
using devhost::SentinelPointer;

// A development host and the module loaded fresh for each test; the module is
// unloaded when the test ends, unless the test did so.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Calls the entry point with the host's provider and context.
  brisa::Result MakeIterator(brisa::ICodecIterator** out);
  brisa::ICodecIterator* MakeIterator();  // fails the test when none comes
  void Unload() { module_->Unload(); }
  // Starts again with a new development host and the module loaded afresh,
  // for a test that runs several cases in one body.
  void Restart() {
    TearDown();
    host_.reset();
    host_ = std::make_unique<devhost::DevHost>();
    SetUp();
  }

  std::unique_ptr<devhost::DevHost> host_ = std::make_unique<devhost::DevHost>();
  std::unique_ptr<devhost::LoadedModule> module_;
  devhost::QGetCodecIteratorFunction entry_ = nullptr;
  // Set by the constructor of a fixture that tests exception paths: on
  // Windows the module then runs under the strict test host
  // (devhost/strict_windows.h), whose chain must hold when the test ends.
  bool strictWindows_ = false;
#if defined(_WIN32)
  std::optional<devhost::StrictWindows> strict_;
#endif
};

// Runs `work` on a second thread (one for the program's life, never the
// caller's) and waits for it. When it hangs, as when it waits for a lock
// another thread left held, the program says so and ends with exit code 1
// (tests/support/watchdog.h): the blocked thread would keep it from ending.
// Calls from several threads take turns.
void RunOnAnotherThread(const std::function<void()>& work);

// Whether narrow text is UTF-8: always natively; on Windows under the UTF-8
// ANSI code page (65001), which a program's manifest may ask for.
bool NarrowIsUtf8();

// A path for a file or folder a test writes, in a folder of this process's
// own under the temporary folder (removed when the program ends), so that
// tests running side by side, CTest's jobs or another checkout's, never write
// over each other's files.
std::filesystem::path TempPath(const std::string& name);

// The ANSI code page narrow text is in: GetACP() on Windows, 65001 (UTF-8)
// natively.
std::uint32_t AnsiCodePage();

// How often `call` stands in the host's record.
std::size_t CountCalls(const devhost::DevHost& host, const devhost::HostCall& call);

}  // namespace testing_support
