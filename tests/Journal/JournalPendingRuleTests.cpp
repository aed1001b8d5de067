// The pending Replace All kept beside a journal's edits, judged against the file when it is read.
#include <gtest/gtest.h>

#include <fstream>

#include "Engine/JournalPendingRule.hpp"
#include "Journal/JournalFixture.hpp"

namespace quorvex {
namespace {

using State = JournalPendingRule::Reading::State;

// The replacement holds a non-ASCII letter and quotation marks, and the encoding is not UTF-8, so
// a slip in escaping or in storing the encoding shows when the rule is read back.
class JournalPendingRuleTest : public testing::JournalFixture {
protected:
    std::filesystem::path folder() const { return journal->directory(); }
    ReplacementRule rule = *ReplacementRule::make("world", "W\xC3\xB6rld \"quoted\"", TextEncoding::windows1252);
};

TEST_F(JournalPendingRuleTest, ReadsBackTheRuleAndHowTheFileStandsNow) {
    EXPECT_EQ(JournalPendingRule::read(folder(), *file).state, State::none);
    ASSERT_TRUE(JournalPendingRule::record(folder(), rule, *file));

    // Reading does not use the record up, so the same one can be judged again after each change to
    // the file.
    JournalPendingRule::Reading reading = JournalPendingRule::read(folder(), *file);
    EXPECT_EQ(reading.state, State::unchanged);
    ASSERT_TRUE(reading.rule);
    EXPECT_EQ(*reading.rule, rule) << "texts and encoding come back as they were";

    // The file is opened anew for each reading after a change, so that the judgement is made on
    // what now stands at the path.
    setModified(documentPath, 1'000'000, 0); // the same bytes, touched
    EXPECT_EQ(JournalPendingRule::read(folder(), *MappedFile::open(documentPath)).state, State::touched);

    // The new text is 24 bytes long instead of 13, so the size alone gives the change away.
    dir.write("document.txt", "Another text altogether\n");
    reading = JournalPendingRule::read(folder(), *MappedFile::open(documentPath));
    EXPECT_EQ(reading.state, State::changed);
    EXPECT_TRUE(reading.rule) << "kept to be told about, not applied";

    JournalPendingRule::remove(folder());
    EXPECT_EQ(JournalPendingRule::read(folder(), *file).state, State::none);
}

TEST_F(JournalPendingRuleTest, ADamagedRecordIsUnreadableAndSaysWhich) {
    const std::filesystem::path path = folder() / JournalPendingRule::fileName;
    // The first text is cut off, the second lacks the keys, and the third has them with values
    // that are not accepted.
    for (const std::string& damaged : {std::string("{\"pattern\":\"world\""), std::string("{}"),
                                      std::string("{\"pattern\":\"\",\"replacement\":\"x\",\"encoding\":\"UTF-8\",\"file\":\"{}\"}")}) {
        SCOPED_TRACE(damaged);
        // A file stream does not create folders, so the journal's folder must exist by now.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
        const JournalPendingRule::Reading reading = JournalPendingRule::read(folder(), *file);
        EXPECT_EQ(reading.state, State::unreadable);
        EXPECT_FALSE(reading.rule);
        EXPECT_EQ(reading.problem, "The journal file \u201C" + path.string() + "\u201D is damaged.");
    }
}

TEST_F(JournalPendingRuleTest, ANewBaselineRemovesTheRecord) {
    ASSERT_TRUE(JournalPendingRule::record(folder(), rule, *file));
    // The rule was recorded against the file as it stood under the former baseline, so a new one
    // drops it.
    journal->setBaseline(*file, buffer.get());
    EXPECT_EQ(JournalPendingRule::read(folder(), *file).state, State::none);
}

} // namespace
} // namespace quorvex
