/*
 * Off Windows no word is a service word, and running one answers exit code 1.
 */
#include "app/service.h"

namespace pgdynip {

bool isServiceWord(const std::string&) { return false; }

std::vector<std::string> serviceUsageLines() { return {}; }

int runServiceWord(const std::vector<std::string>&) { return 1; }

}  // namespace pgdynip
