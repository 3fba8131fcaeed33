#include "hosts/resolver.h"

#include <stdio.h>

#include <cstdint>

#include "common/platform.h"

namespace pgdynip {

std::string GETIPADDRESSASSTRING(const std::string& PHOSTNAME, std::string& WSAERR) {
  const int TEMPADDRESS = GETIPADDRESS(PHOSTNAME, WSAERR);
  return dottedAddress(TEMPADDRESS);
}

std::string resolverName(const std::string& name) {
  // The resolver reads a zero-terminated name: it ends at an embedded zero byte.
  std::string cut = name.substr(0, kResolverNameMax);
  return cut.substr(0, cut.find('\0'));
}

std::string dottedAddress(int address) {
  const uint32_t bits = static_cast<uint32_t>(address);
  char text[16];
  snprintf(text, sizeof(text), "%u.%u.%u.%u", (bits >> 24) & 255u, (bits >> 16) & 255u, (bits >> 8) & 255u,
           bits & 255u);
  return text;
}

std::string osErrorMessage(long code, const std::string& systemText) {
  if (code == 0) return "An operating system call failed.";
  return "System error, (OS Code " + std::to_string(code) + "):" + kLineEnd + systemText;
}

}  // namespace pgdynip
