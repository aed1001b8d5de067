#pragma once

#include <QString>
#include <QUrl>

#include <string>
#include <string_view>

// The one conversion of file paths between their bytes and Qt's text. A Linux file name is bytes,
// usually UTF-8 but not always; Qt's own file-name codec (QFile::decodeName) turns every byte that
// is not UTF-8 into U+FFFD, after which the file cannot be found again. Here the UTF-8 parts
// decode as Qt would, and each byte that does not decode becomes an unpaired low surrogate
// (U+DC80 to U+DCFF) that encodes back to the same byte, so any path survives the round trip.
namespace quorvex::FileNames {

// A path's bytes as text for Qt: shown (an undecodable byte draws as a replacement mark) and
// handed back unchanged to pathBytes.
QString pathText(std::string_view bytes);
// The bytes of a path held as Qt text.
std::string pathBytes(const QString& text);
// A path held as Qt text, for showing: each byte that is not UTF-8 as U+FFFD.
QString shownPath(const QString& text);

// A path a file dialog chose. Qt's dialogs list names through the lossy codec, so a chosen file
// whose name is not UTF-8 comes back with U+FFFD in it: it is found again in its folder, when
// exactly one entry there shows that way. Any other path is returned as it is.
QString chosenPath(const QString& shown);

// The file address of a path, its bytes percent-encoded as they are.
QUrl fileAddress(std::string_view bytes);

// The path of a local file address, its percent-encoded bytes kept as they are: the desktop's own
// file dialogs hand over addresses, in which a name that is not UTF-8 survives.
QString addressPath(const QUrl& address);

} // namespace quorvex::FileNames
