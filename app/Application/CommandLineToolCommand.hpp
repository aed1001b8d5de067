#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Application/CommandLineToolInstaller.hpp"

namespace quorvex {

// An alert the Install Command Line Tool command shows, decided without any window.
struct CommandLineToolAlert {
    enum class Style { informational, warning };
    Style style = Style::informational;
    std::string title;
    std::string text;
    std::vector<std::string> buttons = {"OK"}; // the first is the default
    std::optional<std::string> commandToCopy;  // what the "Copy Command" button copies

    bool operator==(const CommandLineToolAlert&) const = default;
};

// The Install Command Line Tool command: installs unless already installed, and says how it went.
namespace CommandLineToolCommand {

// What an administrator runs once to let the helper daemon start.
inline constexpr std::string_view enableCommand = "systemctl enable --now io.dellivark.Quorvex.daemon.socket";

// Runs the command on the calling (main) thread, which may wait up to the helper's reply
// time-out, and returns the alert to show.
CommandLineToolAlert run(CommandLineToolInstaller& installer);

CommandLineToolAlert alreadyInstalled(const std::string& linkPath);
CommandLineToolAlert installed(const std::string& linkFolder);
CommandLineToolAlert approvalRequest(const std::string& linkFolder);
CommandLineToolAlert failure(const std::string& failureText);

} // namespace CommandLineToolCommand
} // namespace quorvex
