#include "Platform/Qt/WindowFrame.hpp"

#include <QByteArray>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "Settings/UserDefaults.hpp"

namespace quorvex::WindowFrame {

namespace {

bool restoreEarlier(QWidget& window, const UserDefaults::Value& stored, EarlierRecord earlier) {
    if (!stored.is_array() || stored.size() != 4 ||
        !std::all_of(stored.begin(), stored.end(), [](const auto& value) { return value.is_number_integer(); }))
        return false;
    const QRect rect(stored[0].get<int>(), stored[1].get<int>(), stored[2].get<int>(), stored[3].get<int>());
    // A place on a screen that is gone would leave the window out of reach.
    if (rect.width() <= 0 || rect.height() <= 0 || !QGuiApplication::screenAt(rect.center())) return false;
    const QSize size = rect.size().expandedTo(window.minimumSize()).expandedTo(window.minimumSizeHint());
    if (earlier == EarlierRecord::contentArea) {
        window.setGeometry(QRect(rect.topLeft(), size));
    } else {
        window.resize(size);
        window.move(rect.topLeft());
    }
    return true;
}

} // namespace

bool restore(QWidget& window, const UserDefaults& defaults, const std::string& key, EarlierRecord earlier) {
    const std::optional<UserDefaults::Value> stored = defaults.object(key);
    if (!stored) return false;
    if (stored->is_string()) {
        const QByteArray record = QByteArray::fromBase64(QByteArray::fromStdString(stored->get<std::string>()));
        return !record.isEmpty() && window.restoreGeometry(record);
    }
    return restoreEarlier(window, *stored, earlier);
}

void save(const QWidget& window, UserDefaults& defaults, const std::string& key) {
    defaults.setString(key, window.saveGeometry().toBase64().toStdString());
}

} // namespace quorvex::WindowFrame
