#pragma once

#include <QString>

namespace quorvex::testing {

// The text a title shows: "&&" is an "&", a single "&" marks the letter that Alt presses (menus,
// buttons, the buttons of every alert).
inline QString shownTitle(QString title) {
    return title.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove('&').replace('\x01', '&');
}

} // namespace quorvex::testing
