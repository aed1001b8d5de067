// Opening files from the iCloud Drive folder: placeholders stand for their files, and a file that
// would have to be downloaded first is refused with an alert while the rest of the request opens.
#include <cstdlib>

#include "Application/DocumentWindowFixture.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

class ICloudOpeningTest : public DocumentWindowTest {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) savedHome = home;
        ::setenv("HOME", (temp.path() / "home").c_str(), 1);
        fs::create_directories(drive);
        DocumentWindowTest::SetUp();
    }
    void TearDown() override {
        DocumentWindowTest::TearDown();
        ::setenv("HOME", savedHome.c_str(), 1);
    }
    std::vector<std::string> openNames() const {
        std::vector<std::string> names;
        for (const auto& document : delegate->documents()) names.push_back(fs::path(document->url).filename().string());
        return names;
    }

    std::string savedHome;
    fs::path drive = temp.path() / "home/Library/Mobile Documents/com~apple~CloudDocs";
};

TEST_F(ICloudOpeningTest, AFileStillInICloudIsRefusedAndTheRestOfTheRequestOpensInOrder) {
    const std::string local = temp.write("home/Library/Mobile Documents/com~apple~CloudDocs/here.txt", "here\n");
    temp.write("home/Library/Mobile Documents/com~apple~CloudDocs/.away.txt.icloud", "");
    const std::string downloaded = temp.write("home/Library/Mobile Documents/com~apple~CloudDocs/came.txt", "came\n");
    temp.write("home/Library/Mobile Documents/com~apple~CloudDocs/.came.txt.icloud", "");
    const std::string outside = temp.write("files/.kept.txt.icloud", "an ordinary hidden file\n");

    ModalAnswer answer;
    answer.arm("OK");
    delegate->openDocuments({QString::fromStdString((drive / ".away.txt.icloud").string()), QString::fromStdString(local),
                             QString::fromStdString((drive / ".came.txt.icloud").string()),
                             QString::fromStdString(outside)});
    EXPECT_TRUE(answer.seen);
    EXPECT_EQ(answer.text, "Cannot Open File");
    EXPECT_EQ(answer.informativeText, "Could not start downloading away.txt from iCloud: The download of \u201Caway.txt\u201D "
                                      "from iCloud Drive cannot start on this computer.");
    // A placeholder beside its downloaded file opens the file; outside iCloud Drive a name of
    // that shape is just a hidden file.
    EXPECT_EQ(openNames(), (std::vector<std::string>{"here.txt", "came.txt", ".kept.txt.icloud"}));
    EXPECT_EQ(delegate->documents()[1]->url, downloaded);
}

TEST_F(ICloudOpeningTest, WithoutTheFolderNothingIsTakenForAPlaceholder) {
    fs::remove_all(temp.path() / "home/Library");
    fs::create_directories(temp.path() / "home/Documents");
    const std::string hidden = temp.write("home/Documents/.notes.txt.icloud", "text\n");
    temp.write("home/Documents/notes.txt", "other\n");
    delegate->openDocuments({QString::fromStdString(hidden)});
    EXPECT_EQ(openNames(), std::vector<std::string>{".notes.txt.icloud"});
}

} // namespace
