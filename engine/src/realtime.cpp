/*
 * Raises the scheduling of one thread, either with a direct system call or by asking the broker
 * over the system bus. Both broker requests open a connection of their own, read the broker's
 * limit, bring the wish within it and send it, blocking for each reply; AskBrokerLater puts such
 * work on a detached thread. The real-time request may first lower RLIMIT_RTTIME, which holds for
 * the whole process. One atomic flag turns off the direct route and leaves the broker route as it
 * is.
 */
#include "realtime.h"

#include <dbus/dbus.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace velnoria::engine {

namespace {

constexpr const char* kBroker = "org.freedesktop.RealtimeKit1";
constexpr const char* kBrokerPath = "/org/freedesktop/RealtimeKit1";
constexpr int kReplyTimeoutMs = 1000;

// A private connection to the system bus, closed with the object.
class SystemBus {
public:
    SystemBus() {
        DBusError error;
        dbus_error_init(&error);
        bus_ = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
        dbus_error_free(&error);
        // By default libdbus ends the process when a bus connection drops; losing the bus must not
        // stop the program.
        if (bus_) dbus_connection_set_exit_on_disconnect(bus_, false);
    }
    ~SystemBus() {
        if (bus_) {
            // A private connection has to be closed before its last reference goes.
            dbus_connection_close(bus_);
            dbus_connection_unref(bus_);
        }
    }
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;

    explicit operator bool() const { return bus_ != nullptr; }

    // Calls `message` (taken over) and waits for the reply; null on error.
    DBusMessage* Call(DBusMessage* message) {
        if (!message) return nullptr;
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus_, message, kReplyTimeoutMs, &error);
        // Released whether or not a reply came, so callers must not unref a message they have
        // passed in.
        dbus_message_unref(message);
        dbus_error_free(&error);
        return reply;
    }

    // An integer property of the broker (int32 or int64), or `fallback`.
    std::int64_t Property(const char* name, std::int64_t fallback) {
        DBusMessage* call =
            dbus_message_new_method_call(kBroker, kBrokerPath, "org.freedesktop.DBus.Properties", "Get");
        if (!call) return fallback;
        const char* interface = kBroker;
        if (!dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
            dbus_message_unref(call);
            return fallback;
        }
        DBusMessage* reply = Call(call);
        if (!reply) return fallback;
        std::int64_t value = fallback;
        DBusMessageIter it, variant;
        if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            // Get wraps the value in a variant, so the number is one level down; a variant of
            // another type leaves the fallback in place.
            dbus_message_iter_recurse(&it, &variant);
            const int type = dbus_message_iter_get_arg_type(&variant);
            if (type == DBUS_TYPE_INT32) {
                dbus_int32_t v = 0;
                dbus_message_iter_get_basic(&variant, &v);
                value = v;
            } else if (type == DBUS_TYPE_INT64) {
                dbus_int64_t v = 0;
                dbus_message_iter_get_basic(&variant, &v);
                value = v;
            }
        }
        dbus_message_unref(reply);
        return value;
    }

    // Calls the broker's `method` for `thread` with one more argument of
    // D-Bus `type` at `value`; true when it said yes.
    bool Ask(const char* method, pid_t thread, int type, const void* value) {
        DBusMessage* call = dbus_message_new_method_call(kBroker, kBrokerPath, kBroker, method);
        if (!call) return false;
        // D-Bus reads eight bytes through this pointer for a UINT64, so the narrower pid_t is
        // widened first.
        const dbus_uint64_t id = static_cast<dbus_uint64_t>(thread);
        if (!dbus_message_append_args(call, DBUS_TYPE_UINT64, &id, type, value, DBUS_TYPE_INVALID)) {
            dbus_message_unref(call);
            return false;
        }
        DBusMessage* reply = Call(call);
        if (!reply) return false;
        const bool ok = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
        dbus_message_unref(reply);
        return ok;
    }

private:
    DBusConnection* bus_ = nullptr;
};

std::atomic<bool> g_ignoreOwnRights{false};

bool WithOwnRights(pid_t thread, int priority) {
    if (g_ignoreOwnRights.load(std::memory_order_relaxed)) return false;
    sched_param param{};
    param.sched_priority = priority;
    // With SCHED_RESET_ON_FORK, threads and processes started by the raised thread do not inherit
    // its real-time priority.
    return ::sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

}  // namespace

pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void IgnoreOwnRights(bool ignore) { g_ignoreOwnRights.store(ignore, std::memory_order_relaxed); }

// The kernel takes id 0 as the calling thread, so 0 is refused rather than raising the wrong one.
bool MakeThreadRealtimeByRights(pid_t thread, int priority) { return thread > 0 && WithOwnRights(thread, priority); }

bool MakeThreadHighPriorityByRights(pid_t thread, int nice) {
    // On Linux, PRIO_PROCESS with a thread id changes that one thread, not the whole process.
    return thread > 0 && !g_ignoreOwnRights.load(std::memory_order_relaxed) &&
           ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0;
}

void AskBrokerLater(std::function<void()> request) { std::thread(std::move(request)).detach(); }

bool AskBrokerForRealtime(pid_t thread, int priority) {
    if (thread <= 0 || priority < 1) return false;
    SystemBus bus;
    if (!bus) return false;
    // The broker only serves a process whose real-time threads cannot run
    // away with a core: their CPU time between two waits is capped.
    const std::int64_t maxRunUsec = bus.Property("RTTimeUSecMax", 200000);
    rlimit limit{};
    if (maxRunUsec <= 0 || ::getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
    // A lower hard limit is kept as it is. Otherwise both limits come down to the broker's cap, or
    // to 200000 microseconds if that cannot be read; an unprivileged process cannot raise the hard
    // limit again.
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > static_cast<rlim_t>(maxRunUsec)) {
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(maxRunUsec);
        if (::setrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
    }
    const std::int64_t most = bus.Property("MaxRealtimePriority", priority);
    // With most at 20, a priority of 30 becomes 20; if the limit cannot be read, the priority goes
    // out unchanged. std::clamp needs its bounds in order, so most is held at 1 or above.
    const dbus_uint32_t level =
        static_cast<dbus_uint32_t>(std::clamp<std::int64_t>(priority, 1, std::max<std::int64_t>(most, 1)));
    return bus.Ask("MakeThreadRealtime", thread, DBUS_TYPE_UINT32, &level);
}

bool AskBrokerForHighPriority(pid_t thread, int nice) {
    if (thread <= 0 || nice >= 0) return false;
    SystemBus bus;
    if (!bus) return false;
    const std::int64_t lowest = bus.Property("MinNiceLevel", nice);
    // A lower nice level is the stronger one, so the broker's limit is the lower bound here: with
    // lowest at -15, a nice of -19 becomes -15. Holding lowest at -1 or below keeps the bounds in
    // order.
    const dbus_int32_t level =
        static_cast<dbus_int32_t>(std::clamp<std::int64_t>(nice, std::min<std::int64_t>(lowest, -1), -1));
    return bus.Ask("MakeThreadHighPriority", thread, DBUS_TYPE_INT32, &level);
}

}  // namespace velnoria::engine
