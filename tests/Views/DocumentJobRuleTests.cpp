// The one rule every job of a view checks before it applies what it worked out: its view still
// shows the document it began with, in the text it began with, it was not stopped, and no other
// job writes that document's file.
#include <gtest/gtest.h>

#include <memory>

#include "Views/Viewport/DocumentJobs.hpp"
#include "Views/ViewportSupport.hpp"

namespace quorvex::testing {
namespace {

class DocumentJobRule : public ViewportFixture {};

TEST_F(DocumentJobRule, AJobIsStaleOnceItsTextChangedOrAnotherDocumentIsShown) {
    struct Case {
        const char* change;
        std::function<void(EditedDocument&)> apply;
    };
    const Case cases[] = {
        {"nothing", [](EditedDocument&) {}},
        {"an edit", [](EditedDocument& shown) { shown.replace({1, 1}, byteView("x"), std::nullopt); }},
        // The text is the same again, but the job's offsets were counted before both edits.
        {"an edit undone", [](EditedDocument& shown) {
             shown.replace({1, 1}, byteView("x"), std::nullopt);
             shown.undoStack().undo(shown);
         }},
        {"another document", [this](EditedDocument&) { show("other\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        auto document = show("abc\n");
        std::shared_ptr<DocumentJob> job = model.jobs().begin();
        c.apply(*document);
        EXPECT_EQ(job->isCurrent(), std::string_view(c.change) == "nothing");
        EXPECT_FALSE(job->waitsForFileWrite());
        job->end();
    }
}

TEST_F(DocumentJobRule, StoppingRunsEachStopActionOnceAndAFileWriteHoldsTheOthersBack) {
    auto document = show("abc\n");
    int stops = 0;
    std::shared_ptr<DocumentJob> write = model.jobs().begin({.kind = DocumentJob::Kind::fileWrite, .stop = [&] { ++stops; }});
    std::shared_ptr<DocumentJob> count = model.jobs().begin({.stop = [&] { ++stops; }});
    EXPECT_TRUE(write->isCurrent()) << "a write does not wait for itself";
    EXPECT_FALSE(count->isCurrent());
    EXPECT_TRUE(count->waitsForFileWrite());
    bool resumed = false;
    model.jobs().afterFileWrites([&] { resumed = true; });
    write->end();
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(count->isCurrent());

    model.jobs().stopAll();
    EXPECT_EQ(stops, 1) << "only the running job is stopped";
    EXPECT_TRUE(count->wasStopped());
    EXPECT_FALSE(count->isCurrent());
    model.jobs().stopAll();
    EXPECT_EQ(stops, 1);
}

} // namespace
} // namespace quorvex::testing
