// What the service manager is told of a run it started: ready once the first
// pass is over, the last pass's status line, and that the run is alive for its
// watchdog. systemd on Linux (its notification datagram, sent only inside a
// unit of Type=notify); nothing on Windows, whose service reports through its
// control.
#pragma once

#include <chrono>
#include <string_view>

namespace pgdynip {

/// The least time between two WATCHDOG=1. A wait of a pass that may last
/// longer waits in slices of at most this long and says it is alive after each.
inline constexpr std::chrono::milliseconds kServiceAlivePeriod{2000};

/// READY=1 with the status line.
void notifyServiceReady(std::string_view status);

/// STATUS= with the line, which systemctl status shows.
void notifyServiceStatus(std::string_view status);

/// WATCHDOG=1, at most once per kServiceAlivePeriod however often it is
/// called, from any thread.
void notifyServiceAlive();

}  // namespace pgdynip
