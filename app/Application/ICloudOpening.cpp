// The entry every request to open files passes through, with the iCloud Drive folder's part: a
// hidden placeholder stands for the file of its name, and a file that still has to come down
// from iCloud cannot be mapped. This computer has no way to download one (UbiquitousFile), so
// such a file is not opened and an alert says why; the other files of the request open.
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>

#include "Application/AppDelegate.hpp"
#include "Application/CommandLineToolAlerts.hpp"
#include "Engine/UbiquitousFile.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Qt/FileNames.hpp"

namespace quorvex {

namespace {

// ".<name>.icloud" in the same folder stands for <name>.
QString placeholderTarget(const QString& path) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (!name.startsWith('.') || !name.endsWith(".icloud") || name.size() <= 8) return path;
    return info.dir().filePath(name.mid(1, name.size() - 1 - 7));
}

} // namespace

void AppDelegate::openDocuments(const QStringList& paths) {
    const std::optional<std::string> drive = UbiquitousFile::iCloudDriveFolder(Paths::homeFolder().string());
    auto inDrive = [&](const QString& path) { return drive && FileNames::pathBytes(path).starts_with(*drive); };
    QStringList ready;
    for (const QString& path : paths) {
        QString resolved = QFileInfo(path).absoluteFilePath();
        if (!inDrive(resolved)) {
            ready << resolved;
            continue;
        }
        resolved = placeholderTarget(resolved);
        if (!UbiquitousFile::needsDownload(FileNames::pathBytes(resolved))) {
            ready << resolved;
            continue;
        }
        try {
            UbiquitousFile::startDownload(FileNames::pathBytes(resolved));
        } catch (const UbiquitousFile::DownloadError& error) {
            CommandLineToolAlert alert;
            alert.style = CommandLineToolAlert::Style::warning;
            alert.title = "Cannot Open File";
            alert.text = "Could not start downloading " + QFileInfo(resolved).fileName().toStdString() +
                         " from iCloud: " + error.what();
            CommandLineToolAlerts::present(alert, shownWindow());
        }
    }
    openReadyDocuments(ready);
}

} // namespace quorvex
