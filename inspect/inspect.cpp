/*
 * Runs one invocation of the tool: the arguments become options, the options pick one mode, and
 * that mode's exit code is returned. Both streams pass through a Recorder on their way out, which
 * keeps the start of what each carried. After the mode ends, RunInspect uses those records to
 * decide whether a failed --json run still needs an error object. A child start skips all of this.
 */
#include "inspect/inspect.h"

#include <algorithm>
#include <optional>
#include <random>
#include <streambuf>

#include "inspect/command_line/command_line.h"
#include "inspect/hardening/hardening.h"
#include "inspect/session/isolation.h"
#include "inspect/output/json_output.h"
#include "inspect/listing/listing_mode.h"
#include "inspect/runs/module_runs.h"
#include "inspect/strings/string_check_printer.h"
#include "inspect/output/text_format.h"
#include "inspect/validation/validate_mode.h"

namespace inspect {

namespace {

// Passes what is written on to another stream buffer, and keeps the start
// of it.
class Recorder : public std::streambuf {
 public:
  explicit Recorder(std::streambuf* to) : to_(to) {}
  const std::string& seen() const { return seen_; }

 protected:
  // No put area is set, so single characters arrive here and blocks in xsputn, and nothing is
  // written without being recorded. An eof argument carries no character and just reports success.
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    Keep(std::string(1, static_cast<char>(c)));
    return to_->sputc(static_cast<char>(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    Keep(std::string(s, static_cast<std::size_t>(n)));
    return to_->sputn(s, n);
  }
  int sync() override { return to_->pubsync(); }

 private:
  void Keep(const std::string& text) {
    // Caps the record at 4096 bytes: with 4090 held, a text of 10 adds its first 6.
    if (seen_.size() < 4096) seen_ += text.substr(0, 4096 - seen_.size());
  }
  std::streambuf* to_;
  std::string seen_;
};

int RunModes(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colour,
             bool progress, int columns) {
  int exitCode = kExitOk;
  std::optional<Options> o = ParseOptions(args, out, err, &exitCode);
  if (!o) return exitCode;
  // Must come before the Painter is built, which takes `colour` by value here.
  if (o->noColour) colour = progress = false;
  o->columns = columns;
  const Painter paint(colour);
  if (o->mode == Mode::CheckStrings) return CheckStrings(*o, args, out, err, paint);
  if (o->mode == Mode::Hardening) return ShowHardening(o->module, o->pdb, o->json, out, err, colour, columns);
  if (o->mode == Mode::ListChecks) return ListChecks(*o, out, paint);
  // The modes that run the module's code; the seed orders the threads' work.
  if (!o->seedGiven) o->seed = std::random_device{}();
  if (o->mode == Mode::Scan) return Scan(*o, out, err, paint);
  if (o->mode == Mode::Validate) return RunValidate(*o, out, err, paint, progress);
  if (o->mode == Mode::Flavor) return RunFlavor(*o, out, err, paint);
  return RunListing(*o, out, err, paint);
}

}  // namespace

int RunInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool colour, bool progress,
               int columns) {
  // Tested before any parsing, and only as the first argument.
  if (!args.empty() && args[0] == kChildOption) return RunChild();
  Recorder outRecorder(out.rdbuf()), errRecorder(err.rdbuf());
  std::ostream recordedOut(&outRecorder), recordedErr(&errRecorder);
  const int code = RunModes(args, recordedOut, recordedErr, colour, progress, columns);
  recordedOut.flush();
  recordedErr.flush();
  // Searched in the raw arguments, because parsing itself may be what failed.
  const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
  // A mode that already wrote to `out` gets no second JSON document after its own.
  if (json && code != kExitOk && outRecorder.seen().empty()) {
    // The first message, without the program's name.
    std::string message = errRecorder.seen().substr(0, errRecorder.seen().find('\n'));
    const std::string prefix = "qca-inspect: ";
    // Matches only at position 0, so the same text later in the message stays.
    if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
    out << Json{{"schema_version", kSchemaVersion}, {"error", {{"exit_code", code}, {"message", message}}}}.dump(2)
        << '\n';
  }
  return code;
}

}  // namespace inspect
