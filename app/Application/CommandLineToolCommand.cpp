/*
 * Runs the installer and turns its result into an alert for the caller to show. A command that is
 * already linked ends the run before anything is written; otherwise the installation returns or
 * throws one of two failure types, which are mapped to alerts here. The builder functions hold
 * only the wording and touch neither disk nor window.
 */
#include "Application/CommandLineToolCommand.hpp"

namespace quorvex::CommandLineToolCommand {

CommandLineToolAlert run(CommandLineToolInstaller& installer) {
    // The variable hides the function installed() only within this statement; the call after
    // install() reaches the function again.
    if (auto installed = installer.installedPath()) return alreadyInstalled(*installed);
    try {
        installer.install();
        return installed(installer.linkFolder());
    } catch (const HelperFailure& failure) {
        // A missing approval is something the user can settle, so it gets the alert with the
        // command to copy; the other kinds show the helper's own sentence.
        if (failure.kind() == HelperFailure::Kind::requiresApproval) return approvalRequest(installer.linkFolder());
        // Qualified, because the caught object named failure hides the function here.
        return CommandLineToolCommand::failure(failure.text());
    } catch (const InstallationFailure& failure) {
        return CommandLineToolCommand::failure(failure.text());
    }
}

CommandLineToolAlert alreadyInstalled(const std::string& linkPath) {
    return {.title = "Already Installed",
            .text = "The quorvex command is already linked to this copy of Quorvex at " + linkPath + "."};
}

CommandLineToolAlert installed(const std::string& linkFolder) {
    return {.title = "Command Line Tool Installed",
            .text = "You can now run `quorvex file.txt` in a terminal. It opens the file in Quorvex, creating it if "
                    "it does not exist.\n\nIf your shell cannot find it, add " +
                    linkFolder + " to your PATH."};
}

CommandLineToolAlert approvalRequest(const std::string& linkFolder) {
    // The message box finds the copying button by its exact label, so "Copy Command" must stay the
    // same in both places.
    return {.style = CommandLineToolAlert::Style::warning,
            .title = "Allow Quorvex in the Background",
            .text = "To add the quorvex command to " + linkFolder +
                    ", Quorvex uses a helper that an administrator needs to allow once. Run this command as an "
                    "administrator, then choose Install Command Line Tool again:\n\n" +
                    std::string(enableCommand),
            .buttons = {"Copy Command", "Cancel"},
            .commandToCopy = std::string(enableCommand)};
}

CommandLineToolAlert failure(const std::string& failureText) {
    return {.style = CommandLineToolAlert::Style::warning,
            .title = "Could Not Install the Command Line Tool",
            .text = failureText};
}

} // namespace quorvex::CommandLineToolCommand
