#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <fstream>
#include <sstream>

#include "Views/Find/FindSupport.hpp"
#include "Views/Find/StreamedReplaceOffer.hpp"

namespace quorvex::testing {
namespace {

class StreamedOfferTest : public FindFixture {
protected:
    // Runs answer on the next modal window of type Dialog to appear, once.
    template <class Dialog>
    void whenShown(std::function<void(Dialog&)> answer) {
        auto* poll = new QTimer(window.get());
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
            if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget()); dialog && dialog->isVisible()) {
                poll->stop();
                poll->deleteLater();
                answer(*dialog);
            }
        });
        poll->start();
    }
    static QPushButton* button(QMessageBox& alert, const QString& title) {
        for (QAbstractButton* each : alert.buttons())
            if (each->text() == title) return qobject_cast<QPushButton*>(each);
        return nullptr;
    }
};

TEST_F(StreamedOfferTest, TheOfferNamesTheCountThePatternAndTheDocument) {
    EXPECT_EQ(StreamedReplaceOffer::title(2001, false), QLocale().toString(2001) + " matches is too many to replace as edits");
    EXPECT_EQ(StreamedReplaceOffer::title(1'000'000, true),
              QLocale().toString(1'000'000) + "+ matches is too many to replace as edits");
    EXPECT_EQ(StreamedReplaceOffer::informativeText("a\"b", "data.log"),
              "Quorvex can instead write the document with every match of “a\"b” replaced, reading it once and "
              "holding none of it. Replacing in the file rewrites data.log on disk — unsaved edits are included, but "
              "the change cannot be undone — or the result can go to a new file.");
    EXPECT_EQ(StreamedReplaceOffer::proposedFileName("/tmp/data.log"), "data (replaced).log");
    EXPECT_EQ(StreamedReplaceOffer::proposedFileName("/tmp/notes"), "notes (replaced)");
    EXPECT_EQ(StreamedReplaceOffer::proposedFileName("/tmp/archive.tar.gz"), "archive.tar (replaced).gz");
}

TEST_F(StreamedOfferTest, WritingToANewFileReplacesEveryMatchAndOpensTheResult) {
    std::string text;
    for (int i = 0; i < 2001; ++i) text.append("row ").append(1, char('0' + i % 10)).append("\n");
    auto document = open(text);
    document->replace({0, 0}, byteView("edited "), std::nullopt);
    std::string path = (std::filesystem::path(dir.path()) / "rows.txt").string();
    std::string expected = "edited ";
    for (int i = 0; i < 2001; ++i) expected.append("r").append(1, char('0' + i % 10)).append("\n");

    std::vector<std::string> opened;
    controller().onOfferStreamedRegexReplace = [&](const RegexReplacementRule& rule, int64_t count, bool truncated) {
        auto choice = StreamedReplaceOffer::ask(window.get(), StreamedReplaceOffer::title(count, truncated),
                                                StreamedReplaceOffer::informativeText(rule.pattern, "rows.txt"), false);
        if (choice != StreamedReplaceOffer::Choice::writeToNewFile) return;
        StreamedReplaceOffer::writeToNewFile(window.get(), document, path, rule,
                                             [&](const std::string& destination) { opened.push_back(destination); });
    };
    QString alertTitle, alertText;
    bool inPlaceEnabled = true;
    whenShown<QMessageBox>([&](QMessageBox& alert) {
        alertTitle = alert.text();
        alertText = alert.informativeText();
        inPlaceEnabled = button(alert, "Replace in File")->isEnabled();
        whenShown<QFileDialog>([&](QFileDialog& panel) {
            EXPECT_EQ(panel.selectedFiles().value(0).toStdString(),
                      (std::filesystem::path(dir.path()) / "rows (replaced).txt").string());
            QMetaObject::invokeMethod(&panel, "accept");
        });
        button(alert, "Write to New File…")->click();
    });

    controller().showFindBar(true);
    bar().regularExpressionItem()->setChecked(true);
    bar().searchField()->setText("row (\\d)");
    bar().replacementField()->setText("r$1");
    QTest::mouseClick(bar().replaceAllButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !opened.empty(); }));
    EXPECT_EQ(alertTitle, QLocale().toString(2001) + " matches is too many to replace as edits");
    EXPECT_TRUE(alertText.contains("“row (\\d)” replaced"));
    EXPECT_FALSE(inPlaceEnabled);
    std::string destination = (std::filesystem::path(dir.path()) / "rows (replaced).txt").string();
    EXPECT_EQ(opened.front(), destination);
    std::ifstream in(destination, std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), expected) << "unsaved edits are written too";
    EXPECT_EQ(contents(*document).substr(0, 13), "edited row 0\n") << "the document itself is not changed";
}

} // namespace
} // namespace quorvex::testing
