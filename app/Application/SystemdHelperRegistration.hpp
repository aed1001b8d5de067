#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Application/PrivilegedHelperInstaller.hpp"

namespace quorvex {

// The helper daemon's registration as systemd sees its socket unit, read over the system bus.
// The units come with the installation; an administrator enables them once, so registering
// asks nothing of systemd.
class SystemdHelperRegistration : public HelperRegistration {
public:
    int status() override;
    std::optional<std::string> registerDaemon() override { return std::nullopt; }

    // enabled: the unit is loaded, enabled and listening; notFound: no such unit;
    // requiresApproval: anything else (present but not enabled or not started).
    static Status statusOf(std::string_view loadState, std::string_view unitFileState, std::string_view activeState);
};

} // namespace quorvex
