// Every writer of the window and of the command line, over every kind of file users have: a write
// changes the file's text and nothing else about it (its links, owner, group, mode, access list and
// extended attributes), or says why it cannot before anything changes.
#include "Application/DocumentWindowFixture.hpp"
#include "Support/ShownTitle.hpp"

#include <sys/xattr.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "Editing/OtherLineList.hpp"
#include "Formatting/FormattingOptions.hpp"
#include "Application/FindBarReplaceAll.hpp"
#include "Support/HeadlessHarness.hpp"
#include "Support/UnprivilegedRun.hpp"
#include "Views/Formatting/FormattingCommand.hpp"
#include "Views/Progress/LongJobSlot.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

// The writer the table runs as when it runs as root, and a user the access lists name.
constexpr uid_t nobody = 65534;
constexpr uid_t stranger = 4242;
// Set by the root run for the unprivileged run it starts: the folder where it made the files.
constexpr const char* fixturesVariable = "QUORVEX_FILE_KINDS_FIXTURES";

enum class Kind { plain, hardLinks, accessList, attribute, privilegedAttribute, otherOwner, symbolicLink, readOnlyFolder };
constexpr Kind kinds[] = {Kind::plain,      Kind::hardLinks,    Kind::accessList,    Kind::attribute,
                          Kind::privilegedAttribute, Kind::otherOwner, Kind::symbolicLink, Kind::readOnlyFolder};

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::plain: return "plain";
    case Kind::hardLinks: return "two hard links";
    case Kind::accessList: return "ACL";
    case Kind::attribute: return "user.tag";
    case Kind::privilegedAttribute: return "security attribute only root may set";
    case Kind::otherOwner: return "other owner, group-writable";
    case Kind::symbolicLink: return "symbolic link";
    case Kind::readOnlyFolder: return "read-only folder";
    }
    return "";
}

enum class Writer { save, saveAs, replaceInFile, convert, formatting, processLines, replaceOption };
constexpr Writer writers[] = {Writer::save,       Writer::saveAs,       Writer::replaceInFile, Writer::convert,
                              Writer::formatting, Writer::processLines, Writer::replaceOption};

const char* writerName(Writer writer) {
    switch (writer) {
    case Writer::save: return "Save";
    case Writer::saveAs: return "Save As over";
    case Writer::replaceInFile: return "Replace in File";
    case Writer::convert: return "Convert to UTF-8";
    case Writer::formatting: return "streamed formatting";
    case Writer::processLines: return "Process Lines back";
    case Writer::replaceOption: return "--replace";
    }
    return "";
}

// 2001 rows of the start and a digit: more matches than Replace All makes as edits.
std::string rows(const char* start) {
    std::string text;
    for (int i = 0; i < 2001; ++i) text.append(start).append(1, char('0' + i % 10)).append("\n");
    return text;
}

// A JSON array past the size formatted in memory, so that Pretty Print runs streamed.
std::string largeJSON() {
    std::string text = "[";
    while (text.size() <= std::size_t(FormattingCommand::largestInMemoryRange)) text += "{\"n\":12345,\"s\":\"abc\"},";
    text.back() = ']';
    return text + "\n";
}

// What the file holds before each writer runs.
std::string original(Writer writer) {
    switch (writer) {
    case Writer::replaceInFile: return rows("row ");
    case Writer::convert: return "caf\xE9\n";
    case Writer::formatting: return largeJSON();
    case Writer::processLines: return "b\na\nb\nc\n";
    default: return "alpha\nbeta\n";
    }
}

// The access list "user::rw-, user:4242:rw-, group::r--, mask::rw-, other::r--" as the kernel
// stores it: the group's own entry reads only, the mode's group bits show the mask.
std::string accessListBytes() {
    std::string bytes;
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(char((value >> (8 * i)) & 0xFF));
    };
    put(2, 4); // version
    const uint32_t undefined = 0xFFFFFFFF;
    const std::pair<uint16_t, std::pair<uint16_t, uint32_t>> entries[] = {
        {0x01, {6, undefined}}, {0x02, {6, stranger}}, {0x04, {4, undefined}}, {0x10, {6, undefined}}, {0x20, {4, undefined}}};
    for (const auto& [tag, entry] : entries) {
        put(tag, 2);
        put(entry.first, 2);
        put(entry.second, 4);
    }
    return bytes;
}

std::optional<std::string> attribute(const std::string& path, const char* name) {
    std::string value(4096, '\0');
    const ssize_t length = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (length < 0) return std::nullopt;
    value.resize(std::size_t(length));
    return value;
}

