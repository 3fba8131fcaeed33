// The one exception type of the program: a message, and where it was raised.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace pgdynip {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::source_location location = std::source_location::current());

  /// "file:line" of the place that raised it, for the default exception report.
  const std::string& where() const { return where_; }

 private:
  std::string where_;
};

}  // namespace pgdynip
