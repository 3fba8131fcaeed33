// A small application base: the run loop, the terminate and stop-on-exception
// flags, the argument count, the option reader and the default exception report.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "system/console.h"

namespace pgdynip {

class CustomApplication {
 public:
  /// `arguments` holds the program first, then its arguments. Every line the
  /// application reports goes to `output`, which must outlive it.
  explicit CustomApplication(std::vector<std::string> arguments, LineSink& output = console());
  virtual ~CustomApplication() = default;
  CustomApplication(const CustomApplication&) = delete;
  CustomApplication& operator=(const CustomApplication&) = delete;

  /// Calls DORUN until the terminate flag is set. An exception that escapes DORUN
  /// is reported (showException) and, with stopOnException, ends the loop.
  void run();

  void terminate() { terminated_ = true; }
  bool terminated() const { return terminated_; }

  /// The number of arguments after the program.
  int paramCount() const { return static_cast<int>(arguments_.size()); }
  /// The arguments after the program.
  const std::vector<std::string>& arguments() const { return arguments_; }
  /// The option reader (see optionValue).
  std::string getOptionValue(char name) const;

  /// 0 unless the run ended on a failure.
  int exitCode() const { return exitCode_; }
  void setExitCode(int code) { exitCode_ = code; }

  bool stopOnException = false;

 protected:
  virtual void DORUN() = 0;
  LineSink& output() { return output_; }
  /// The default report: "exception at WHERE:", then the message with a full stop.
  virtual void showException(const std::string& where, const std::string& message);

 private:
  std::vector<std::string> arguments_;
  LineSink& output_;
  bool terminated_ = false;
  int exitCode_ = 0;
};

}  // namespace pgdynip
