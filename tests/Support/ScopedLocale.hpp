#pragma once

#include <QLocale>

namespace quorvex::testing {

// Makes locale the user's locale (what QLocale() answers) for a test's step, and puts the one
// before back afterwards, so that a test can check both English and German writing of numbers
// whatever locale the suite runs under.
class ScopedLocale {
public:
    explicit ScopedLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(previous_); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    QLocale previous_;
};

inline QLocale english() { return QLocale(QLocale::English, QLocale::UnitedStates); }
inline QLocale german() { return QLocale(QLocale::German, QLocale::Germany); }

} // namespace quorvex::testing
