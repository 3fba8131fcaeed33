#include "hba/file_replace.h"

#include <cstdio>

namespace pgdynip {

std::string temporaryFileFor(const std::string& path) { return path + ".pgdynip-new"; }

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) std::remove(path_.c_str());
}

}  // namespace pgdynip
