#include "Application/FileManagerReveal.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <filesystem>

#include "Platform/Qt/FileNames.hpp"

namespace quorvex::FileManagerReveal {

namespace {

Revealer& installed() {
    static Revealer revealer;
    return revealer;
}

} // namespace

void reveal(const std::string& path) {
    if (installed()) {
        installed()(path);
        return;
    }
    if (!showItemsOverDBus(path, QDBusConnection::sessionBus())) openContainingFolder(path);
}

void setRevealer(Revealer revealer) { installed() = std::move(revealer); }

bool showItemsOverDBus(const std::string& path, const QDBusConnection& bus) {
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    const QString uri = FileNames::fileAddress(path).toString(QUrl::FullyEncoded);
    // The second argument is the startup notification id; none is passed. The bus starts a file
    // manager that is activated on demand; without one it answers with an error at once.
    call << QStringList{uri} << QString();
    return bus.call(call, QDBus::Block, showItemsTimeout).type() == QDBusMessage::ReplyMessage;
}

void openContainingFolder(const std::string& path) {
    QDesktopServices::openUrl(FileNames::fileAddress(std::filesystem::path(path).parent_path().string()));
}

} // namespace quorvex::FileManagerReveal
