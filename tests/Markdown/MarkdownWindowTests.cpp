// The Markdown page in the main window while a save writes the document's file.
#include <QProcess>
#include <QToolButton>

#include "Application/DocumentWindowFixture.hpp"
#include "Support/HeldMainQueue.hpp"
#include "Support/HeldRename.hpp"
#include "Views/FormatBar/FormatBar.hpp"
#include "Views/Markdown/MarkdownMode.hpp"
#include "Views/Markdown/MarkdownPreview.hpp"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

class MarkdownWindowTest : public DocumentWindowTest {};

// The user picks the page and saves at once: the render ends while the file is being written, and
// the page is shown once it is written, whether the save ends in a conflict (nothing is mapped
// again) or maps the saved file.
TEST_F(MarkdownWindowTest, APageRenderedWhileTheFileIsWrittenIsShown) {
    for (const bool conflict : {true, false}) {
        SCOPED_TRACE(conflict ? "another program wrote the file meanwhile" : "saved");
        const std::string path = temp.write(conflict ? "files/conflict.md" : "files/saved.md", "# Notes\n\ntext\n");
        auto document = open(path);
        edit(*document, {14, 14}, "more\n");
        DocumentView* view = document->view;
        {
            HeldRename rename(path);
            {
                // The render's result and the save's reports wait until the write is held.
                HeldMainQueue held(mainQueue);
                QTest::mouseClick(view->formatBar()->segment(FormatBar::Mode::markdown), Qt::LeftButton);
                ASSERT_TRUE(view->markdown().isShown());
                delegate->save();
                ASSERT_TRUE(QTest::qWaitFor([&] { return rename.holds() && held.holdsAny(); }, deadline));
            }
            if (conflict)
                ASSERT_EQ(QProcess::execute("/bin/sh", {"-c", "echo OTHER >> \"$0\"", QString::fromStdString(path)}), 0);
        }
        ASSERT_TRUE(waitForJobEnd());
        if (conflict) {
            QMessageBox* alert = sheetAlert();
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->text(), "conflict.md changed on disk");
            click(alert, "Cancel");
        } else {
            EXPECT_EQ(bytesOf(path), "# Notes\n\ntext\nmore\n");
        }
        MarkdownPreview* preview = view->markdown().preview();
        ASSERT_TRUE(view->markdown().isShown());
        // The heading and both paragraphs, once the page is loaded.
        auto blocks = [&] {
            auto answer = std::make_shared<std::optional<QVariant>>();
            preview->evaluate("document.querySelectorAll('h1, p').length", [answer](const QVariant& value) { *answer = value; });
            EXPECT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, deadline));
            return answer->value_or(QVariant()).toInt();
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return blocks() == 2; }, deadline));
    }
}

} // namespace
