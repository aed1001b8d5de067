#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Application/Headless/HeadlessCommands.hpp"
#include "Support/HeadlessHarness.hpp"
#include "Support/ShellCommand.hpp"
#include "Support/TempDir.hpp"
#include "helper-kit/HelperService.hpp"

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

std::string gunzipped(const std::string& path) {
    return runShell("gzip -dc " + shellQuoted(path)).output;
}

// Every entry below a folder that is not a folder: what a run left behind.
std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory(ignored) || it->is_symlink(ignored)) found.push_back(it->path().string().substr(folder.size()));
    std::sort(found.begin(), found.end());
    return found;
}

// The maintainer scripts as dpkg runs them, against a scratch system (DPKG_ROOT) with Debian's own
// deb-systemd-helper: an administrator enabled the helper's socket the way the application's alert
// says and the application linked the command into every folder it may; removing the package
// takes away the links into it, purging it what enabling the socket made, and nothing else.
void checkMaintainerScripts(const TempDir& work, const std::string& unpacked, const std::string& control) {
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        struct stat info;
        ASSERT_EQ(::stat((control + "/" + script).c_str(), &info), 0) << script;
        EXPECT_EQ(info.st_mode & 0777, 0755u) << script;
        EXPECT_EQ(TempDir::read(control + "/" + script).find("ldconfig"), std::string::npos) << script;
    }
    const std::string system = work.file("system");
    const std::string units = "/usr/lib/systemd/system/";
    const std::string socketUnit = "io.dellivark.Quorvex.daemon.socket";
    fs::create_directories(system + units);
    for (const std::string& unit : {socketUnit, std::string("io.dellivark.Quorvex.daemon.service")})
        fs::copy_file(unpacked + units + unit, system + units + unit);
    auto run = [&](const char* script, const char* action) {
        // C locale: deb-systemd-helper is Perl, which warns about a locale that is not installed.
        auto result = runShell("LC_ALL=C DPKG_ROOT=" + shellQuoted(system) + " DPKG_MAINTSCRIPT_PACKAGE=quorvex DPKG_MAINTSCRIPT_NAME=" +
                               script + " sh " + shellQuoted(control + "/" + script) + " " + action);
        EXPECT_EQ(result.status, 0) << script << " " << action << ": " << result.output;
        EXPECT_EQ(result.output, "") << script << " " << action;
    };
    run("postinst", "configure");

    const std::string wanted = system + "/etc/systemd/system/sockets.target.wants/" + socketUnit;
    fs::create_directories(fs::path(wanted).parent_path());
    fs::create_symlink(units + socketUnit, wanted);
    for (auto folder : HelperService::permittedDestinationDirectories) {
        fs::create_directories(system + std::string(folder));
        fs::create_symlink("/usr/libexec/quorvex/quorvex", system + std::string(folder) + "/quorvex");
    }
    run("prerm", "remove");
    fs::remove_all(system + "/usr/lib");
    run("postrm", "remove");
    for (auto folder : HelperService::permittedDestinationDirectories)
        EXPECT_FALSE(fs::exists(fs::symlink_status(system + std::string(folder) + "/quorvex"))) << folder;
    EXPECT_TRUE(fs::is_symlink(wanted)) << "an administrator's choice stays until the package is purged";

    // Another program's quorvex link and a file of that name are someone else's.
    fs::create_symlink("/opt/other/quorvex", system + "/usr/local/bin/quorvex");
    work.write("system/usr/local/sbin/quorvex", "#!/bin/sh\n");
    run("postrm", "purge");
    EXPECT_EQ(filesBelow(system), (std::vector<std::string>{"/usr/local/bin/quorvex", "/usr/local/sbin/quorvex"}));
    EXPECT_EQ(fs::read_symlink(system + "/usr/local/bin/quorvex"), "/opt/other/quorvex");
}

