#pragma once

#include <functional>

#include "Platform/ObserverList.hpp"

namespace quorvex {

// What the settings need of the software updater: its switch for automatic checks, which the
// updater keeps itself.
class Updater {
public:
    virtual ~Updater() = default;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
};

// The updater's automatic-check switch as the General pane shows it. It is read from the updater
// once, when this object is made; assigning stores the value and then sets the updater's switch.
class UpdateSettings {
public:
    explicit UpdateSettings(Updater& updater)
        : updater_(updater), checksAutomatically_(updater.automaticallyChecksForUpdates()) {}
    UpdateSettings(const UpdateSettings&) = delete;
    UpdateSettings& operator=(const UpdateSettings&) = delete;

    bool checksAutomatically() const { return checksAutomatically_; }
    void setChecksAutomatically(bool value) {
        checksAutomatically_ = value;
        updater_.setAutomaticallyChecksForUpdates(checksAutomatically_);
        observers_.notify();
    }

    using ObserverIdentifier = ObserverList<>::Identifier;
    ObserverIdentifier addObserver(std::function<void()> observer) { return observers_.add(std::move(observer)); }
    void removeObserver(ObserverIdentifier identifier) { observers_.remove(identifier); }

private:
    Updater& updater_;
    bool checksAutomatically_;
    ObserverList<> observers_;
};

} // namespace quorvex
