// Running the module's code in a child process of the tool, so that a module
// that crashes, aborts or hangs costs one check and not the whole report.
//
// The tool starts its own executable again with kChildOption and writes the
// request to the child's stdin as "key=value" lines. The child answers on
// its stdout with lines "@qca-<kind> <text>" (other lines, a module's own
// output, are ignored): "running NAME" as a check starts, "result JSON" as
// it ends, "call TEXT" as the tool calls into the module (a step), "crash
// TEXT" from the child's crash reporter as it dies. A test
// program that runs the tool in-process passes kChildOption on to
// RunInspect in its own main().
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace inspect {

inline constexpr char kChildOption[] = "--qca-child";

using ChildRequest = std::map<std::string, std::string>;

// --- In the child ----------------------------------------------------------

// Reads the request from stdin.
ChildRequest ReadChildRequest();

// From here on a crash, an abort or (on Windows) an exception in `module`'s
// code writes one "crash" line naming the cause, where it happened
// (module+offset) and the call noted last, and ends the process without a
// debugger or an error box.
void InstallCrashReporter(const std::filesystem::path& module);

// The module call running now ("GetCodecInfo(3)"), for the crash line.
// Once SendCallsToParent() was called, each is also a "call" line to the
// parent: a step of the check, which starts its time limit again and says
// where a child that hangs is.
void NoteCall(const std::string& call);
void SendCallsToParent();

// Writes one protocol line and flushes it.
void SendToParent(const std::string& kind, const std::string& text);

// --- In the parent ---------------------------------------------------------

struct ChildEnd {
  bool timedOut = false;  // ended by us after `timeoutSeconds` without a line
  std::string death;      // why it died ("the module crashed: SIGSEGV ..."), "" when it exited with 0
  std::string started;    // why no child could be started, "" when one was
};

// Runs `request` in a child of this program; every protocol line goes to
// `line` as it comes. The time limit (0 for none) starts again with every
// line, so it holds for each step of a check (a module loaded afresh, a call
// noted), not for the child's whole run: a machine under load slows every
// step alike and fails none of them.
ChildEnd RunInChild(const ChildRequest& request, int timeoutSeconds,
                    const std::function<void(const std::string& kind, const std::string& text)>& line);

}  // namespace inspect
