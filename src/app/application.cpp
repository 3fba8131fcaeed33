/*
 * Runs DORUN over and over until terminated_ is set, with the arguments held without their first
 * element. Each exception a run throws sets exit code 1 and is written to the output sink as a
 * where line and a message line, then the loop goes on unless stopOnException is set.
 */
#include "app/application.h"

#include "app/command_line.h"
#include "system/console.h"
#include "common/error.h"

namespace pgdynip {

// The first argument is dropped; an empty list stays empty rather than being cut.
CustomApplication::CustomApplication(std::vector<std::string> arguments, LineSink& output)
    : arguments_(arguments.empty() ? arguments : std::vector<std::string>(arguments.begin() + 1, arguments.end())),
      output_(output) {}

std::string CustomApplication::getOptionValue(char name) const { return optionValue(arguments_, name); }

void CustomApplication::run() {
  do {
    std::string where = "an unknown place";
    std::string message;
    try {
      // continue jumps to the loop test, so a run that returns skips the report and runs again
      // while terminated_ is unset.
      DORUN();
      continue;
    } catch (const Error& e) {
      where = e.where();
      message = e.what();
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      message = "Unknown exception";
    }
    setExitCode(1);
    try {
      showException(where, message);
    } catch (...) {
      // The console itself has failed; there is nowhere left to report to.
    }
    if (stopOnException) terminate();
  } while (!terminated_);
}

void CustomApplication::showException(const std::string& where, const std::string& message) {
  output_.writeLine("exception at " + where + ":");
  // A period is added only when missing: "bad port" gives "bad port.", and an empty message gives
  // ".".
  output_.writeLine(!message.empty() && message.back() == '.' ? message : message + ".");
}

}  // namespace pgdynip
