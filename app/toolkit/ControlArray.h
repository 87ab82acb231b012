// A control array: controls of one kind under one name, each with an index.
// Indices need not be contiguous (members 0 and 2 without a 1). The members
// share one handler for each event, which receives the member's index first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/toolkit/Event.h"

namespace velnoria::ui {

template <class T>
class ControlArray {
public:
    // Creates member `index` from `args` (the control's own constructor
    // arguments). Members are created before the array's handlers are connected.
    template <class... A>
    T& Load(std::int16_t index, A&&... args) {
        auto member = std::make_unique<T>(std::forward<A>(args)...);
        T& ref = *member;
        members_[index] = std::move(member);
        return ref;
    }

    // Member `index`. Asking for a member that does not exist is a programming
    // error: it throws std::out_of_range.
    T& operator()(std::int16_t index) const {
        auto it = members_.find(index);
        if (it == members_.end()) {
            throw std::out_of_range("control array has no member " + std::to_string(index));
        }
        return *it->second;
    }

    bool Exists(std::int16_t index) const { return members_.count(index) != 0; }

    std::vector<std::int16_t> Indices() const {
        std::vector<std::int16_t> out;
        for (const auto& m : members_) out.push_back(m.first);
        return out;
    }

    // Connects `handler` to event `event` of every member; the handler gets the
    // member's index followed by the event's own arguments.
    template <class... Args, class F>
    void Connect(Event<Args...> T::*event, F handler) {
        for (auto& [index, member] : members_) {
            (member.get()->*event).Connect([handler, i = index](Args... args) { handler(i, args...); });
        }
    }

private:
    std::map<std::int16_t, std::unique_ptr<T>> members_;
};

}  // namespace velnoria::ui
