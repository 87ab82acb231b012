// An event of a control: the window connects its handlers, the control raises
// it. Handlers run in the order they were connected, on the window's thread.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace velnoria::ui {

template <class... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    void Connect(Handler handler) { handlers_.push_back(std::move(handler)); }

    // Runs every handler. A handler may connect further handlers while it runs;
    // those run from the next raise on.
    void Raise(Args... args) const {
        const std::vector<Handler> handlers = handlers_;
        for (const Handler& h : handlers) h(args...);
    }

    bool Connected() const { return !handlers_.empty(); }

private:
    std::vector<Handler> handlers_;
};

}  // namespace velnoria::ui
