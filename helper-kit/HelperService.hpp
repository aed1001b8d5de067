#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quorvex {

// The names by which the helper daemon is registered and reached, shared by the application and
// the daemon. Nothing else about the daemon is known to the application.
namespace HelperService {

inline constexpr std::string_view machServiceName = "io.dellivark.Quorvex.daemon";
inline constexpr std::string_view launchdPlistName = "io.dellivark.Quorvex.daemon.plist";
inline constexpr std::string_view version = "2.0";

// The only folders in which the command-line tool's link may be made, in order of preference.
inline constexpr std::array<std::string_view, 3> permittedDestinationDirectories = {
    "/usr/local/bin", "/opt/homebrew/bin", "/usr/local/sbin"};

// systemd starts the daemon when the application connects to this socket.
inline constexpr std::string_view socketPath = "/run/quorvex/daemon.sock";
inline constexpr std::string_view socketUnitName = "io.dellivark.Quorvex.daemon.socket";
inline constexpr std::string_view serviceUnitName = "io.dellivark.Quorvex.daemon.service";

} // namespace HelperService
} // namespace quorvex