// What the system knows of the file at <cell>/f (followed through a link) and around it.
struct FileState {
    std::string text;
    nlink_t links = 0;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    std::optional<std::string> accessList, tag, security;
    bool isLink = false;
    std::string otherName; // for two hard links: the text under the other name
    std::vector<std::string> names;
};

FileState stateOf(const fs::path& cell) {
    FileState state;
    const std::string path = (cell / "f").string();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return state;
    state.text = bytesOf(path);
    state.links = info.st_nlink;
    state.owner = info.st_uid;
    state.group = info.st_gid;
    state.mode = info.st_mode & 07777;
    state.accessList = attribute(path, "system.posix_acl_access");
    state.tag = attribute(path, "user.tag");
    state.security = attribute(path, "security.quorvex-test");
    state.isLink = fs::is_symlink(path);
    if (fs::exists(cell / "g")) state.otherName = bytesOf((cell / "g").string());
    state.names = namesIn(cell);
    return state;
}

std::string octal(mode_t mode) {
    std::ostringstream text;
    text << std::oct << mode;
    return text.str();
}

// How the state after a write differs from the state before, the text aside: nothing when the
// file is what it was to everyone else.
std::vector<std::string> differences(const FileState& before, const FileState& after, bool twoLinks) {
    std::vector<std::string> found;
    if (after.links != before.links)
        found.push_back("links " + std::to_string(before.links) + "→" + std::to_string(after.links));
    if (twoLinks && after.otherName != after.text) found.push_back("other name keeps the old text");
    if (after.owner != before.owner)
        found.push_back("owner " + std::to_string(before.owner) + "→" + std::to_string(after.owner));
    if (after.group != before.group)
        found.push_back("group " + std::to_string(before.group) + "→" + std::to_string(after.group));
    if (after.mode != before.mode) found.push_back("mode " + octal(before.mode) + "→" + octal(after.mode));
    if (after.accessList != before.accessList) found.push_back(after.accessList ? "ACL changed" : "ACL lost");
    if (after.tag != before.tag || after.security != before.security)
        found.push_back(after.tag || after.security ? "attribute changed" : "attribute lost");
    if (after.isLink != before.isLink) found.push_back("link replaced");
    if (after.names != before.names) found.push_back("files beside it changed");
    return found;
}

// Answers the alerts the writers show: offers and confirmations with the button that goes on, and
// anything else (a failure) with its first button, keeping what it said.
class AlertAnswers {
public:
    explicit AlertAnswers(QWidget* window) {
        QObject::connect(&timer_, &QTimer::timeout, [this, window] {
            QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                for (auto* child : window->findChildren<QMessageBox*>())
                    if (child->isVisible()) box = child;
            if (!box || answered_.contains(box)) return;
            answered_.insert(box);
            const QString text = box->text();
            for (const auto& [start, button] : goOn) {
                if (!text.contains(start)) continue;
                for (QAbstractButton* each : box->buttons())
                    if (shownTitle(each->text()) == button) return each->click();
            }
            told += (told.empty() ? "" : " | ") + text.toStdString() + ": " + box->informativeText().toStdString();
            if (!box->buttons().isEmpty()) box->buttons().front()->click();
        });
        timer_.start(20);
    }
    std::string told;

private:
    const std::vector<std::pair<QString, QString>> goOn = {
        {"too many to replace as edits", "Replace in File"},
        {"to UTF-8?", "Convert"},
        {"already exists", "Yes"},
        {"Save changes to", "Don't Save"},
    };
    QTimer timer_;
    QSet<QMessageBox*> answered_;
};

