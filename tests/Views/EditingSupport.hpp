#pragma once

#include <QTest>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Views/ViewportWidgetSupport.hpp"

namespace quorvex::testing {

// What a user does to the view: types text, presses a chord, or picks a command from a menu.
struct Typing {
    std::string utf8;
};
struct Chord {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
using UserAction = std::variant<Typing, Chord, ViewportCommand>;

inline UserAction typing(std::string utf8) { return Typing{std::move(utf8)}; }
inline UserAction key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { return Chord{key, modifiers}; }
inline UserAction command(ViewportCommand command) { return command; }

// A parameterised test's name from a sentence.
inline std::string caseName(std::string_view sentence) {
    std::string name;
    bool upper = true;
    for (char c : sentence) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name.push_back(upper ? char(std::toupper(static_cast<unsigned char>(c))) : c);
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

// The viewport in a shown window, with its beeps, alerts and unrepresentable texts counted.
class EditingTest : public ViewportViewTest {
protected:
    void SetUp() override {
        ViewportViewTest::SetUp();
        model().beep = [this] { ++beeps; };
        view().editor().presentSelectionTooLarge = [this] { ++alerts; };
        view().editor().onUnrepresentableText = [this](const std::u16string& text) { unrepresentable.push_back(text); };
    }

    std::shared_ptr<EditedDocument> open(std::string_view contents, bool editable = true,
                                         TextEncoding encoding = TextEncoding::utf8, std::string_view newline = "\n") {
        auto document = ViewportViewTest::open(contents, editable);
        document->setEncoding(encoding);
        document->setNewlineBytes(toBytes(newline));
        model().setTextEncoding(encoding);
        return document;
    }

    // Real key events: a typed character arrives as a key press carrying its text.
    void perform(const UserAction& action) {
        if (auto* typed = std::get_if<Typing>(&action)) {
            QString text = QString::fromUtf8(typed->utf8.data(), qsizetype(typed->utf8.size()));
            for (qsizetype i = 0; i < text.size();) {
                qsizetype length = text.at(i).isHighSurrogate() ? 2 : 1;
                QTest::sendKeyEvent(QTest::Click, &view(), Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
                i += length;
            }
        } else if (auto* chord = std::get_if<Chord>(&action)) {
            QTest::keyClick(&view(), chord->key, chord->modifiers);
        } else {
            view().perform(std::get<ViewportCommand>(action));
        }
    }

    int beeps = 0;
    int alerts = 0;
    std::vector<std::u16string> unrepresentable;
};

} // namespace quorvex::testing
