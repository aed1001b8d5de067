#pragma once

// Driving the application's save panel as a user does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <string>

namespace quorvex::testing {

// Goes to the path's folder, types its name into the panel's name field and clicks the Save
// button.
inline void chooseInSavePanel(QFileDialog* dialog, const std::string& path) {
    constexpr int deadline = 60'000; // milliseconds; generous, the machine is shared
    namespace fs = std::filesystem;
    const QString target = QString::fromStdString(fs::path(path).parent_path().string());
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_TRUE(model);
    if (dialog->directory().absolutePath() != target) dialog->setDirectory(target);
    // The panel takes a name once it has listed the folder (listing it selects the proposed
    // file again, which would put its name back into the field).
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) ++entries;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::size_t(model->rowCount(model->index(target))) >= entries && !model->canFetchMore(model->index(target)); },
        deadline));
    QApplication::processEvents();
    auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_TRUE(field && buttons);
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    if (!save) save = buttons->button(QDialogButtonBox::Open);
    ASSERT_TRUE(save);
    // On a loaded machine the listing can still end after the name was typed and put the proposed
    // name back (or an alert from a job can take a turn in between): the name is typed again
    // until it stays, as a user would.
    const QString name = QString::fromStdString(fs::path(path).filename().string());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (field->text() != name) {
                field->clear();
                QTest::keyClicks(field, name);
            }
            return field->text() == name && save->isEnabled();
        },
        deadline));
    QTest::mouseClick(save, Qt::LeftButton);
}

} // namespace quorvex::testing
