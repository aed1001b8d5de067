#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace quorvex {

// Callbacks told about a change, in the order they were added. An observer may remove itself
// or others while being told; the ones removed are not called afterwards. Main thread only.
template <typename... Args>
class ObserverList {
public:
    using Observer = std::function<void(Args...)>;
    using Identifier = uint64_t;

    Identifier add(Observer observer) {
        const Identifier identifier = ++lastIdentifier_;
        entries_.push_back({identifier, std::move(observer)});
        return identifier;
    }

    void remove(Identifier identifier) {
        std::erase_if(entries_, [identifier](const Entry& entry) { return entry.identifier == identifier; });
    }

    void notify(Args... arguments) const {
        // Copy first: an observer may add or remove observers while it runs.
        const std::vector<Entry> current = entries_;
        for (const Entry& entry : current) {
            if (isPresent(entry.identifier)) entry.observer(arguments...);
        }
    }

    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        Identifier identifier;
        Observer observer;
    };

    bool isPresent(Identifier identifier) const {
        for (const Entry& entry : entries_) {
            if (entry.identifier == identifier) return true;
        }
        return false;
    }

    std::vector<Entry> entries_;
    Identifier lastIdentifier_ = 0;
};

} // namespace quorvex
