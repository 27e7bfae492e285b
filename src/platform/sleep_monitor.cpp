/*
 * Connects to a bus, subscribes to logind's PrepareForSleep and keeps one delay inhibitor
 * descriptor ready for the next suspend. Control runs through callbacks: connected() stores the
 * connection, subscribes and calls takeDelay(), whose reply lands in inhibited(). A sleep signal
 * hands the handler a `done` that closes the descriptor, and a wake signal asks for a new one. The
 * monitor holds the only lasting strong reference to State; callbacks lock a weak one and give up
 * when it has expired.
 */
#include "platform/sleep_monitor.hpp"

#include "base/liveness.hpp"

#include <gio/gio.h>
#include <unistd.h>

namespace lotmark::platform {

namespace {
constexpr const char* login1Name = "org.freedesktop.login1";
constexpr const char* login1Path = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
}  // namespace

// Owned by the monitor; every asynchronous reply holds it weakly, so a reply that
// arrives after the monitor is gone only releases what it carries.
struct SleepMonitor::State {
    Handlers handlers;
    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* connection = nullptr;
    guint subscription = 0;
    int delay = -1;           // the inhibitor's descriptor
    bool requesting = false;  // an Inhibit call is in flight
    // Renewed at each sleep and wake, so a late `done` of an earlier sleep closes nothing of a
    // later one.
    Liveness currentSleep;

    // Cancelling first makes pending calls finish with an error; their callbacks still run later,
    // find the weak pointer expired and release what they hold. The connection is needed for the
    // unsubscribe, so its reference goes after that.
    ~State() {
        g_cancellable_cancel(cancellable);
        if (connection && subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
        closeDelay();
        if (connection) g_object_unref(connection);
        g_object_unref(cancellable);
    }

    void closeDelay() {
        if (delay >= 0) ::close(delay);
        delay = -1;
    }

    using Weak = std::weak_ptr<State>;
    // Each callback gets its own heap copy: a one-time reply deletes it through its unique_ptr,
    // the signal subscription through its destroy notify.
    static Weak* box(const std::shared_ptr<State>& state) { return new Weak(state); }

    static void connected(GObject*, GAsyncResult* result, gpointer data, bool busGet) {
        std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
        GError* error = nullptr;
        GDBusConnection* connection =
            busGet ? g_bus_get_finish(result, &error) : g_dbus_connection_new_for_address_finish(result, &error);
        if (error) g_error_free(error);
        auto state = weak->lock();
        if (!connection) return;
        if (!state) {
            // The finish call handed over a reference that State would have released; with State
            // gone it is dropped here.
            g_object_unref(connection);
            return;
        }
        state->connection = connection;
        state->subscription = g_dbus_connection_signal_subscribe(
            connection, login1Name, managerInterface, "PrepareForSleep", login1Path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            prepareForSleep, box(state), [](gpointer p) { delete static_cast<Weak*>(p); });
        state->takeDelay(state);
    }

    void takeDelay(const std::shared_ptr<State>& self) {
        // Keeps at most one descriptor and one request: a wake that comes while a call is in
        // flight, or while the last delay is still held, asks for nothing.
        if (!connection || requesting || delay >= 0) return;
        requesting = true;
        g_dbus_connection_call_with_unix_fd_list(connection, login1Name, login1Path, managerInterface, "Inhibit",
                                                 g_variant_new("(ssss)", "sleep", inhibitWho, inhibitWhy, "delay"),
                                                 G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                 cancellable, inhibited, box(self));
    }

    static void inhibited(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
        GUnixFDList* fds = nullptr;
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
        int fd = -1;
        if (reply) {
            gint32 index = -1;
            g_variant_get(reply, "(h)", &index);
            // The reply holds an index into the descriptor list, not a descriptor.
            // g_unix_fd_list_get duplicates the entry, so fd stays open after the list is released
            // and has to be closed by its holder.
            if (fds && index >= 0 && index < g_unix_fd_list_get_length(fds))
                fd = g_unix_fd_list_get(fds, index, nullptr);
            g_variant_unref(reply);
        }
        if (fds) g_object_unref(fds);
        if (error) g_error_free(error);

        auto state = weak->lock();
        if (!state) {
            if (fd >= 0) ::close(fd);
            return;
        }
        // Reset after a failed call too, where fd is -1 and delay stays -1, so the next wake can
        // ask again.
        state->requesting = false;
        if (state->delay >= 0) {
            if (fd >= 0) ::close(fd);
            return;
        }
        state->delay = fd;
    }

    static void prepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer data) {
        auto state = static_cast<Weak*>(data)->lock();
        if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        gboolean sleeping = FALSE;
        g_variant_get(parameters, "(b)", &sleeping);
        if (sleeping) {
            // The order matters: a watch taken before the renewal would already be stale, and
            // `done` would leave the inhibitor held.
            state->currentSleep.renew();
            Weak weakState = state;
            auto done = [weakState, sleep = state->currentSleep.watch()] {
                if (auto s = weakState.lock(); s && sleep) s->closeDelay();
            };
            // With no handler there is nothing to wait for, so the suspend is let through at once.
            if (state->handlers.willSleep)
                state->handlers.willSleep(done);
            else
                done();
        } else {
            state->currentSleep.renew();
            // If `done` was never called, the old descriptor is still held and serves the next
            // sleep, so this returns at once.
            state->takeDelay(state);
            if (state->handlers.didWake) state->handlers.didWake();
        }
    }
};

SleepMonitor::SleepMonitor(std::shared_ptr<State> state) : state_(std::move(state)) {}

SleepMonitor::~SleepMonitor() = default;

std::unique_ptr<SleepMonitor> SleepMonitor::system(Handlers handlers) {
    auto state = std::make_shared<State>();
    state->handlers = std::move(handlers);
    g_bus_get(
        G_BUS_TYPE_SYSTEM, state->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) { State::connected(source, result, data, true); },
        State::box(state));
    return std::unique_ptr<SleepMonitor>(new SleepMonitor(std::move(state)));
}

std::unique_ptr<SleepMonitor> SleepMonitor::onBus(const std::string& address, Handlers handlers) {
    auto state = std::make_shared<State>();
    state->handlers = std::move(handlers);
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, state->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) { State::connected(source, result, data, false); },
        State::box(state));
    return std::unique_ptr<SleepMonitor>(new SleepMonitor(std::move(state)));
}

bool SleepMonitor::holdsDelay() const { return state_->delay >= 0; }

}  // namespace lotmark::platform
