#include "hba/file_replace.h"

namespace pgdynip {

std::string temporaryFileFor(const std::string& path) { return path + ".pgdynip-new"; }

}  // namespace pgdynip
