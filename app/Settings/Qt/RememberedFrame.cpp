/*
 * Keeps a window's frame under a defaults key as base64 text, and restores it from that text or
 * from an array of four integers.
 */
#include "Settings/Qt/RememberedFrame.hpp"

#include <QByteArray>
#include <QRect>

#include <algorithm>

#include "Settings/UserDefaults.hpp"

namespace quorvex::RememberedFrame {

bool restore(QWidget& window, const UserDefaults& defaults, const std::string& key, WindowFrame::EarlierRecord earlier) {
    // Comes before every return, so a window with nothing stored is watched too.
    WindowFrame::watch(window);
    const std::optional<UserDefaults::Value> stored = defaults.object(key);
    if (!stored) return false;
    if (stored->is_string())
        return WindowFrame::restore(window, QByteArray::fromBase64(QByteArray::fromStdString(stored->get<std::string>())));
    // Checked before the numbers are read: three entries, or a fraction among four, give false and
    // leave the frame alone.
    if (!stored->is_array() || stored->size() != 4 ||
        !std::all_of(stored->begin(), stored->end(), [](const auto& value) { return value.is_number_integer(); }))
        return false;
    const auto& numbers = *stored;
    // The order is x, y, width, height.
    return WindowFrame::restoreEarlier(
        window, QRect(numbers[0].get<int>(), numbers[1].get<int>(), numbers[2].get<int>(), numbers[3].get<int>()), earlier);
}

void save(const QWidget& window, UserDefaults& defaults, const std::string& key) {
    defaults.setString(key, WindowFrame::record(window).toBase64().toStdString());
}

} // namespace quorvex::RememberedFrame
