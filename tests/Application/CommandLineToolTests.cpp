/*
 * Runs the command that links the quorvex tool into a bin folder and compares the alerts it
 * returns, then checks the message boxes made from such alerts. The CommandLineTool fixture lays
 * out an installation below a scratch folder; runCommand() builds a helper installer from the
 * scripted registration, the socket path and the reply timeout, puts a tool installer on top and
 * runs the command. A case therefore sets the fixture's fields, or starts a daemon on the socket,
 * before it calls runCommand(). What runs also depends on the effective user, since the daemon is
 * started only as root. The remaining tests need no fixture: they map unit states to statuses,
 * drive the boxes through Qt and turn the daemon's replies into sentences.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Application/CommandLineToolAlerts.hpp"
#include "Support/ShownTitle.hpp"
#include "Application/CommandLineToolCommand.hpp"
#include "Application/SystemdHelperRegistration.hpp"
#include "Support/HelperDaemonProcess.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TempDir.hpp"
#include "Support/UnprivilegedRun.hpp"
#include "helper-kit/HelperService.hpp"

namespace quorvex {
// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the alert's own
// namespace. It makes a failed comparison show the alert's style, texts, buttons and command.
void PrintTo(const CommandLineToolAlert& alert, std::ostream* out) {
    *out << (alert.style == CommandLineToolAlert::Style::warning ? "warning " : "informational ") << '"'
         << alert.title << "\" \"" << alert.text << '"';
    for (const auto& button : alert.buttons) *out << " [" << button << "]";
    if (alert.commandToCopy) *out << " copies \"" << *alert.commandToCopy << '"';
}
} // namespace quorvex

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Reports a scripted status; each status read takes the next value, the last one repeating.
class ScriptedRegistration : public HelperRegistration {
public:
    // Must hold at least one value: status() computes size() - 1, which wraps around for an empty
    // list and would index past its end.
    std::vector<int> statuses = {enabled};
    // What registerDaemon() hands back. nullopt reports no error, yet the scripted status need not
    // change, so a registration can seem to succeed and still leave the helper unregistered.
    std::optional<std::string> registerError;
    int statusReads = 0;
    int registerCalls = 0;

    int status() override {
        // With two statuses, read 0 gives the first, read 1 the second and read 2 min(2, 1) = 1,
        // the second again. The explicit size_t is needed because the counter is an int and the
        // size is not.
        int value = statuses[std::min<size_t>(statusReads, statuses.size() - 1)];
        ++statusReads;
        return value;
    }
    std::optional<std::string> registerDaemon() override {
        ++registerCalls;
        return registerError;
    }
};

// Expected both when nothing listens on the socket and when a connection is accepted but never
// answered: the user gets the same sentence for either.
const std::string notReachable =
    "The helper did not answer: it is not running, or it did not accept this copy of Quorvex (only the installed one, "
    "owned by root, may ask it). An administrator can look at the helper with \u201Csystemctl status "
    "io.dellivark.Quorvex.daemon.socket\u201D.";

// The reason goes into the parentheses as it stands, so quotation marks within it must reach the
// alert unescaped.
std::string couldNotLearn(const std::string& why) {
    return "Quorvex could not learn whether its helper may run (" + why + "). An administrator can look at the helper "
           "with \u201Csystemctl status io.dellivark.Quorvex.daemon.socket\u201D.";
}

} // namespace

// An installation below a scratch folder: the command at <scratch>/libexec/quorvex/quorvex and
// the link folders below <scratch>/root, so no real system folder is touched.
class CommandLineTool : public ::testing::Test {
protected:
    // The command runs as another user in one case: the folder is where that user can reach it.
    TempDir scratch{folderOpenToUnprivilegedUser()};
    // Takes the place of / for the link folders: /usr/local/bin becomes
    // <scratch>/root/usr/local/bin. This field and the next two are initialised from scratch, so
    // scratch must stay declared before them.
    std::string root = scratch.file("root");
    std::string tool = scratch.file("libexec/quorvex/quorvex");
    std::string socket = scratch.file("daemon.sock");
    ScriptedRegistration registration;
    // Generous, so that a slow machine does not turn a working daemon into an unreachable one; the
    // case with a silent socket shortens it.
    std::chrono::milliseconds replyTimeout = 30s;

    // Makes no /usr/local/bin below root: a case that wants a link folder creates it, and the
    // others rely on its absence. The tool is made executable because the command reports a path
    // that is no executable file as missing.
    void SetUp() override {
        fs::create_directories(root);
        fs::create_directories(scratch.file("libexec/quorvex"));
        scratch.write("libexec/quorvex/quorvex", "#!/bin/sh\n");
        ::chmod(tool.c_str(), 0755);
    }

    // Computed on each call, so it follows root when the daemon case points root at another
    // process's scratch folder.
    std::string bin() const { return root + "/usr/local/bin"; }

    // Builds new installers for each run, so only the fixture's fields carry over, among them the
    // registration's count of status reads. A toolPath of nullopt describes an installation
    // without the command.
    CommandLineToolAlert runCommand(std::optional<std::string> toolPath) {
        CommandLineToolInstaller::Locations locations{toolPath, {}};
        // Takes the helper's own list of permitted folders, so the command and the daemon agree on
        // where a link may go; only the root prefix differs from a real installation.
        for (auto folder : HelperService::permittedDestinationDirectories) locations.linkFolders.push_back(root + std::string(folder));
        PrivilegedHelperInstaller helper(registration, socket, replyTimeout);
        CommandLineToolInstaller installer(locations, helper);
        return CommandLineToolCommand::run(installer);
    }
    CommandLineToolAlert runCommand() { return runCommand(tool); }

    // Waits for the socket before returning, so a command run right afterwards does not get there
    // ahead of the daemon. installedTool is the one command the daemon will link; a different path
    // makes it refuse the fixture's tool.
    std::unique_ptr<HelperDaemonProcess> startDaemon(const std::string& installedTool) {
        auto daemon = std::make_unique<HelperDaemonProcess>(helperDaemonArguments(socket, thisExecutable(), installedTool, root));
        EXPECT_TRUE(daemon->waitForSocket(socket));
        return daemon;
    }
};

// The command is looked for from the executable's own place: the libexec folder beside
// <scratch>/bin holds it, but nothing beside <scratch>/elsewhere/deeper does, and the answer is
// then nullopt instead of a path that does not exist.
TEST_F(CommandLineTool, TheCommandComesFromTheInstallationBesideTheExecutable) {
    EXPECT_EQ(CommandLineToolInstaller::bundledToolPath(scratch.file("bin/Quorvex")), tool);
    EXPECT_EQ(CommandLineToolInstaller::bundledToolPath(scratch.file("elsewhere/deeper/Quorvex")), std::nullopt);
}

TEST_F(CommandLineTool, LinksDirectlyWhenTheFolderIsWritable) {
    fs::create_directories(bin());
    fs::create_symlink(scratch.file("gone"), bin() + "/quorvex"); // a dangling link is replaced
    // The helper counts as not installed here, so the link can only come from the command writing
    // the folder itself.
    registration.statuses = {HelperRegistration::notFound};

    EXPECT_EQ(runCommand(),
              (CommandLineToolAlert{.title = "Command Line Tool Installed",
                                    .text = "You can now run `quorvex file.txt` in a terminal. It opens the file in "
                                            "Quorvex, creating it if it does not exist.\n\nIf your shell cannot find "
                                            "it, add " + bin() + " to your PATH."}));
    EXPECT_EQ(fs::read_symlink(bin() + "/quorvex"), tool);
    EXPECT_EQ(registration.statusReads, 0) << "the daemon is not involved";
}

TEST_F(CommandLineTool, AlreadyInstalledChangesNothingAndAnotherCopysLinkIsReplaced) {
    fs::create_directories(bin());
    // A link resolves from the folder that holds it: four steps up from
    // <scratch>/root/usr/local/bin is <scratch>, and libexec/quorvex/quorvex below that is tool.
    fs::create_symlink("../../../../libexec/quorvex/quorvex", bin() + "/quorvex"); // relative, to this copy
    EXPECT_EQ(runCommand(), (CommandLineToolAlert{.title = "Already Installed",
                                                  .text = "The quorvex command is already linked to this copy of "
                                                          "Quorvex at " + bin() + "/quorvex."}));
    // read_symlink returns the link's stored text without resolving it, so replacing the relative
    // link by an equivalent absolute one would fail here.
    EXPECT_EQ(fs::read_symlink(bin() + "/quorvex"), "../../../../libexec/quorvex/quorvex");

    // create_symlink throws when the name exists, so the old link has to go first.
    fs::remove(bin() + "/quorvex");
    fs::create_symlink(scratch.file("other-copy/quorvex"), bin() + "/quorvex");
    EXPECT_EQ(runCommand().title, "Command Line Tool Installed");
    EXPECT_EQ(fs::read_symlink(bin() + "/quorvex"), tool);
}

// The Debian package puts the command on the PATH itself (/usr/bin/quorvex beside /usr/bin/Quorvex):
// the command then is installed, and nothing is linked anywhere else.
TEST_F(CommandLineTool, TheInstallationsOwnCommandCountsAsInstalled) {
    fs::create_directories(scratch.file("bin"));
    const std::string shipped = scratch.file("bin/quorvex");
    fs::create_symlink("../libexec/quorvex/quorvex", shipped);
    // Built by hand because runCommand() leaves the third location, the installation's own
    // command, unset.
    CommandLineToolInstaller::Locations locations{tool, {bin()}, shipped};
    PrivilegedHelperInstaller helper(registration, socket, replyTimeout);
    CommandLineToolInstaller installer(locations, helper);
    EXPECT_EQ(CommandLineToolCommand::run(installer),
              (CommandLineToolAlert{.title = "Already Installed",
                                    .text = "The quorvex command is already linked to this copy of Quorvex at " +
                                            shipped + "."}));
    // The link folder was never created, which shows that the run stopped before trying to link.
    EXPECT_FALSE(fs::exists(bin()));

    // Another copy's command there does not count.
    fs::remove(shipped);
    // The installer is the same object that just found the command installed, so it has to look at
    // the link again and not remember its answer.
    fs::create_symlink(scratch.file("other-copy/quorvex"), shipped);
    EXPECT_FALSE(installer.isInstalled());
}

// The daemon runs as root and trusts only programs that belong to root: root starts it, then the
// command runs as a user who may not write the folder, which the daemon's unit made before it
// started.
TEST_F(CommandLineTool, TheDaemonLinksWhenTheUserMayNotWriteTheFolder) {
    // Carries the scratch folder from the root run to the run as another user, whose own fixture
    // has a different scratch folder with no daemon in it.
    constexpr const char* started = "QUORVEX_TEST_DAEMON_SCRATCH";
    // Declared outside the branch so that the daemon is still there when the command runs further
    // down.
    std::unique_ptr<HelperDaemonProcess> daemon;
    // Unsets the variable on every way out of the test, the skip included, so that it does not
    // leak into later cases of this process.
    struct Forget {
        const char* variable;
        ~Forget() { ::unsetenv(variable); }
    } forget{started};
    if (::geteuid() == 0) {
        // Created by root, so the other user cannot link into it directly and the command has to
        // turn to the daemon.
        fs::create_directories(bin());
        // The other user then needs two permissions: to pass through the scratch folder (0755) and
        // to write to the socket (0666), which Linux requires for connecting to it.
        daemon = startDaemon(tool);
        ::chmod(scratch.path().c_str(), 0755);
        ::chmod(socket.c_str(), 0666);
        ::setenv(started, scratch.path().c_str(), 1);
    } else if (const char* folder = std::getenv(started)) {
        // bin() and runCommand() read these three fields, so changing them moves the whole run
        // over to root's installation and its daemon.
        root = std::string(folder) + "/root";
        tool = std::string(folder) + "/libexec/quorvex/quorvex";
        socket = std::string(folder) + "/daemon.sock";
    } else {
        GTEST_SKIP() << "the daemon runs as root: run as root, this case runs the command as another user";
    }
    QUORVEX_RUN_AS_UNPRIVILEGED_USER();
    EXPECT_EQ(runCommand().title, "Command Line Tool Installed");
    EXPECT_EQ(fs::read_symlink(bin() + "/quorvex"), tool);
    // The scripted status is enabled from the first read, so there is no reason to register.
    EXPECT_EQ(registration.registerCalls, 0);
}

// The daemon makes no folder: without one to link into, it says which is missing.
TEST_F(CommandLineTool, TheDaemonMakesNoFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon trusts only programs that belong to root";
    auto daemon = startDaemon(tool);
    EXPECT_EQ(runCommand().text, "The helper could not make the link (the folder " + bin() +
                                     " does not exist). An administrator can clear what is in the way and try again.");
    // Checks from the top folder down, so a partly made path would be noticed too.
    EXPECT_FALSE(fs::exists(root + "/usr"));
}

TEST_F(CommandLineTool, ApprovalRequestShowsTheCommandToRun) {
    registration.statuses = {HelperRegistration::requiresApproval};
    auto alert = runCommand();
    EXPECT_EQ(alert, (CommandLineToolAlert{
                         .style = CommandLineToolAlert::Style::warning,
                         .title = "Allow Quorvex in the Background",
                         .text = "To add the quorvex command to " + bin() +
                                 ", Quorvex uses a helper that an administrator needs to allow once. Run this command "
                                 "as an administrator, then choose Install Command Line Tool again:\n\n"
                                 "systemctl enable --now io.dellivark.Quorvex.daemon.socket",
                         .buttons = {"Copy Command", "Cancel"},
                         .commandToCopy = "systemctl enable --now io.dellivark.Quorvex.daemon.socket"}));

    // Registering fails while approval is pending; the alert is the same.
    registration.statuses = {HelperRegistration::notRegistered, HelperRegistration::requiresApproval};
    // The first run has already counted its reads. Without the reset the next run would start at
    // min(1, 1) = 1, see requiresApproval at once and never try to register.
    registration.statusReads = 0;
    // The status read after the failed attempt decides the alert; this error text must not show up
    // in it.
    registration.registerError = "Operation not permitted";
    EXPECT_EQ(runCommand(), alert);
    EXPECT_EQ(registration.registerCalls, 1);
}

// Each failure is told as what happened and what an administrator can do.
TEST_F(CommandLineTool, EveryOtherFailureShowsASentence) {
    bool asRoot = ::geteuid() == 0;
    // A second executable that the daemon is told is the installed one, so that it refuses the
    // fixture's own tool.
    std::string otherTool = scratch.file("pinned/quorvex");
    fs::create_directories(scratch.file("pinned"));
    scratch.write("pinned/quorvex", "#!/bin/sh\n");
    ::chmod(otherTool.c_str(), 0755);
    // Empty statuses keep the registration's default and an empty daemon function starts none. The
    // statuses are plain ints, so that a value the enumeration lacks, such as 7, can be scripted.
    struct Case {
        const char* name;
        std::vector<int> statuses;
        std::optional<std::string> registerError;
        // A function instead of a running daemon, so the process starts when its case is reached
        // and not while the table is built.
        std::function<std::unique_ptr<HelperDaemonProcess>()> daemon;
        std::optional<std::string> toolPath;
        std::string text;
    } cases[] = {
        {"no command", {}, {}, {}, std::nullopt,
         "The quorvex command is missing from this installation of Quorvex. Reinstalling Quorvex puts it back."},
        {"command missing", {}, {}, {}, scratch.file("libexec/quorvex/none"),
         "The quorvex command is missing from this installation of Quorvex (" + scratch.file("libexec/quorvex/none") +
             " is not an executable file). Reinstalling Quorvex puts it back."},
        {"registering fails", {0}, "no \"rights\"", {}, tool, couldNotLearn("no \"rights\"")},
        {"still not registered", {0}, {}, {}, tool, couldNotLearn("the helper is not registered")},
        {"unknown status", {7}, {}, {}, tool, couldNotLearn("unknown helper status (7)")},
        {"units missing", {3}, {}, {}, tool,
         "The helper's systemd units (io.dellivark.Quorvex.daemon.socket and io.dellivark.Quorvex.daemon.service) "
         "are not installed. Reinstalling Quorvex puts them in place."},
        {"no daemon", {1}, {}, {}, tool, notReachable},
    };
    // Copied into a vector because the array's size is fixed and a run as root adds one more case.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (asRoot) {
        // The daemon refuses a command other than the installed one.
        all.push_back({"daemon refuses", {1}, {}, [&] { return startDaemon(otherTool); }, tool,
                       "The helper links only the quorvex command of the installed Quorvex, owned by root and writable "
                       "by no one else, and " + tool + " is not that command. Reinstalling Quorvex puts it in place."});
    }
    for (const auto& c : all) {
        SCOPED_TRACE(c.name);
        // Resets the read counter and the register error, which would otherwise carry over from
        // the case before.
        registration = ScriptedRegistration();
        if (!c.statuses.empty()) registration.statuses = c.statuses;
        registration.registerError = c.registerError;
        // Lives for this pass of the loop only, so no later case finds this daemon on the shared
        // socket.
        auto daemon = c.daemon ? c.daemon() : nullptr;
        EXPECT_EQ(runCommand(c.toolPath), (CommandLineToolAlert{.style = CommandLineToolAlert::Style::warning,
                                                                .title = "Could Not Install the Command Line Tool",
                                                                .text = c.text}));
        // symlink_status looks at the link itself; a plain exists() follows it and would take a
        // dangling link for no link at all.
        EXPECT_FALSE(fs::exists(fs::symlink_status(bin() + "/quorvex")));
    }
}

TEST_F(CommandLineTool, ADaemonThatNeverRepliesIsNotReachable) {
    // A socket nobody serves: the connection is queued and never answered.
    int silent = listenOn(socket);
    ASSERT_GE(silent, 0);
    // Has to be set before runCommand(), which passes it to the helper; with the default the case
    // would wait 30 seconds for the reply.
    replyTimeout = 200ms;
    EXPECT_EQ(runCommand().text, notReachable);
    ::close(silent);
}

// Only a loaded unit that is both enabled, permanently or for this boot, and active counts as
// enabled. Any gap, such as enabled but inactive or active but disabled, asks for approval, and a
// unit that is not found is told apart from these.
TEST(CommandLineToolRegistration, StatusFollowsTheSocketUnit) {
    struct Case {
        const char* load;
        const char* unitFile;
        const char* active;
        HelperRegistration::Status status;
    } cases[] = {
        {"loaded", "enabled", "active", HelperRegistration::enabled},
        {"loaded", "enabled-runtime", "active", HelperRegistration::enabled},
        {"loaded", "enabled", "inactive", HelperRegistration::requiresApproval},
        {"loaded", "disabled", "active", HelperRegistration::requiresApproval},
        {"loaded", "disabled", "inactive", HelperRegistration::requiresApproval},
        {"masked", "masked", "inactive", HelperRegistration::requiresApproval},
        {"not-found", "", "inactive", HelperRegistration::notFound},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemdHelperRegistration::statusOf(c.load, c.unitFile, c.active), c.status)
            << c.load << " " << c.unitFile << " " << c.active;
}

TEST(CommandLineToolAlerts, CopyCommandPutsTheCommandOnTheClipboard) {
    qtApplication();
    // Clears what an earlier test or program left, so that the text checked below must come from
    // the button.
    QGuiApplication::clipboard()->clear();
    auto box = CommandLineToolAlerts::makeMessageBox(CommandLineToolCommand::approvalRequest("/usr/local/bin"), nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->text(), "Allow Quorvex in the Background");
    EXPECT_TRUE(box->informativeText().endsWith("\n\nsystemctl enable --now io.dellivark.Quorvex.daemon.socket"));
    QStringList labels;
    for (auto* button : box->buttons()) labels << shownTitle(button->text());
    EXPECT_TRUE(labels.contains("Copy Command") && labels.contains("Cancel") && labels.size() == 2);
    EXPECT_EQ(shownTitle(box->defaultButton()->text()), "Copy Command");

    box->show();
    QTest::mouseClick(box->defaultButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "systemctl enable --now io.dellivark.Quorvex.daemon.socket");
    // One click has to do both: copy the command and close the box.
    EXPECT_TRUE(eventually([&] { return !box->isVisible(); }));
}

TEST(CommandLineToolAlerts, InformationalAlertHasOneOkButton) {
    qtApplication();
    QWidget window;
    auto box = CommandLineToolAlerts::makeMessageBox(CommandLineToolCommand::installed("/usr/local/bin"), &window);
    EXPECT_EQ(box->parentWidget(), &window);
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->text(), "Command Line Tool Installed");
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(shownTitle(box->buttons().front()->text()), "OK");
}

TEST(CommandLineToolAlerts, TheMenuCommandShowsItsAlertModallyOverTheWindow) {
    qtApplication();
    QWidget window;
    window.show();
    // This test binary has no quorvex command installed beside it, so the command stops before
    // touching any folder and says so.
    QString text, informative;
    QWidget* parent = nullptr;
    // The menu command returns only after its box is answered, so the answer has to come from a
    // timer that fires in the box's own event loop. Every 10 milliseconds it looks for a modal
    // box, notes what it shows and presses its default button.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            informative = box->informativeText();
            // Read before the click, since the box may be gone once it is answered.
            parent = box->parentWidget();
            box->defaultButton()->click();
        }
    });
    closer.start(10);
    CommandLineToolAlerts::installCommandLineTool(&window);
    EXPECT_EQ(text, "Could Not Install the Command Line Tool");
    EXPECT_EQ(informative, "The quorvex command is missing from this installation of Quorvex. Reinstalling Quorvex puts "
                           "it back.");
    EXPECT_EQ(parent, &window);
}

// The daemon's refusals, in the form it sends them, each told as a sentence.
TEST(CommandLineToolFailures, TheDaemonsRefusalsReadAsSentences) {
    // The quoted argument is taken out and its escapes undone: \"b\" in the reply reads "b" in the
    // sentence. A reply in no known form is passed on whole inside a general sentence.
    const std::pair<std::string, std::string> cases[] = {
        {R"(destinationNotPermitted("/usr/bin/quorvex"))",
         "The helper may not make a link at /usr/bin/quorvex; it makes only the quorvex link in /usr/local/bin, "
         "/opt/homebrew/bin or /usr/local/sbin."},
        {R"(failed("cannot replace /usr/local/bin/quorvex: it is not a symbolic link"))",
         "The helper could not make the link (cannot replace /usr/local/bin/quorvex: it is not a symbolic link). An "
         "administrator can clear what is in the way and try again."},
        {R"(toolMissing("/a \"b\"/quorvex"))",
         "The helper links only the quorvex command of the installed Quorvex, owned by root and writable by no one "
         "else, and /a \"b\"/quorvex is not that command. Reinstalling Quorvex puts it in place."},
        {"something new", "The helper refused to make the link: something new."},
    };
    for (const auto& [reply, sentence] : cases)
        EXPECT_EQ(HelperFailure(HelperFailure::Kind::refused, reply).text(), sentence) << reply;
}
