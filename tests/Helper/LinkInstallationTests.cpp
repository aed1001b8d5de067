/*
 * Checks which destinations LinkInstallation accepts, how it words and parses a refusal, and what
 * is left on disk when an installation succeeds, is refused or is disturbed midway. The first two
 * tests compare paths and texts from tables, while the others run on a scratch folder tree that
 * the fixture builds anew for each test. Calls to install work under any user; calls to
 * installOnRequest, which also ties the tool to one installed file, are made only when the tests
 * run as root. The last two tests set a step hook on the class itself to change files at a chosen
 * moment, so they clear it after each call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Support/TempDir.hpp"
#include "helper-kit/HelperService.hpp"
#include "helper-kit/LinkInstallation.hpp"

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;
using Kind = LinkInstallation::Refusal::Kind;

namespace {

// Copies the helper's own list into strings, so the permission table is judged against the folders
// the helper really uses. A change to that list can therefore make rows of the table fail.
std::vector<std::string> realFolders() {
    return {HelperService::permittedDestinationDirectories.begin(), HelperService::permittedDestinationDirectories.end()};
}

// Everything in a folder, so a test can see that no temporary name was left behind.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    // With an error code passed, a missing folder or a plain file at this path gives an empty
    // list, where the other constructor would throw. The case that puts a file in the folder's
    // place relies on this.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename());
    // A directory iterator yields names in no fixed order, so they are sorted to compare equal
    // with a literal list or an earlier listing.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Doubled slashes and single dots before the final name are tolerated, but a slash or dot after it
// is not. Two dots in a row refuse the path wherever they stand: /usr/local/bin/../bin/quorvex
// would resolve into a permitted folder and is still refused, and so is the plain name
// quorvex..old. What is left must be absolute and have quorvex directly inside a listed folder.
TEST(LinkInstallation, PermissionTestOnTheRealFolderNames) {
    struct Case {
        const char* path;
        bool permitted;
    } cases[] = {
        {"/usr/local/bin/quorvex", true},
        {"/opt/homebrew/bin/quorvex", true},
        {"/usr/local/sbin/quorvex", true},
        {"/usr/local/bin//quorvex", true},
        {"/usr/local/bin/./quorvex", true},
        {"/usr/local/bin", false},
        {"/usr/local/bin/", false},
        {"/usr/local/bin/.", false},
        {"/usr/local/bin/..", false},
        {"/usr/local/bin/quorvex/", false},
        {"/usr/local/bin/quorvex/.", false},
        {"/usr/local/bin/quorvex//", false},
        {"/usr/local/bin/sub/quorvex", false},
        {"/usr/local/bin/python3", false},
        {"/usr/local/sbin/ls", false},
        {"/usr/local/bin/quorvex2", false},
        {"/usr/bin/quorvex", false},
        {"/usr/local/bin/../bin/quorvex", false},
        {"/usr/local/bin/quorvex..old", false},
        {"/usr/local/bin/..quorvex", false},
        {"usr/local/bin/quorvex", false},
        {"quorvex", false},
        {"", false},
        {"/", false},
    };
    // Without the path in the message, a failing row would show just two booleans and not which
    // row it was.
    for (const auto& c : cases) EXPECT_EQ(LinkInstallation::isPermitted(c.path, realFolders()), c.permitted) << c.path;
}

// Text and parsing must be inverses of each other. In the third row the payload holds two quotes
// and one backslash; each gets a backslash in front, so the quoted form is three characters longer
// than the payload, not counting the outer quotes.
TEST(LinkInstallation, RefusalTextQuotesAndEscapesThePayload) {
    struct Case {
        LinkInstallation::Refusal refusal;
        const char* text;
    } cases[] = {
        {{Kind::destinationNotPermitted, "/usr/bin/quorvex"}, R"(destinationNotPermitted("/usr/bin/quorvex"))"},
        {{Kind::toolMissing, "/a b/quorvex"}, R"(toolMissing("/a b/quorvex"))"},
        {{Kind::failed, R"(say "hi" \ bye)"}, R"(failed("say \"hi\" \\ bye"))"},
        {{Kind::failed, ""}, R"(failed(""))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.refusal.text(), c.text);
        EXPECT_EQ(LinkInstallation::parseRefusal(c.text), c.refusal) << c.text;
    }
    // Near misses that must not parse: no payload, no closing quote, a bare quote inside the
    // payload, a final quote that is itself escaped and so closes nothing, an unknown kind, and a
    // space before the parenthesis.
    for (const char* text : {"failed", "failed(\"a)", "failed(\"a\"b\")", "failed(\"a\\\")", "other(\"a\")", "failed (\"a\")"})
        EXPECT_EQ(LinkInstallation::parseRefusal(text), std::nullopt) << text;
}

// Installs into folders below a scratch root, never into the real system folders.
class LinkInstallationTable : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are initialised from it, and members are
    // initialised in the order they are declared.
    TempDir root;
    std::string bin = root.file("usr/local/bin");
    std::string tool = root.file("app/quorvex");
    // The same three folders as in the permission table, moved below the scratch root. They are
    // passed to each installation, so nothing outside the root counts as permitted.
    std::vector<std::string> permitted = {root.file("usr/local/bin"), root.file("opt/homebrew/bin"),
                                          root.file("usr/local/sbin")};

    // Only the first permitted folder is created here. The other two stay missing, which lets
    // tests see whether an installation creates a folder or refuses because it is absent.
    void SetUp() override {
        fs::create_directories(bin);
        fs::create_directories(root.file("app"));
        // The mode is set explicitly afterwards, because the executable bit is what separates this
        // file from app/plain below.
        root.write("app/quorvex", "#!/bin/sh\n");
        ::chmod(tool.c_str(), 0755);
        root.write("app/plain", "not a program\n");
        ::chmod(root.file("app/plain").c_str(), 0644);
    }

    // Returns the text stored in the link without following it, so a dangling link still has
    // content. A missing entry or one that is not a link makes read_symlink fail, which gives
    // nothing.
    std::optional<std::string> linkContent(const std::string& path) const {
        std::error_code error;
        auto target = fs::read_symlink(path, error);
        if (error) return std::nullopt;
        return target.string();
    }
};

// Runs install on one row after another and compares the folder with what the row expects. The row
// with both a forbidden destination and a missing tool fixes the order of the checks: the
// destination is judged first.
TEST_F(LinkInstallationTable, InstallsOrRefusesEachCase) {
    auto r = [&](const char* relative) { return root.file(relative); };
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string destination;
        std::string toolPath;
        std::optional<Kind> refusal;   // nothing: the link is made
        std::string refusedPayload;    // when refused with a path: the path as passed
        std::function<void()> after = [] {};
    } cases[] = {
        {"new link", [] {}, r("usr/local/bin/quorvex"), tool, {}, ""},
        {"folder is created", [] {}, r("opt/homebrew/bin/quorvex"), tool, {}, ""},
        {"third folder", [] {}, r("usr/local/sbin/quorvex"), tool, {}, ""},
        {"dot component", [] {}, r("usr/local/bin/./quorvex"), tool, {}, ""},
        {"existing file", [&] { root.write("usr/local/bin/quorvex", "old"); }, r("usr/local/bin/quorvex"), tool, {}, ""},
        {"existing link",
         [&] { fs::create_symlink(r("app/plain"), r("usr/local/bin/quorvex")); },
         r("usr/local/bin/quorvex"), tool, {}, ""},
        {"dangling link",
         [&] { fs::create_symlink(r("gone"), r("usr/local/bin/quorvex")); },
         r("usr/local/bin/quorvex"), tool, {}, ""},
        {"link to a directory",
         [&] {
             // If the installation followed the old link, the new one would land inside keep and
             // the name would still point at the folder. The row expects the link itself to be
             // replaced and the folder's data to survive.
             fs::create_directories(r("keep"));
             root.write("keep/data", "x");
             fs::create_directory_symlink(r("keep"), r("usr/local/bin/quorvex"));
         },
         r("usr/local/bin/quorvex"), tool, {}, "", [&] { EXPECT_EQ(TempDir::read(r("keep/data")), "x"); }},
        {"subfolder", [] {}, r("usr/local/bin/sub/quorvex"), tool, Kind::destinationNotPermitted, r("usr/local/bin/sub/quorvex")},
        {"the folder itself", [] {}, r("usr/local/bin"), tool, Kind::destinationNotPermitted, r("usr/local/bin")},
        {"dot dot", [] {}, r("usr/local/bin/../bin/quorvex"), tool, Kind::destinationNotPermitted, r("usr/local/bin/../bin/quorvex")},
        {"name with two dots", [] {}, r("usr/local/bin/quorvex..x"), tool, Kind::destinationNotPermitted, r("usr/local/bin/quorvex..x")},
        {"relative destination", [] {}, "usr/local/bin/quorvex", tool, Kind::destinationNotPermitted, "usr/local/bin/quorvex"},
        {"forbidden before tool", [] {}, r("elsewhere/quorvex"), r("app/none"), Kind::destinationNotPermitted, r("elsewhere/quorvex")},
        {"tool missing", [] {}, r("usr/local/bin/quorvex"), r("app/none"), Kind::toolMissing, r("app/none")},
        {"tool not executable", [] {}, r("usr/local/bin/quorvex"), r("app/plain"), Kind::toolMissing, r("app/plain")},
        {"tool is a folder", [] {}, r("usr/local/bin/quorvex"), r("app"), Kind::toolMissing, r("app")},
        {"relative tool", [] {}, r("usr/local/bin/quorvex"), "app/quorvex", Kind::toolMissing, "app/quorvex"},
        {"existing directory",
         [&] { fs::create_directories(r("usr/local/bin/quorvex")); root.write("usr/local/bin/quorvex/data", "keep me"); },
         r("usr/local/bin/quorvex"), tool, Kind::failed, "",
         [&] { EXPECT_EQ(TempDir::read(r("usr/local/bin/quorvex/data")), "keep me"); }},
        {"folder is a file",
         [&] { fs::remove_all(r("usr/local/bin")); root.write("usr/local/bin", "a file"); },
         r("usr/local/bin/quorvex"), tool, Kind::failed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share one fixture, so whatever an earlier row made is cleared first. The app folder
        // is left alone because no row changes it.
        fs::remove_all(root.file("usr"));
        fs::remove_all(root.file("opt"));
        fs::remove_all(root.file("keep"));
        fs::create_directories(bin);
        c.setUp();
        // Taken after the row's own setup and before the call, so it shows exactly what a refusal
        // has to leave in place.
        auto before = entries(bin);

        auto refusal = LinkInstallation::install(c.toolPath, c.destination, permitted);
        // Runs before the results are judged, because the success branch ends in a continue and
        // would skip it further down.
        c.after();

        if (!c.refusal) {
            // The message is evaluated only when the comparison fails, and then the refusal holds
            // a value, so reading it here is valid.
            EXPECT_EQ(refusal, std::nullopt) << refusal->text();
            EXPECT_EQ(linkContent(c.destination), tool);
            // A single name proves two things at once: the old entry was replaced and the
            // temporary name is gone.
            EXPECT_EQ(entries(fs::path(c.destination).parent_path()), std::vector<std::string>{"quorvex"});
            continue;
        }
        // Must be an ASSERT, since the lines below read the refusal. A failure here ends the whole
        // test, not just this row.
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->kind, *c.refusal) << refusal->text();
        // Rows of kind failed leave the payload empty, so for them only the kind is compared.
        if (!c.refusedPayload.empty()) {
            EXPECT_EQ(refusal->payload, c.refusedPayload);
        }
        // One row puts a plain file in the folder's place, and then there is no listing to
        // compare.
        if (fs::is_directory(bin)) {
            EXPECT_EQ(entries(bin), before); // nothing changed, nothing left behind
        }
    }
}

// Besides the destination rules, installOnRequest takes the installed tool as its last argument
// and accepts the sent path only if it leads to that very file. The mode and owner of the file and
// its folder count as well: 0775 differs from the accepted 0755 just by the group's write bit, and
// that is enough to refuse.
TEST_F(LinkInstallationTable, OnRequestTheToolMustBeThatInstalledFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "the installed tool must belong to root";
    std::string destination = root.file("usr/local/bin/quorvex");
    // Same content and mode as the installed tool and in the same folder, so only its being a
    // different file can get it refused.
    root.write("app/copy", "#!/bin/sh\n");
    ::chmod(root.file("app/copy").c_str(), 0755);
    fs::create_symlink(tool, root.file("app/alias"));
    struct Case {
        std::string toolPath;
        mode_t installedMode;
        bool accepted;
        mode_t folderMode = 0755; // of the folder the installed tool is in
        uid_t folderOwner = 0;
    } cases[] = {
        {tool, 0755, true},
        {root.file("app/alias"), 0755, true},             // resolves to the installed file
        {root.file("app/./quorvex"), 0755, true},
        {root.file("app/copy"), 0755, false},             // a copy elsewhere
        {tool, 0775, false},                              // writable by the group
        {tool, 0757, false},                              // writable by anyone
        {tool, 0644, false},                              // not a program
        // In a folder another user may change, the file named could be swapped after the check.
        {tool, 0755, false, 0777},
        {tool, 0755, false, 0775},
        {tool, 0755, false, 0755, 65534},
        {tool, 0755, true, 01777},                        // sticky: root's entries stay root's
    };
    for (const auto& c : cases) {
        // The modes appear in decimal here: 0755 is 7*64 + 5*8 + 5, so it reads as 493, and 01777
        // reads as 1023.
        SCOPED_TRACE(c.toolPath + " mode " + std::to_string(c.installedMode) + " folder " + std::to_string(c.folderMode) +
                     " owner " + std::to_string(c.folderOwner));
        ::chmod(tool.c_str(), c.installedMode);
        ::chmod(root.file("app").c_str(), c.folderMode);
        // Owner and modes are set again for each row, so a folder opened up or given away by one
        // row does not affect the next.
        ASSERT_EQ(::chown(root.file("app").c_str(), c.folderOwner, 0), 0);
        // Removes the link left by an accepted row, otherwise a later refusal would seem to have
        // created one. It removes the link and not its target, and a missing entry is no error.
        fs::remove(destination);
        auto refusal = LinkInstallation::installOnRequest(c.toolPath, destination, permitted, tool);
        if (c.accepted) {
            EXPECT_EQ(refusal, std::nullopt);
            // The installed tool's own path, never the path sent.
            EXPECT_EQ(linkContent(destination), fs::canonical(tool).string());
        } else {
            // The payload is the path as it was sent, not the resolved one, so the sender
            // recognises it.
            EXPECT_EQ(refusal, (LinkInstallation::Refusal{Kind::toolMissing, c.toolPath}));
            // Asks about the entry itself. Following it would report a dangling link as absent and
            // let a wrongly made link go unnoticed.
            EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
        }
    }
}

// On request only the quorvex link is made or replaced; whatever else is there stays as it was,
// and a folder reached through a link is refused.
TEST_F(LinkInstallationTable, OnRequestNothingButALinkIsReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "the installed tool must belong to root";
    auto r = [&](const char* relative) { return root.file(relative); };
    const std::string destination = r("usr/local/bin/quorvex");
    // On request the link holds the resolved path, which can differ from the tool's path if the
    // scratch root is itself reached through a link.
    const std::string canonicalTool = fs::canonical(tool).string();
    // The refusal is compared whole, text included, so rewording a message in the installer means
    // changing the rows here.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string destination;
        std::optional<LinkInstallation::Refusal> refusal;
        std::function<void()> after = [] {};
    } cases[] = {
        {"no entry", [] {}, destination, {}},
        {"old link", [&] { fs::create_symlink(r("app/plain"), destination); }, destination, {}},
        {"dangling link", [&] { fs::create_symlink(r("gone"), destination); }, destination, {}},
        {"regular file",
         [&] { root.write("usr/local/bin/quorvex", "mine"); }, destination,
         LinkInstallation::Refusal{Kind::failed, "cannot replace " + destination + ": it is not a symbolic link"},
         [&] { EXPECT_EQ(TempDir::read(destination), "mine"); }},
        {"folder",
         [&] { fs::create_directories(destination); root.write("usr/local/bin/quorvex/data", "keep"); }, destination,
         LinkInstallation::Refusal{Kind::failed, "cannot replace " + destination + ": Is a directory"},
         [&] { EXPECT_EQ(TempDir::read(destination + "/data"), "keep"); }},
        {"another name", [&] { root.write("usr/local/bin/python3", "py"); }, r("usr/local/bin/python3"),
         LinkInstallation::Refusal{Kind::destinationNotPermitted, r("usr/local/bin/python3")},
         [&] { EXPECT_EQ(TempDir::read(r("usr/local/bin/python3")), "py"); }},
        {"folder is a link",
         [&] {
             // Turns the permitted folder into a link to an empty one. Any link or temporary file
             // made through it would show up in elsewhere, which must still be empty afterwards.
             fs::remove_all(bin);
             fs::create_directories(r("elsewhere"));
             fs::create_directory_symlink(r("elsewhere"), bin);
         },
         destination, LinkInstallation::Refusal{Kind::failed, "cannot use the folder " + bin + ": it is a symbolic link"},
         [&] { EXPECT_TRUE(fs::is_empty(r("elsewhere"))); }},
        // Nothing but the link is made: a missing folder is refused by name, and so is one whose
        // parents are missing too, none of them created.
        {"missing folder", [&] { fs::remove_all(bin); }, destination,
         LinkInstallation::Refusal{Kind::failed, "the folder " + bin + " does not exist"},
         [&] { EXPECT_FALSE(fs::exists(bin)); }},
        {"missing folders above it", [] {}, r("opt/homebrew/bin/quorvex"),
         LinkInstallation::Refusal{Kind::failed, "the folder " + r("opt/homebrew/bin") + " does not exist"},
         [&] { EXPECT_FALSE(fs::exists(r("opt"))); }},
        {"a folder on the way is a link",
         [&] {
             // Here bin is a real folder, but it is reached through a link one level higher. The
             // refusal has to name usr/local, the component that is the link, and not bin.
             fs::remove_all(r("usr/local"));
             fs::create_directories(r("elsewhere/bin"));
             fs::create_directory_symlink(r("elsewhere"), r("usr/local"));
         },
         destination,
         LinkInstallation::Refusal{Kind::failed, "cannot use the folder " + r("usr/local") + ": it is a symbolic link"},
         [&] { EXPECT_TRUE(fs::is_empty(r("elsewhere/bin"))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.file("usr"));
        // Needs its own removal: clearing usr deletes only the link that led here, not the folder
        // it pointed to.
        fs::remove_all(root.file("elsewhere"));
        fs::create_directories(bin);
        c.setUp();
        auto refusal = LinkInstallation::installOnRequest(tool, c.destination, permitted, tool);
        EXPECT_EQ(refusal, c.refusal) << (refusal ? refusal->text() : "made");
        c.after();
        if (!c.refusal) {
            // Checking the shared destination is enough, because each row that expects success
            // uses it.
            EXPECT_EQ(linkContent(destination), canonicalTool);
        }
        // Does not follow bin itself, so the listing is skipped where a row removed the folder or
        // made it a link. Only temporary names are looked for, since some rows leave other files
        // there on purpose.
        if (fs::is_directory(fs::symlink_status(bin))) {
            for (const auto& name : entries(bin)) EXPECT_EQ(name.find("quorvex-tmp"), std::string::npos) << name;
        }
    }
}

// Root may put something of its own at the link's name while a request is served. What the helper
// exchanged out goes back, and whatever stands under the temporary name is removed only while it
// is still the link the helper made: nothing of root's is deleted or left unnamed.
TEST_F(LinkInstallationTable, OnRequestWhatRootPutsThereMeanwhileIsNeverRemoved) {
    // The installer exchanges its new link with the entry at the destination, finds that what came
    // out is no link, and exchanges back. In the last row, first is exchanged out, second then
    // replaces the installer's link, and the exchange back returns first to the name and leaves
    // second under the temporary one.
    if (::geteuid() != 0) GTEST_SKIP() << "the installed tool must belong to root";
    auto r = [&](const char* relative) { return root.file(relative); };
    const std::string destination = r("usr/local/bin/quorvex");
    struct Case {
        const char* name;
        std::function<void()> beforeMove;     // after the check found a link there
        std::function<void()> beforeSwapBack; // the helper's link is at the name now
        std::function<void()> after;
        bool leftUnderTemporaryName;
    } cases[] = {
        {"root's file goes back",
         [&] { root.write("staged", "root's"); fs::rename(r("staged"), destination); }, [] {},
         [&] { EXPECT_EQ(TempDir::read(destination), "root's"); }, false},
        {"the name is moved away before the file goes back",
         [&] { root.write("staged", "root's"); fs::rename(r("staged"), destination); },
         [&] { fs::rename(destination, r("moved")); },
         [&] { EXPECT_EQ(TempDir::read(destination), "root's"); }, false},
        {"a folder, the name moved away",
         [&] {
             // A folder cannot be renamed over a link, so the link has to go first. The folder is
             // filled under another name and appears at the destination complete.
             fs::remove(destination);
             fs::create_directories(r("staged"));
             root.write("staged/data", "keep");
             fs::rename(r("staged"), destination);
         },
         [&] { fs::rename(destination, r("moved")); },
         [&] { EXPECT_EQ(TempDir::read(destination + "/data"), "keep"); }, false},
        {"another file renamed over the name",
         [&] { root.write("staged", "first"); fs::rename(r("staged"), destination); },
         [&] { root.write("staged", "second"); fs::rename(r("staged"), destination); },
         [&] { EXPECT_EQ(TempDir::read(destination), "first"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.file("usr"));
        fs::remove_all(r("moved"));
        fs::create_directories(bin);
        // The hooks stand for changes made after a link was found at the name, so each row has to
        // start with one there.
        fs::create_symlink(r("app/plain"), destination);
        LinkInstallation::setStepHook([&](LinkInstallation::PlacementStep step) {
            if (step == LinkInstallation::PlacementStep::move) c.beforeMove();
            if (step == LinkInstallation::PlacementStep::swapBack) c.beforeSwapBack();
        });
        auto refusal = LinkInstallation::installOnRequest(tool, destination, permitted, tool);
        // The hook outlives this call and refers to the current row, so it is cleared before an
        // ASSERT below can leave the test.
        LinkInstallation::setStepHook({});

        // Putting the foreign entry back does not count as success; the request is refused in each
        // row.
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->kind, Kind::failed);
        c.after();
        std::vector<std::string> temporary;
        for (const auto& name : entries(bin))
            if (name.find("quorvex-tmp") != std::string::npos) temporary.push_back(name);
        if (!c.leftUnderTemporaryName) {
            EXPECT_EQ(*refusal, (LinkInstallation::Refusal{Kind::failed, "cannot replace " + destination + ": it is not a symbolic link"}));
            EXPECT_EQ(temporary, std::vector<std::string>{});
            continue;
        }
        // Must be an ASSERT, because the next lines read the first element.
        ASSERT_EQ(temporary.size(), 1u);
        EXPECT_EQ(TempDir::read(bin + "/" + temporary[0]), "second");
        EXPECT_EQ(refusal->payload, "cannot replace " + destination + ": it changed meanwhile; what stood there is now " +
                                        bin + "/" + temporary[0]);
    }
}

// Root may put something of its own under the temporary name between the moment the helper made
// its link there and the moment it acts on that name. Whatever it is stays there untouched, is
// never moved onto the link's name, and the refusal says where it is; the link's name keeps what
// it held.
TEST_F(LinkInstallationTable, WhatRootPutsAtTheTemporaryNameIsNeitherMovedNorRemoved) {
    auto r = [&](const char* relative) { return root.file(relative); };
    const std::string destination = r("usr/local/bin/quorvex");
    // Puts one kind of entry under the name, the way root would: a rename over it, or in the
    // link's place once it is gone; `holds` tells it is still that entry.
    struct Planted {
        // The checks look at the entry's own type and then its content, so a link planted there is
        // not mistaken for the thing it points to.
        const char* kind;
        std::function<void(const std::string&)> put;
        std::function<bool(const std::string&)> holds;
    } planted[] = {
        {"file",
         [&](const std::string& at) { root.write("staged", "root's"); fs::rename(r("staged"), at); },
         [](const std::string& at) { return fs::is_regular_file(fs::symlink_status(at)) && TempDir::read(at) == "root's"; }},
        {"FIFO",
         [&](const std::string& at) { fs::remove(at); ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         [](const std::string& at) { return fs::is_fifo(fs::symlink_status(at)); }},
        {"folder",
         [&](const std::string& at) { fs::remove(at); fs::create_directory(at); std::ofstream(at + "/data") << "keep"; },
         [](const std::string& at) { return fs::is_directory(fs::symlink_status(at)) && TempDir::read(at + "/data") == "keep"; }},
        {"link",
         [&](const std::string& at) { fs::create_symlink(r("root's target"), r("staged")); fs::rename(r("staged"), at); },
         [&](const std::string& at) { return fs::is_symlink(fs::symlink_status(at)) && fs::read_symlink(at) == r("root's target"); }},
    };
    const bool asRoot = ::geteuid() == 0;
    // As root this makes 2 ways of calling, 2 steps, 2 starting states and 4 kinds of entry, so 32
    // runs; without root the requests drop out and 16 remain.
    for (bool onRequest : {false, true}) {
        if (onRequest && !asRoot) continue; // the installed tool must belong to root
        for (auto step : {LinkInstallation::PlacementStep::examine, LinkInstallation::PlacementStep::move}) {
            for (bool oldLink : {false, true}) {
                for (const auto& p : planted) {
                    SCOPED_TRACE(std::string(p.kind) + (onRequest ? ", on request" : ", own rights") +
                                 (step == LinkInstallation::PlacementStep::move ? ", before the move" : ", before the examination") +
                                 (oldLink ? ", over an old link" : ", no entry"));
                    fs::remove_all(root.file("usr"));
                    fs::create_directories(bin);
                    if (oldLink) fs::create_symlink(r("app/plain"), destination);
                    std::string temporary;
                    LinkInstallation::setStepHook([&](LinkInstallation::PlacementStep reached) {
                        if (reached != step) return;
                        // The temporary name is not known beforehand, so it is found by listing
                        // the folder while the installer is paused in the hook. It is kept outside
                        // the hook because the expected message and the checks below need it.
                        for (const auto& name : entries(bin))
                            if (name.find("quorvex-tmp") != std::string::npos) temporary = bin + "/" + name;
                        p.put(temporary);
                    });
                    auto refusal = onRequest ? LinkInstallation::installOnRequest(tool, destination, permitted, tool)
                                             : LinkInstallation::install(tool, destination, permitted);
                    LinkInstallation::setStepHook({});

                    // An empty name means the hook never ran at the chosen step or found no
                    // temporary entry, and then the checks below would prove nothing.
                    ASSERT_FALSE(temporary.empty());
                    EXPECT_EQ(refusal, (LinkInstallation::Refusal{
                                           Kind::failed, "cannot create the link " + destination + ": its temporary name " +
                                                             temporary + " was taken by something else meanwhile, which was left there"}))
                        << (refusal ? refusal->text() : "made");
                    EXPECT_TRUE(p.holds(temporary));
                    if (oldLink) {
                        EXPECT_EQ(linkContent(destination), r("app/plain"));
                    } else {
                        // With no old link the name must stay unused: the planted entry may not
                        // end up there, nor may a link of the installer's.
                        EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
                    }
                    std::vector<std::string> expected = {fs::path(temporary).filename()};
                    // The listing is sorted, and a name comes before any longer one that starts
                    // with it, so quorvex goes in front of a name beginning with quorvex-tmp.
                    if (oldLink) expected.insert(expected.begin(), "quorvex");
                    EXPECT_EQ(entries(bin), expected);
                }
            }
        }
    }
}
