#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Support/TempDir.hpp"

using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

struct CommandResult {
    int status = -1;
    std::string output; // standard output and standard error together
};

CommandResult runShell(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer;
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), got);
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string shellQuoted(const std::string& text) {
    return "'" + text + "'";
}

} // namespace

TEST(HelperInstallation, UnitFilesPassSystemdVerification) {
    if (runShell("command -v systemd-analyze").status != 0) GTEST_SKIP() << "systemd is not installed";
    std::string units = QUORVEX_HELPER_UNIT_DIR;
    auto result = runShell("systemd-analyze verify " + shellQuoted(units + "/io.dellivark.Quorvex.daemon.socket") + " " +
                           shellQuoted(units + "/io.dellivark.Quorvex.daemon.service"));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, ""); // unknown keys are only warned about
}

// The daemon runs as root, so its unit keeps it in a sandbox; the exposure score systemd gives
// the unit (0 the least exposed, 10 the most) is printed for the record and held under a ceiling.
TEST(HelperInstallation, TheDaemonsUnitKeepsItsSandbox) {
    if (runShell("command -v systemd-analyze").status != 0) GTEST_SKIP() << "systemd is not installed";
    std::string unit = std::string(QUORVEX_HELPER_UNIT_DIR) + "/io.dellivark.Quorvex.daemon.service";
    auto result = runShell("systemd-analyze security --offline=true --no-pager " + shellQuoted(unit));
    auto at = result.output.find("Overall exposure level for io.dellivark.Quorvex.daemon.service: ");
    ASSERT_NE(at, std::string::npos) << result.output;
    double score = std::stod(result.output.substr(result.output.find(": ", at) + 2));
    std::printf("systemd-analyze security exposure of the daemon's unit: %.1f\n", score);
    ::testing::Test::RecordProperty("exposure", std::to_string(score));
    EXPECT_LE(score, 1.5) << result.output;
    std::string text = TempDir::read(unit);
    for (const char* line : {"\nProtectSystem=strict\n", "\nProtectHome=yes\n", "\nPrivateTmp=yes\n",
                             "\nNoNewPrivileges=yes\n", "\nCapabilityBoundingSet=CAP_SYS_PTRACE\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(HelperInstallation, InstallPutsEachPieceInItsPlace) {
    TempDir prefix;
    auto result = runShell("cmake --install " + shellQuoted(QUORVEX_BUILD_DIR) + " --prefix " + shellQuoted(prefix.path()));
    ASSERT_EQ(result.status, 0) << result.output;
    struct Case {
        const char* path;
        bool executable;
    } cases[] = {
        {"bin/Quorvex", true},
        {"libexec/quorvex/quorvex", true},
        {"libexec/quorvex/QuorvexHelper", true},
        {"lib/systemd/system/io.dellivark.Quorvex.daemon.socket", false},
        {"lib/systemd/system/io.dellivark.Quorvex.daemon.service", false},
        {"share/applications/io.dellivark.Quorvex.desktop", false},
        {"share/icons/hicolor/scalable/apps/io.dellivark.Quorvex.svg", false},
        {"share/metainfo/io.dellivark.Quorvex.metainfo.xml", false},
        {"share/man/man1/Quorvex.1.gz", false},
        {"share/doc/quorvex/copyright", false},
    };
    for (const auto& c : cases) {
        struct stat info;
        ASSERT_EQ(::stat(prefix.file(c.path).c_str(), &info), 0) << c.path;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << c.path;
        EXPECT_EQ((info.st_mode & 0111) == 0111, c.executable) << c.path;
        EXPECT_EQ(info.st_mode & 022, 0u) << c.path << " must be writable only by its owner";
    }
    std::string socketUnit = TempDir::read(prefix.file("lib/systemd/system/io.dellivark.Quorvex.daemon.socket"));
    EXPECT_NE(socketUnit.find("ListenStream=/run/quorvex/daemon.sock\n"), std::string::npos);
    EXPECT_NE(socketUnit.find("SocketMode=0666\n"), std::string::npos);
    // The unit and the command name the programs below the prefix installed to.
    std::string serviceUnit = TempDir::read(prefix.file("lib/systemd/system/io.dellivark.Quorvex.daemon.service"));
    EXPECT_NE(serviceUnit.find("\nExecStart=" + prefix.file("libexec/quorvex/QuorvexHelper") + "\n"), std::string::npos)
        << serviceUnit;
    std::string command = TempDir::read(prefix.file("libexec/quorvex/quorvex"));
    EXPECT_NE(command.find("exec \"" + prefix.file("bin/Quorvex") + "\" \"$@\""), std::string::npos) << command;
}

// The Debian package as `make package` builds it (CPack's DEB generator, here into a folder of
// its own), checked by Debian's tools, then unpacked into a scratch root and run from there.
TEST(DebianPackage, HoldsTheDesktopApplicationAndPassesDebiansChecks) {
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian", "appstreamcli", "desktop-file-validate",
                             "systemd-analyze"}) {
        if (runShell(std::string("command -v ") + tool).status != 0) GTEST_SKIP() << tool << " is not installed";
    }
    TempDir work;
    auto built = runShell("cpack -G DEB -B " + shellQuoted(work.file("out")) + " --config " +
                          shellQuoted(std::string(QUORVEX_BUILD_DIR) + "/CPackConfig.cmake"));
    ASSERT_EQ(built.status, 0) << built.output;
    std::string architecture = runShell("dpkg --print-architecture").output;
    architecture.erase(architecture.find_last_not_of('\n') + 1);
    std::vector<fs::path> packages;
    for (const auto& entry : fs::directory_iterator(work.file("out")))
        if (entry.path().extension() == ".deb") packages.push_back(entry.path());
    ASSERT_EQ(packages.size(), 1u) << built.output;
    const std::string package = packages.front().string();
    const std::string name = packages.front().filename().string();
    EXPECT_TRUE(name.starts_with("quorvex_") && name.ends_with("_" + architecture + ".deb")) << name;

    auto field = [&](const char* name) {
        auto value = runShell("dpkg-deb -f " + shellQuoted(package) + " " + name).output;
        return value.erase(value.find_last_not_of('\n') + 1);
    };
    EXPECT_EQ(field("Package"), "quorvex");
    EXPECT_NE(field("Depends").find("libqt6widgets6"), std::string::npos) << field("Depends");
    EXPECT_NE(field("Depends").find("libc6"), std::string::npos) << field("Depends");
    EXPECT_EQ(field("Recommends"), "fonts-noto-cjk, fonts-noto-color-emoji");

    auto lint = runShell("lintian --fail-on error --tag-display-limit 0 " + shellQuoted(package));
    std::printf("lintian:\n%s", lint.output.c_str());
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_EQ(lint.output.find("\nE: "), std::string::npos) << lint.output;

    const std::string root = work.file("root");
    auto unpacked = runShell("dpkg-deb -x " + shellQuoted(package) + " " + shellQuoted(root));
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    for (const char* path : {"usr/bin/Quorvex", "usr/lib/quorvex/quorvex-window.so", "usr/lib/quorvex/quorvex-preview.so",
                             "usr/libexec/quorvex/quorvex", "usr/libexec/quorvex/QuorvexHelper",
                             "usr/lib/systemd/system/io.dellivark.Quorvex.daemon.socket",
                             "usr/lib/systemd/system/io.dellivark.Quorvex.daemon.service",
                             "usr/share/applications/io.dellivark.Quorvex.desktop",
                             "usr/share/icons/hicolor/scalable/apps/io.dellivark.Quorvex.svg",
                             "usr/share/metainfo/io.dellivark.Quorvex.metainfo.xml", "usr/share/man/man1/Quorvex.1.gz",
                             "usr/share/doc/quorvex/copyright"})
        EXPECT_TRUE(fs::is_regular_file(root + "/" + path)) << path;
    // The units are installed, not enabled: nothing in /etc, and no maintainer script touches them.
    EXPECT_FALSE(fs::exists(root + "/etc"));
    auto control = runShell("dpkg-deb -e " + shellQuoted(package) + " " + shellQuoted(work.file("control")));
    ASSERT_EQ(control.status, 0) << control.output;
    for (const char* script : {"preinst", "postinst", "prerm", "postrm"}) {
        std::string text = TempDir::read(work.file("control/") + script);
        EXPECT_EQ(text.find("systemctl"), std::string::npos) << script;
        EXPECT_EQ(text.find("systemd"), std::string::npos) << script;
    }
    // What is compiled and written into the package names the package's own places.
    EXPECT_NE(TempDir::read(root + "/usr/libexec/quorvex/quorvex").find("exec \"/usr/bin/Quorvex\""), std::string::npos);
    EXPECT_NE(TempDir::read(root + "/usr/lib/systemd/system/io.dellivark.Quorvex.daemon.service")
                  .find("\nExecStart=/usr/libexec/quorvex/QuorvexHelper\n"),
              std::string::npos);

    const std::string file = work.write("notes.txt", "one\ntwo\nthree\n");
    auto index = runShell(shellQuoted(root + "/usr/bin/Quorvex") + " --index " + shellQuoted(file));
    EXPECT_EQ(index.status, 0) << index.output;
    EXPECT_NE(index.output.find("lines:   3\n"), std::string::npos) << index.output;

    auto desktop = runShell("desktop-file-validate " + shellQuoted(root + "/usr/share/applications/io.dellivark.Quorvex.desktop"));
    EXPECT_EQ(desktop.status, 0) << desktop.output;
    EXPECT_EQ(desktop.output, "");
    auto metainfo = runShell("appstreamcli validate --no-net " +
                             shellQuoted(root + "/usr/share/metainfo/io.dellivark.Quorvex.metainfo.xml"));
    EXPECT_EQ(metainfo.status, 0) << metainfo.output;
    // systemd verifies the packaged units on this system, with the daemon they name (checked
    // above to be /usr/libexec/quorvex/QuorvexHelper) found where the package was unpacked.
    fs::create_directories(work.file("units"));
    std::string verify = "systemd-analyze verify";
    for (const char* unit : {"io.dellivark.Quorvex.daemon.socket", "io.dellivark.Quorvex.daemon.service"}) {
        std::string text = TempDir::read(root + "/usr/lib/systemd/system/" + unit);
        const std::string daemon = "/usr/libexec/quorvex/QuorvexHelper";
        if (auto at = text.find(daemon); at != std::string::npos) text.replace(at, daemon.size(), root + daemon);
        verify += " " + shellQuoted(work.write(std::string("units/") + unit, text));
    }
    auto units = runShell(verify);
    EXPECT_EQ(units.status, 0) << units.output;
    EXPECT_EQ(units.output, "") << units.output;
}

