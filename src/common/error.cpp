/*
 * Records the raising call's place as "file:line", for example "x.cpp:42", beside the message.
 */
#include "common/error.h"

namespace pgdynip {

Error::Error(const std::string& message, std::source_location location)
    : std::runtime_error(message), where_(std::string(location.file_name()) + ":" + std::to_string(location.line())) {}

}  // namespace pgdynip
