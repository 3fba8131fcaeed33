// Test helpers for what a routine reports: the lines it hands to its sink, and
// whatever reaches the process's standard error meanwhile.
#pragma once

#include <stdio.h>

#include <string>
#include <string_view>

#include <unistd.h>

#include <vector>

#include "system/console.h"

namespace pgdynip {

/// A sink that keeps every line, in order.
class LineCollector : public LineSink {
 public:
  void writeLine(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

/// Sends file descriptor 2 to a temporary file from construction until text().
class StandardErrorCapture {
 public:
  StandardErrorCapture() : file_(tmpfile()) {
    fflush(stderr);
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~StandardErrorCapture() {
    restore();
    fclose(file_);
  }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  /// Puts standard error back and returns every byte written to it meanwhile.
  std::string text() {
    restore();
    std::string out;
    rewind(file_);
    for (int c; (c = fgetc(file_)) != EOF;) out += static_cast<char>(c);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }

  FILE* file_;
  int saved_ = -1;
};

}  // namespace pgdynip
