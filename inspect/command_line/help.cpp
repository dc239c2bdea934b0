/*
 * Lays out the --help text by overriding parts of CLI11's formatter. UseHelpFormatter hands an app
 * a HelpFormatter holding its usage lines and examples, and CLI11 calls the overrides when help is
 * asked for and joins what they return. OptionNames stands apart and only reads the names an app
 * has registered.
 */
#include "inspect/command_line/help.h"

#include <CLI/CLI.hpp>

#include <memory>

#include "inspect/output/words.h"

namespace inspect {

namespace {

constexpr std::size_t kWidth = 80;
constexpr std::size_t kOptionColumn = 26;  // where an option's description starts

class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter(std::vector<std::string> usage, std::vector<HelpExample> examples)
      : usage_(std::move(usage)), examples_(std::move(examples)) {
    column_width(kOptionColumn);
  }

  std::string make_description(const CLI::App* app) const override {
    std::string text = Wrapped(app->get_description(), kWidth) + "\n\nExamples:\n";
    for (const HelpExample& e : examples_) {
      text += "  " + e.command + "\n      " + Wrapped(e.what, kWidth, 6) + '\n';
    }
    return text + '\n';
  }

  // Both parameters go unused, as the lines came with the constructor. The seven spaces are as
  // wide as "Usage: ", so later lines stand under the first.
  std::string make_usage(const CLI::App*, std::string) const override {
    std::string text;
    for (const std::string& line : usage_) text += (text.empty() ? "Usage: " : "       ") + line + '\n';
    return text;
  }

  // The metavariable alone: what "Needs" and "Excludes" would say, the
  // descriptions say in words.
  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_type_size() == 0 || opt->get_type_name().empty()) return "";
    return " " + opt->get_type_name();
  }

  std::string make_option(const CLI::Option* opt, bool positional) const override {
    std::string left = "  " + make_option_name(opt, positional) + make_option_opts(opt);
    const std::string description = make_option_desc(opt);
    if (description.empty()) return left + '\n';
    // A left part of 24 characters still gets two spaces before column 26; one of 25 would get a
    // single space, so its description starts on the next line.
    if (left.size() + 1 >= kOptionColumn) {
      left += '\n';
      left += std::string(kOptionColumn, ' ');
    } else {
      left += std::string(kOptionColumn - left.size(), ' ');
    }
    std::string wrapped = Wrapped(description, kWidth - kOptionColumn);
    // The text is wrapped to 54 columns, then each later line is pushed under the first; the step
    // skips the newline and the 26 spaces just inserted.
    for (std::size_t at = 0; (at = wrapped.find('\n', at)) != std::string::npos; at += kOptionColumn + 1) {
      wrapped.insert(at + 1, kOptionColumn, ' ');
    }
    return left + wrapped + '\n';
  }

  std::string make_footer(const CLI::App* app) const override {
    return app->get_footer().empty() ? "" : Wrapped(app->get_footer(), kWidth) + '\n';
  }

 private:
  std::vector<std::string> usage_;
  std::vector<HelpExample> examples_;
};

}  // namespace

void UseHelpFormatter(CLI::App& app, std::vector<std::string> usage, std::vector<HelpExample> examples) {
  app.formatter(std::make_shared<HelpFormatter>(std::move(usage), std::move(examples)));
}

std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* opt : app.get_options()) {
    // CLI11 keeps names without their dashes, so they are put back here.
    for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
    for (const std::string& n : opt->get_snames()) names.push_back("-" + n);
  }
  return names;
}

}  // namespace inspect