TEST(HelperInstallation, TheCommandCreatesAMissingFileBeforeOpeningIt) {
    TempDir prefix;
    auto result = runShell("cmake --install " + shellQuoted(QUORVEX_BUILD_DIR) + " --prefix " + shellQuoted(prefix.path()));
    ASSERT_EQ(result.status, 0) << result.output;
    TempDir work;
    // The installed command runs against a stand-in application that lists what it was asked to open.
    const std::string application = work.write("Quorvex", "#!/bin/sh\nprintf '[%s]' \"$@\"\n");
    std::string script = TempDir::read(prefix.file("libexec/quorvex/quorvex"));
    const auto exec = script.find("exec \"");
    ASSERT_NE(exec, std::string::npos) << script;
    const std::string command = work.write("quorvex", script.substr(0, exec) + "exec \"" + application + "\" \"$@\"\n");
    for (const std::string& path : {application, command}) fs::permissions(path, fs::perms::owner_all);

    const std::string missing = work.file("new notes.txt");
    const std::string existing = work.write("kept.txt", "kept\n");
    const std::string dangling = work.file("dangling.txt");
    fs::create_symlink(work.file("nowhere/target.txt"), dangling);
    result = runShell(shellQuoted(command) + " " + shellQuoted(missing) + " " + shellQuoted(existing) + " " + shellQuoted(dangling));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "[" + missing + "][" + existing + "][" + dangling + "]");
    EXPECT_TRUE(fs::is_regular_file(missing));
    EXPECT_EQ(fs::file_size(missing), 0u);
    EXPECT_EQ(TempDir::read(existing), "kept\n");
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_FALSE(fs::exists(work.file("nowhere")));

    // With an option the arguments are a headless run: nothing is created.
    const std::string report = work.file("report.txt");
    result = runShell(shellQuoted(command) + " --index " + shellQuoted(report));
    EXPECT_EQ(result.output, "[--index][" + report + "]");
    EXPECT_FALSE(fs::exists(report));
}

TEST(HelperInstallation, DesktopEntryOpensTextFilesWithTheInstalledIcon) {
    TempDir prefix;
    auto result = runShell("cmake --install " + shellQuoted(QUORVEX_BUILD_DIR) + " --prefix " + shellQuoted(prefix.path()));
    ASSERT_EQ(result.status, 0) << result.output;
    std::string entry = prefix.file("share/applications/io.dellivark.Quorvex.desktop");
    if (runShell("command -v desktop-file-validate").status == 0) {
        auto validation = runShell("desktop-file-validate " + shellQuoted(entry));
        EXPECT_EQ(validation.status, 0) << validation.output;
        EXPECT_EQ(validation.output, "");
    }
    std::string text = TempDir::read(entry);
    EXPECT_NE(text.find("\nExec=Quorvex %F\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=io.dellivark.Quorvex\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MimeType=text/plain;"), std::string::npos) << text;
}

TEST(HelperInstallation, QuorvexCommandOpensItsArgumentsInQuorvex) {
    TempDir dir;
    std::string file = dir.write("notes.txt", "one\ntwo\n");
    auto result = runShell(shellQuoted(QUORVEX_LAUNCHER) + " --stats " + shellQuoted(file));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("lines:"), std::string::npos) << result.output;
}
