/*
 * Turns path bytes into Qt text and back, giving each undecodable byte a UTF-16 unit of its own.
 * The rest builds on pathText and pathBytes: chosenPath opens a folder by the bytes pathBytes
 * gives, and both it and addressPath hand the bytes they find to pathText. Only chosenPath reads
 * the file system, and no state outlives a call.
 */
#include "Platform/Qt/FileNames.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>

#include <memory>
#include <optional>

#include "Platform/Paths.hpp"
#include "Platform/UTF8.hpp"

namespace quorvex::FileNames {

namespace {

constexpr char16_t escapedByteBase = 0xDC00; // + a byte of 0x80 or more

// Bytes below 0x80 are ASCII and decode by themselves, so the range starts at 0xDC80; byte 0xE9
// travels as 0xDCE9.
bool isEscapedByte(char16_t unit) { return unit >= escapedByteBase + 0x80 && unit <= escapedByteBase + 0xFF; }

} // namespace

QString pathText(std::string_view bytes) {
    QString text;
    text.reserve(qsizetype(bytes.size()));
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* const end = p + bytes.size();
    while (p < end) {
        const UTF8::Step step = UTF8::decodeStep(p, end);
        if (!step.valid) {
            // Every byte of an ill-formed subpart is kept on its own.
            for (int i = 0; i < step.length; ++i) text.append(QChar(char16_t(escapedByteBase + p[i])));
        } else if (step.scalar > 0xFFFF) {
            text.append(QChar(UTF8::highSurrogate(step.scalar)));
            text.append(QChar(UTF8::lowSurrogate(step.scalar)));
        } else {
            text.append(QChar(char16_t(step.scalar)));
        }
        // The loop counts on a length of at least 1, for ill-formed input too, or it would not
        // end.
        p += step.length;
    }
    return text;
}

std::string pathBytes(const QString& text) {
    std::string bytes;
    bytes.reserve(std::size_t(text.size()));
    const qsizetype count = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t unit = text[i].unicode();
        // Tested before the escaped bytes, because a real pair may end in their range: U+1F480 is
        // 0xD83D 0xDC80, and its second half must not come out as a lone byte 0x80.
        if (UTF8::isHighSurrogate(unit) && i + 1 < count && UTF8::isLowSurrogate(text[i + 1].unicode())) {
            UTF8::append(bytes, UTF8::scalarOfSurrogates(unit, text[i + 1].unicode()));
            ++i;
        } else if (isEscapedByte(unit)) {
            bytes.push_back(char(unit - escapedByteBase));
        } else {
            // A surrogate left over here stands for no byte and has no UTF-8 form, so U+FFFD takes
            // its place.
            UTF8::append(bytes, UTF8::isSurrogate(unit) ? UTF8::replacementCharacter : char32_t(unit));
        }
    }
    return bytes;
}

QString shownPath(const QString& text) {
    QString shown = text;
    for (QChar& unit : shown)
        if (isEscapedByte(unit.unicode())) unit = QChar(char16_t(UTF8::replacementCharacter));
    return shown;
}

QString chosenPath(const QString& shown) {
    if (!shown.contains(QChar(UTF8::replacementCharacter)) || QFileInfo::exists(shown)) return shown;
    const QFileInfo info(shown);
    const QString name = info.fileName();
    const QString folderText = QDir::cleanPath(info.absolutePath());
    // The folder may need finding again itself.
    const std::string folder = pathBytes(folderText == shown ? folderText : chosenPath(folderText));
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    std::optional<std::string> match;
    if (name.contains(QChar(UTF8::replacementCharacter))) {
        // When the folder cannot be opened the pointer is null: the loop is skipped and closedir
        // is not called.
        std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
        bool ambiguous = false;
        while (listing && !ambiguous) {
            const dirent* entry = ::readdir(listing.get());
            if (!entry) break;
            const std::string_view entryName(entry->d_name);
            if (QString::fromUtf8(entryName.data(), qsizetype(entryName.size())) != name) continue;
            ambiguous = match.has_value(); // two names that show the same: neither is chosen
            match = std::string(entryName);
        }
        if (ambiguous) match.reset();
    }
    // Without a match the name keeps its U+FFFD, but the folder part found above is still used.
    return match ? pathText(prefix + *match) : pathText(prefix) + name;
}

QUrl fileAddress(std::string_view bytes) {
    if (UTF8::isValid(byteView(bytes))) return QUrl::fromLocalFile(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
    return QUrl::fromEncoded(QByteArray::fromStdString(Paths::encodedFileAddress(bytes)));
}

QString addressPath(const QUrl& address) {
    if (!address.isLocalFile()) return QString();
    // The fully encoded path is plain ASCII, so toLatin1 loses nothing, and %E9 becomes the single
    // byte 0xE9.
    const QByteArray bytes = QByteArray::fromPercentEncoding(address.path(QUrl::FullyEncoded).toLatin1());
    return pathText(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

} // namespace quorvex::FileNames
