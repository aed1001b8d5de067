#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <typeinfo>
#include <utility>

namespace quorvex {

// Hash of a highlighter's own state type: its hash() member when it has one, else std::hash.
template <class State>
struct HighlightStateHash {
    std::size_t operator()(const State& state) const {
        if constexpr (requires { { state.hash() } -> std::convertible_to<std::size_t>; }) {
            return state.hash();
        } else {
            return std::hash<State>{}(state);
        }
    }
};

inline std::size_t combineHashes(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The state at a row boundary with the highlighter's concrete state type erased, so that the
// cache, the checkpoints and the language records can hold any highlighter's state.
// The normal state of every highlighter is represented by an empty value (no box), so the
// common case costs no allocation and compares in one pointer test.
class HighlightState {
public:
    HighlightState() = default;

    static HighlightState normal() { return {}; }

    // The highlighter's normal state gives normal(); any other state is boxed.
    template <class H>
    static HighlightState wrap(const typename H::State& state) {
        if (state == H::normalState()) return {};
        HighlightState result;
        result.box_ = std::make_shared<const TypedBox<typename H::State>>(state);
        return result;
    }

    // The wrapped value when it is one of H's states, otherwise H's normal state: a state
    // made by another highlighter reads as normal.
    template <class H>
    typename H::State state() const {
        using State = typename H::State;
        if (box_ && box_->type() == typeid(State)) {
            return static_cast<const TypedBox<State>&>(*box_).value;
        }
        return H::normalState();
    }

    bool isNormal() const { return !box_; }

    // A presence marker, then the wrapped value's own hash.
    std::size_t hash() const {
        if (!box_) return 0;
        return combineHashes(1, box_->hash());
    }

    friend bool operator==(const HighlightState& a, const HighlightState& b) {
        if (a.box_ == b.box_) return true;
        if (!a.box_ || !b.box_) return false;
        return a.box_->equals(*b.box_);
    }

private:
    struct Box {
        virtual ~Box() = default;
        virtual const std::type_info& type() const = 0;
        virtual bool equals(const Box& other) const = 0;
        virtual std::size_t hash() const = 0;
    };

    template <class State>
    struct TypedBox final : Box {
        explicit TypedBox(State v) : value(std::move(v)) {}
        const std::type_info& type() const override { return typeid(State); }
        bool equals(const Box& other) const override {
            return other.type() == typeid(State) && static_cast<const TypedBox&>(other).value == value;
        }
        std::size_t hash() const override { return HighlightStateHash<State>{}(value); }
        State value;
    };

    std::shared_ptr<const Box> box_;
};

} // namespace quorvex

template <>
struct std::hash<quorvex::HighlightState> {
    std::size_t operator()(const quorvex::HighlightState& state) const { return state.hash(); }
};