class FileKindsTest : public DocumentWindowTest {
protected:
    // Makes <base>/<kind>-<writer>/f of the kind, holding the writer's original text, and answers
    // the cell's folder; nothing where this machine or user cannot make that kind (why, in reason).
    // With writer set, the files are given to that user (a run as root makes them for "nobody").
    static std::optional<fs::path> makeCell(const fs::path& base, Kind kind, Writer writer,
                                            std::optional<uid_t> writerUser, std::string& reason) {
        const fs::path cell = base / (std::to_string(int(kind)) + "-" + std::to_string(int(writer)));
        fs::create_directories(cell);
        const std::string file = (cell / (kind == Kind::symbolicLink ? "real" : "f")).string();
        std::ofstream(file, std::ios::binary) << original(writer);
        ::chmod(file.c_str(), 0644);
        // Made by root for the writer: everything is the writer's unless the kind says otherwise.
        auto give = [&](const fs::path& path, uid_t owner, gid_t group) {
            return !writerUser || ::lchown(path.c_str(), owner, group) == 0;
        };
        const uid_t user = writerUser.value_or(::geteuid());
        if (!give(cell, user, user) || !give(file, user, user)) return reason = "cannot give files away", std::nullopt;
        switch (kind) {
        case Kind::plain: break;
        case Kind::hardLinks: fs::create_hard_link(file, cell / "g"); break;
        case Kind::accessList: {
            const std::string list = accessListBytes();
            if (::setxattr(file.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
                return reason = std::string("no access lists on this file system: ") + std::strerror(errno), std::nullopt;
            break;
        }
        case Kind::attribute:
            if (::setxattr(file.c_str(), "user.tag", "x", 1, 0) != 0)
                return reason = std::string("no user attributes on this file system: ") + std::strerror(errno), std::nullopt;
            break;
        case Kind::privilegedAttribute:
            // One the writer may read but not give a new file.
            if (!writerUser) return reason = "only root can set a security attribute", std::nullopt;
            if (::setxattr(file.c_str(), "security.quorvex-test", "x", 1, 0) != 0)
                return reason = std::string("no security attributes on this file system: ") + std::strerror(errno), std::nullopt;
            break;
        case Kind::otherOwner:
            // Root's, writable by the writer's group, in a folder the writer may write.
            if (!writerUser) return reason = "only root can make a file of another owner", std::nullopt;
            if (!give(file, 0, *writerUser) || ::chmod(file.c_str(), 0664) != 0)
                return reason = "cannot give files away", std::nullopt;
            break;
        case Kind::symbolicLink:
            fs::create_symlink("real", cell / "f");
            if (!give(cell / "f", user, user)) return reason = "cannot give files away", std::nullopt;
            break;
        case Kind::readOnlyFolder:
            // The writer may write the file but not the folder.
            if (!give(cell, 0, 0) || ::chmod(cell.c_str(), 0555) != 0) return reason = "cannot lock the folder", std::nullopt;
            break;
        }
        return cell;
    }

    // Runs the writer on <cell>/f; answers the text the file should hold afterwards, and keeps in
    // told what the writer said when it did not write.
    std::string run(Writer writer, const fs::path& cell, std::string& told) {
        const std::string path = (cell / "f").string();
        AlertAnswers answers(delegate->window());
        std::string expected;
        switch (writer) {
        case Writer::save: {
            auto document = open(path);
            edit(*document, {0, 5}, "ALPHA");
            delegate->save();
            expected = "ALPHA\nbeta\n";
            break;
        }
        case Writer::saveAs: {
            auto document = open(temp.write("elsewhere.txt", "alpha\nbeta\n"));
            edit(*document, {0, 5}, "ALPHA");
            delegate->saveAs();
            QFileDialog* dialog = panel();
            EXPECT_TRUE(dialog);
            if (dialog) choose(dialog, path);
            expected = "ALPHA\nbeta\n";
            break;
        }
        case Writer::replaceInFile: {
            auto document = open(path);
            replaceAllWithExpression(*document->view, "row (\\d)", "r$1");
            expected = rows("r");
            // The offer comes a moment after the count; the job starts once it is answered.
            (void)QTest::qWaitFor([&] { return delegate->isRunningJob() || bytesOf((cell / "f").string()) == expected ||
                                               !answers.told.empty(); }, deadline);
            break;
        }
        case Writer::convert: {
            open(path);
            delegate->convertToUTF8();
            (void)QTest::qWaitFor([&] { return delegate->isRunningJob() || bytesOf(path) != original(writer); }, deadline);
            expected = "caf\xC3\xA9\n";
            break;
        }
        case Writer::formatting: {
            auto document = open(path);
            FormattingCommand::run(FormattingStyle::pretty, *document->view, delegate->settings());
            EXPECT_TRUE(QTest::qWaitFor([&] { return !LongJobSlot::shared().isBusy(); }, deadline));
            expected = shownText(*document);
            EXPECT_NE(expected, original(writer)) << "not formatted";
            delegate->save();
            break;
        }
        case Writer::processLines: {
            auto document = open(path);
            std::optional<StreamedLinesResult> result;
            document->view->streamSetOperation(SetOperationKind::subtract,
                                               OtherLineList::file(temp.write("other.txt", "a\n")), {},
                                               delegate->checkedDestination(path),
                                               [&](const StreamedLinesResult& each) { result = each; });
            EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, deadline));
            if (result && result->error) {
                try {
                    std::rethrow_exception(result->error);
                } catch (const std::exception& error) {
                    told = error.what();
                }
            }
            expected = "b\nb\nc\n";
            break;
        }
        case Writer::replaceOption: {
            const HeadlessResult result = runQuorvex({"--replace", "alpha", "ALPHA", path, path});
            if (result.status != 0) told = result.err;
            expected = "ALPHA\nbeta\n";
            break;
        }
        }
        EXPECT_TRUE(waitForJobEnd());
        QTest::qWait(100); // an alert shown as the job ends
        if (told.empty()) told = answers.told;
        while (!delegate->documents().empty()) {
            const std::size_t count = delegate->documents().size();
            delegate->closeActiveDocument();
            if (!QTest::qWaitFor([&] { return delegate->documents().size() < count; }, deadline)) break;
        }
        return expected;
    }

