#include "system/console.h"

namespace pgdynip {

namespace {

class ConsoleSink : public LineSink {
 public:
  void writeLine(std::string_view text) override { pgdynip::writeLine(text); }
};

}  // namespace

LineSink& console() {
  static ConsoleSink sink;
  return sink;
}

}  // namespace pgdynip