// The programs and modules are built with Debian's hardening flags, as hardening-check finds them.
// A build made without them (the sanitizer build, or QUORVEX_HARDENING=OFF) is not checked for them.
void checkHardening(const std::string& unpacked) {
#ifdef QUORVEX_HARDENED
    for (const char* program : {"usr/bin/Quorvex", "usr/libexec/quorvex/QuorvexHelper", "usr/lib/quorvex/quorvex-window.so",
                                "usr/lib/quorvex/quorvex-preview.so"}) {
        // Debian's flags for this release hold no control-flow protection (-fcf-protection).
        auto check = runShell("hardening-check --nocfprotection " + shellQuoted(unpacked + "/" + program));
        std::printf("%s", check.output.c_str());
        EXPECT_EQ(check.status, 0) << check.output;
    }
#else
    (void)unpacked;
    std::printf("hardening not checked: this build was made without Debian's hardening flags\n");
#endif
}

// The release's date, the same in the manual page, the metainfo and the changelog; where the
// package comes from; what the desktop and AppStream know it by; and the notice of the library
// compiled into it.
// The release's day as the metainfo gives it, "YYYY-MM-DD"; empty when it gives none.
std::string releaseDay(const std::string& unpacked) {
    const std::string metainfo = TempDir::read(unpacked + "/usr/share/metainfo/io.dellivark.Quorvex.metainfo.xml");
    std::smatch found;
    if (!std::regex_search(metainfo, found, std::regex(R"re(<release version="[^"]+" date="(\d{4}-\d{2}-\d{2})"/>)re"))) return "";
    return found[1].str();
}

void checkReleaseAndSources(const std::string& unpacked) {
    const std::string metainfo = TempDir::read(unpacked + "/usr/share/metainfo/io.dellivark.Quorvex.metainfo.xml");
    const std::string iso = releaseDay(unpacked);
    ASSERT_EQ(iso.size(), 10u) << "no release date in the metainfo";
    std::smatch found;
    ASSERT_TRUE(std::regex_match(iso, found, std::regex(R"((\d{4})-(\d{2})-(\d{2}))")));
    const std::chrono::year_month_day date{std::chrono::year(std::stoi(found[1])), std::chrono::month(std::stoul(found[2])),
                                           std::chrono::day(std::stoul(found[3]))};
    ASSERT_TRUE(date.ok());
    EXPECT_NE(gunzipped(unpacked + "/usr/share/man/man1/Quorvex.1.gz").find(".TH QUORVEX 1 \"" + iso + "\""), std::string::npos);
    static const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char changelogDate[64];
    std::snprintf(changelogDate, sizeof changelogDate, "%s, %s %s %s 00:00:00 +0000",
                  weekdays[std::chrono::weekday(std::chrono::sys_days(date)).c_encoding()], found[3].str().c_str(),
                  months[unsigned(date.month()) - 1], found[1].str().c_str());
    const std::string changelog = gunzipped(unpacked + "/usr/share/doc/quorvex/changelog.gz");
    EXPECT_NE(changelog.find(">  " + std::string(changelogDate) + "\n"), std::string::npos) << changelog;

    EXPECT_NE(metainfo.find("<url type=\"homepage\">https://dellivark.io/quorvex</url>"), std::string::npos);
    const std::string desktop = TempDir::read(unpacked + "/usr/share/applications/io.dellivark.Quorvex.desktop");
    EXPECT_NE(desktop.find("\nKeywords="), std::string::npos) << desktop;
    // The class the window gives itself (checked end to end), by which the desktop matches it.
    EXPECT_NE(desktop.find("\nStartupWMClass=Quorvex\n"), std::string::npos) << desktop;

    const std::string copyright = TempDir::read(unpacked + "/usr/share/doc/quorvex/copyright");
    for (const char* text : {"Copyright: 2013-2022 Niels Lohmann", "Copyright: 1991-2022 Unicode, Inc.", "License: Expat\n Permission is hereby granted",
                             "THE SOFTWARE IS PROVIDED \"AS IS\""})
        EXPECT_NE(copyright.find(text), std::string::npos) << text;

    // The manual page and --help list the same options in the same order, the modes in the order
    // the program knows them, each with the same default.
    auto entries = [](const std::string& text, const std::regex& start) {
        std::vector<std::pair<std::string, std::string>> found;
        static const std::regex byDefault(R"(\((\d+M?)\s+unless\s+given)");
        std::vector<std::smatch> starts(std::sregex_iterator(text.begin(), text.end(), start), std::sregex_iterator());
        for (size_t i = 0; i < starts.size(); ++i) {
            const auto from = starts[i][0].second;
            const auto to = i + 1 < starts.size() ? starts[i + 1][0].first : text.end();
            std::string body(from, to);
            body = body.substr(0, std::min(body.find("\n\n"), body.find("\n.PP")));
            std::smatch given;
            found.emplace_back(starts[i][1], std::regex_search(body, given, byDefault) ? given[1].str() : "");
        }
        return found;
    };
    std::string manual = gunzipped(unpacked + "/usr/share/man/man1/Quorvex.1.gz");
    for (size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.replace(at, 2, "-");
    const auto help = runShell(shellQuoted(unpacked + "/usr/bin/Quorvex") + " --help");
    EXPECT_EQ(help.status, 0) << help.output;
    const auto listed = entries(help.output, std::regex(R"(\n  (--[a-z-]+))"));
    EXPECT_EQ(listed, entries(manual, std::regex(R"(\n\.TP\n\.BI? (--[a-z-]+))"))) << help.output;
    std::vector<std::string> names;
    for (const auto& [option, given] : listed) names.push_back(option);
    std::vector<std::string> expected;
    for (const auto& mode : HeadlessCommands::modes()) expected.emplace_back(mode.option);
    expected.insert(expected.end(), {"--memory", "--help", "--version"});
    EXPECT_EQ(names, expected);
}

// Two builds of one commit give the same package: every member of the archive carries the release
// day (or SOURCE_DATE_EPOCH, when the build is given one), never the time it was built, and the
// programs name their sources relative to the source and build folders, never by where those lie.
// bench/reproducible-package builds a commit twice in two folders and compares the bytes.
void checkReproducible(const std::string& package, const std::string& unpacked) {
    std::string stamp = releaseDay(unpacked) + " 00:00:00";
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        const std::time_t seconds = std::stoll(epoch);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::gmtime(&seconds));
        stamp = text;
    }
    const std::string tarred = "TZ=UTC0 dpkg-deb --%s " + shellQuoted(package) + " | TZ=UTC0 tar -tv --full-time";
    for (const char* part : {"fsys-tarfile", "ctrl-tarfile"}) {
        char command[4096];
        std::snprintf(command, sizeof command, tarred.c_str(), part);
        const auto listing = runShell(command);
        ASSERT_EQ(listing.status, 0) << listing.output;
        std::istringstream lines(listing.output);
        for (std::string line; std::getline(lines, line);) EXPECT_NE(line.find(" " + stamp + " "), std::string::npos) << line;
    }
#ifdef QUORVEX_SANITIZED
    // The sanitizers write where each source lies into their reports, and this compiler maps
    // none of those names; the package users install is not built with them.
    std::printf("source names not checked: this build carries the sanitizers' source locations\n");
    return;
#endif
    for (const char* program : {"usr/bin/Quorvex", "usr/libexec/quorvex/QuorvexHelper", "usr/lib/quorvex/quorvex-window.so",
                                "usr/lib/quorvex/quorvex-preview.so"}) {
        const std::string bytes = TempDir::read(unpacked + "/" + program);
        EXPECT_EQ(bytes.find(QUORVEX_BUILD_DIR), std::string::npos) << program << " names the build folder";
        // Every name of a source file with a folder written into it, as a C string.
        for (size_t end = 0; (end = bytes.find('\0', end + 1)) != std::string::npos;) {
            const std::string_view before = std::string_view(bytes).substr(0, end);
            if (!before.ends_with(".cpp") && !before.ends_with(".hpp") && !before.ends_with(".h")) continue;
            size_t start = end;
            while (start > 0 && std::isgraph(static_cast<unsigned char>(bytes[start - 1]))) --start;
            const std::string name = bytes.substr(start, end - start);
            if (name.empty() || name.find('/') == std::string::npos) continue;
            // Relative to the build folder, where a compiler cache that rewrites paths gave one
            // ("../app/…"), else to the source or build folder; a system header is where it is.
            EXPECT_TRUE(name.front() != '/' || name.starts_with("/usr/")) << program << " names a source by where it was built: " << name;
        }
    }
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
    // It may write exactly the folders the link may go in, each only when it exists; the first,
    // which the application asks for when none exists, is made before the sandbox closes.
    std::string writable = "\nReadWritePaths=";
    for (auto folder : HelperService::permittedDestinationDirectories) {
        writable += (writable.back() == '=' ? "-" : " -") + std::string(folder);
    }
    EXPECT_NE(text.find(writable + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExecStartPre=-+/usr/bin/mkdir -p " +
                        std::string(HelperService::permittedDestinationDirectories.front()) + "\n"),
              std::string::npos)
        << text;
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
#ifdef QUORVEX_WINDOWLESS
    GTEST_SKIP() << "the package holds the desktop application, and this build has no window";
#endif
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian", "appstreamcli", "desktop-file-validate",
                             "systemd-analyze", "hardening-check", "deb-systemd-helper"}) {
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
    EXPECT_EQ(field("Recommends"), "fonts-noto-core, fonts-noto-cjk, fonts-noto-color-emoji");
    EXPECT_EQ(field("Homepage"), "https://dellivark.io/quorvex");

    // Every tag, informational ones included, is printed for the record; errors and warnings fail,
    // and so does any hardening the programs lack.
    auto lint = runShell("lintian --pedantic -I --fail-on error,warning --tag-display-limit 0 " + shellQuoted(package));
    std::printf("lintian:\n%s", lint.output.c_str());
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_EQ(lint.output.find("\nE: "), std::string::npos) << lint.output;
    EXPECT_EQ(lint.output.find("\nW: "), std::string::npos) << lint.output;
#ifdef QUORVEX_HARDENED
    EXPECT_EQ(lint.output.find(": hardening-"), std::string::npos) << lint.output;
#endif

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
    // The command is on the PATH with the package.
    EXPECT_EQ(fs::read_symlink(root + "/usr/bin/quorvex"), "../libexec/quorvex/quorvex");
    // The units are installed, not enabled: nothing in /etc.
    EXPECT_FALSE(fs::exists(root + "/etc"));
    auto control = runShell("dpkg-deb -e " + shellQuoted(package) + " " + shellQuoted(work.file("control")));
    ASSERT_EQ(control.status, 0) << control.output;
    checkMaintainerScripts(work, root, work.file("control"));
    checkHardening(root);
    checkReleaseAndSources(root);
    checkReproducible(package, root);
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

// The quorvex command creates a missing file once the window can open (checked end to end);
// when it cannot, and in a headless run, nothing is created.
TEST(HelperInstallation, TheCommandCreatesNothingWhenTheWindowCannotOpen) {
    TempDir work;
    const std::string missing = work.file("new notes.txt");
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + shellQuoted(QUORVEX_LAUNCHER);
    auto result = runShell(command + " " + shellQuoted(missing));
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find(editorWithoutDisplay), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));

    result = runShell(command + " --index " + shellQuoted(missing));
    EXPECT_EQ(result.output, "Quorvex: cannot open " + missing + "\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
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