    // Runs every writer over every kind made under base and checks each cell; returns the table of
    // outcomes.
    std::string runTable(const fs::path& base, const std::map<Kind, std::string>& unavailable) {
        std::ostringstream table;
        for (Kind kind : kinds) {
            table << kindName(kind) << ":\n";
            if (auto reason = unavailable.find(kind); reason != unavailable.end()) {
                table << "  skipped: " << reason->second << "\n";
                continue;
            }
            for (Writer writer : writers) {
                SCOPED_TRACE(std::string(kindName(kind)) + " × " + writerName(writer));
                const fs::path cell = base / (std::to_string(int(kind)) + "-" + std::to_string(int(writer)));
                const FileState before = stateOf(cell);
                std::string told;
                const std::string expected = run(writer, cell, told);
                const FileState after = stateOf(cell);
                std::vector<std::string> changed = differences(before, after, kind == Kind::hardLinks);
                if (after.text != expected) changed.insert(changed.begin(), after.text == before.text ? "text unchanged" : "text wrong");
                EXPECT_TRUE(told.empty()) << told;
                EXPECT_TRUE(changed.empty()) << ::testing::PrintToString(changed);
                std::string outcome;
                for (const auto& each : changed) outcome += (outcome.empty() ? "" : ", ") + each;
                if (!told.empty()) outcome += (outcome.empty() ? "told: " : "; told: ") + told;
                table << "  " << writerName(writer) << ": " << (outcome.empty() ? "kept" : outcome) << "\n";
            }
        }
        return table.str();
    }
};

// Root is bound by no permission: the table runs as "nobody", over files root makes for it (one of
// them root's own, which "nobody" may write through its group). As any other user, it runs over
// files of that user, without the kind only root can make.
TEST_F(FileKindsTest, EveryWriterChangesOnlyTheTextOfEveryKindOfFile) {
    const char* prepared = std::getenv(fixturesVariable);
    if (::geteuid() == 0 && !prepared) {
        TempDir shared{folderOpenToUnprivilegedUser()};
        ::chmod(shared.path().c_str(), 0755);
        ASSERT_EQ(::chown(shared.path().c_str(), nobody, nobody), 0);
        std::map<Kind, std::string> unavailable;
        for (Kind kind : kinds)
            for (Writer writer : writers) {
                std::string reason;
                if (!makeCell(shared.path(), kind, writer, nobody, reason)) unavailable[kind] = reason;
            }
        std::string skipped;
        for (const auto& [kind, reason] : unavailable) skipped += std::to_string(int(kind)) + "=" + reason + ";";
        ::setenv(fixturesVariable, shared.path().c_str(), 1);
        ::setenv("QUORVEX_FILE_KINDS_UNAVAILABLE", skipped.c_str(), 1);
        const auto ran = runAgainAsUnprivilegedUser();
        ::unsetenv(fixturesVariable);
        for (const auto& entry : fs::recursive_directory_iterator(shared.path()))
            if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
        std::cout << bytesOf((shared.path() / "table.txt").string());
        if (ran && !ran->empty()) GTEST_SKIP() << *ran;
        return;
    }
    std::map<Kind, std::string> unavailable;
    fs::path base;
    std::optional<TempDir> own;
    if (prepared) {
        base = prepared;
        std::string skipped = std::getenv("QUORVEX_FILE_KINDS_UNAVAILABLE") ? std::getenv("QUORVEX_FILE_KINDS_UNAVAILABLE") : "";
        for (std::size_t at = 0; at < skipped.size();) {
            const std::size_t end = skipped.find(';', at);
            const std::string entry = skipped.substr(at, end - at);
            unavailable[Kind(std::stoi(entry.substr(0, entry.find('='))))] = entry.substr(entry.find('=') + 1);
            at = end + 1;
        }
    } else {
        own.emplace();
        base = own->path();
        for (Kind kind : kinds)
            for (Writer writer : writers) {
                std::string reason;
                if (!makeCell(base, kind, writer, std::nullopt, reason)) unavailable[kind] = reason;
            }
    }
    const std::string table = runTable(base, unavailable);
    std::ofstream(base / "table.txt") << table;
    if (!prepared) {
        for (const auto& entry : fs::recursive_directory_iterator(base))
            if (entry.is_directory()) ::chmod(entry.path().c_str(), 0755);
        std::cout << table;
    }
}

} // namespace
