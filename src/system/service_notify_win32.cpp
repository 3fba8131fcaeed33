/*
 * On Windows all three notifications do nothing and return at once.
 */
#include "system/service_notify.h"

namespace pgdynip {

void notifyServiceReady(std::string_view) {}

void notifyServiceStatus(std::string_view) {}

void notifyServiceAlive() {}

}  // namespace pgdynip
