#pragma once

#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "Document/DocumentFixture.hpp"
#include "Engine/EditedDocument.hpp"
#include "Engine/FileFormat.hpp"
#include "Platform/Dispatch.hpp"
#include "Platform/Qt/QtMainQueueDriver.hpp"
#include "Views/Document/DocumentView.hpp"
#include "Views/Viewport/ViewportView.hpp"

namespace quorvex::testing {

// Generous: whole-document jobs over tens of megabytes take long on a loaded machine under the sanitizers.
inline bool eventually(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 90'000); }

// A shown document view over files of the fixture's folder, with the main queue served by the
// widgets' event loop (background work reports there).
class ShownDocumentView : public DocumentFixture {
protected:
    void SetUp() override {
        Dispatch::setMainQueueDriver(&mainQueue);
        view = std::make_unique<DocumentView>();
        view->resize(600, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    std::shared_ptr<MappedFile> open(const std::string& contents, const std::string& name = "shown.txt") {
        auto file = mapFile(name, contents);
        view->load(file, indexOf(*file));
        view->setFileFormat(FileFormat::detect(*file));
        return file;
    }

    void TearDown() override {
        view.reset();
        Dispatch::setMainQueueDriver(nullptr);
    }

    ViewportModel& model() { return view->viewport()->model(); }
    std::string shownText() { return text(view->document()->bytes({0, view->document()->length()})); }

    QtMainQueueDriver mainQueue;
    std::unique_ptr<DocumentView> view;
};

} // namespace quorvex::testing
