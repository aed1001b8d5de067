// Another program appends to a file while it is written in place (it has a second name): nothing
// it appends is lost without a word, whenever its appends come.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "Engine/CancelToken.hpp"
#include "Engine/FileWriter.hpp"
#include "Storage/MappedFile.hpp"
#include "Support/ShellCommand.hpp"
#include "Support/ScopedEnvironment.hpp"
#include "Support/TempDir.hpp"
#include "Support/UnprivilegedRun.hpp"

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;
using FileWriter::WriteError;

constexpr int appendedLines = 150;

std::string appendedText() {
    std::string text;
    for (int line = 0; line < appendedLines; ++line) text += "appended " + std::to_string(line) + "\n";
    return text;
}

std::string replaced(std::string text) {
    for (std::size_t at = 0; (at = text.find("alpha", at)) != std::string::npos; at += 5) text.replace(at, 5, "ALPHA");
    return text;
}

class InPlaceAppendRace : public ::testing::Test {
protected:
    void TearDown() override {
        FileWriter::setWriteStepHook({});
        FileWriter::setMappingsReadAfterWrites(true);
    }

    // Rounds of a save in place with a shell appending a line at a time (opening the file for each,
    // as `>>` does) from the moment before the last look at the file: whatever the order, every
    // line is in the file, after the saved text or, when the save kept its text beside, after the
    // old one.
    void raceRounds(int rounds) {
        std::string original;
        for (int line = 0; original.size() < (256 << 10); ++line) original += "alpha line " + std::to_string(line) + "\n";
        const std::string path = dir.file("app.log");
        const std::string done = dir.file("appender done");
        int told = 0;
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            fs::remove(path);
            fs::remove(dir.file("second name"));
            fs::remove(done);
            dir.write("app.log", original);
            fs::create_hard_link(path, dir.file("second name"));
            auto file = MappedFile::open(path);
            ASSERT_TRUE(file);
            bool started = false;
            FileWriter::setWriteStepHook([&](const std::string&, FileWriter::WriteStep step) {
                if (step != FileWriter::WriteStep::rename || std::exchange(started, true)) return;
                const std::string appender = "F=" + shellQuoted(path) + " D=" + shellQuoted(done) + " N=" +
                                             std::to_string(appendedLines) +
                                             "; (i=0; while [ $i -lt $N ]; do echo \"appended $i\" >> \"$F\"; "
                                             "i=$((i+1)); done; : > \"$D\") >/dev/null 2>&1 &";
                ASSERT_EQ(std::system(appender.c_str()), 0);
            });
            CancelToken token;
            const FileWriter::WriteResult result =
                FileWriter::saveLiteralReplacementSynchronously(*file, byteView("alpha"), byteView("ALPHA"), path, token);
            FileWriter::setWriteStepHook({});
            ASSERT_TRUE(started);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!fs::exists(done) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(fs::exists(done)) << "the appender did not finish";
            const std::string now = TempDir::read(path);
            EXPECT_EQ(TempDir::read(dir.file("second name")), now);
            if (result || result.error().kind == WriteError::Kind::appendedDuringWrite) {
                told += !result;
                EXPECT_EQ(now, replaced(original) + appendedText());
            } else {
                ASSERT_EQ(result.error().kind, WriteError::Kind::targetChanged) << result.error().description();
                ++told;
                EXPECT_EQ(now, original + appendedText());
                EXPECT_EQ(TempDir::read(result.error().path), replaced(original));
                fs::remove(result.error().path);
            }
            if (::testing::Test::HasFailure()) return;
        }
        // Every round is sound; a told one is where the first append came before the last look.
        std::printf("%d of %d rounds told another program's change\n", told, rounds);
    }

    TempDir dir;
    // The bytes held aside go to the private temporary folder below the cache.
    ScopedEnvironment cache{"XDG_CACHE_HOME", dir.file("cache")};
};

TEST_F(InPlaceAppendRace, AppendsDuringAnInPlaceSaveLandAfterTheText) { raceRounds(100); }

// The file's owner, without the privileges of root, has the same lease on it.
TEST_F(InPlaceAppendRace, AppendsDuringAnInPlaceSaveByTheOwnerLandAfterTheText) {
    QUORVEX_RUN_AS_UNPRIVILEGED_USER();
    raceRounds(100);
}

// A headless run reads its own mapping of the file to the end and keeps no copy of it: that
// mapping keeps other programs from being held off, and what they append during the copy is found
// behind the text, kept there and told.
TEST_F(InPlaceAppendRace, AppendsDuringAHeadlessInPlaceSaveAreKeptBehindTheText) {
    FileWriter::setMappingsReadAfterWrites(false);
    raceRounds(100);
}

// A program that holds the file open for writing can write at any moment, without opening it again:
// the save is refused before anything changes.
TEST_F(InPlaceAppendRace, AFileAnotherProgramHoldsOpenForWritingIsNotWrittenInPlace) {
    const std::string original = "alpha\nbeta\n";
    const std::string path = dir.write("app.log", original);
    fs::create_hard_link(path, dir.file("second name"));
    const std::string holding = dir.file("holding"), stop = dir.file("stop");
    ASSERT_EQ(std::system(("F=" + shellQuoted(path) + " H=" + shellQuoted(holding) + " S=" + shellQuoted(stop) +
                           "; (exec 3>>\"$F\"; : > \"$H\"; while [ ! -e \"$S\" ] && [ -e \"$H\" ]; do sleep 0.05; done; "
                           "echo last >&3) >/dev/null 2>&1 &")
                              .c_str()),
              0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(holding) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(holding));
    auto file = MappedFile::open(path);
    CancelToken token;
    const FileWriter::WriteResult result =
        FileWriter::saveLiteralReplacementSynchronously(*file, byteView("alpha"), byteView("ALPHA"), path, token);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, WriteError::Kind::otherWriter);
    EXPECT_EQ(result.error().writing(path).description(),
              "Another program is writing " + path +
                  ", so it was not written in place: what that program writes meanwhile would be lost. Nothing was "
                  "changed.");
    EXPECT_EQ(TempDir::read(path), original);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".quorvex-"), std::string::npos) << entry.path();
    // The other program writes its last line once the file has been read (and stops, as it does
    // when the folder goes away before).
    dir.write("stop", "");
}

} // namespace
} // namespace quorvex::testing
