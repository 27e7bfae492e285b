/*
 * Asks the desktop portal over D-Bus for an inhibition and closes it when it is no longer wanted.
 * The public calls record what is wanted in a shared state, then run one reconcile step; an answer
 * that arrives updates the state and runs the step again, so a first begin() leads to a
 * connection, then a request, then a stored handle. Callbacks hold weak pointers, so a pending
 * call does not keep the state alive. The state has no lock: calls must come from the thread whose
 * main loop delivers the answers.
 */
#include "platform/idle_inhibitor.hpp"

#include <gio/gio.h>

#include <optional>

namespace lotmark::platform {

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr int callTimeoutMs = 5000;

class NoInhibitor final : public IdleInhibitor {
public:
    void begin(const std::string&) override {}
    void end() override {}
};

// The portal's Inhibit, reconciled towards the wanted state: nothing ever waits for the
// bus, and an answer that arrives after the state changed is closed at once.
class PortalInhibitor final : public IdleInhibitor {
public:
    // The state is held by shared_ptr so that a late callback can tell, through its weak pointer,
    // whether the inhibitor still exists.
    explicit PortalInhibitor(std::optional<std::string> address) : state_(std::make_shared<State>()) {
        state_->address = std::move(address);
    }

    void begin(const std::string& reason) override {
        state_->wanted = true;
        state_->reason = reason;
        State::reconcile(state_);
    }
    void end() override {
        state_->wanted = false;
        // Forgets a refusal already received, so that a later begin() can ask the portal again.
        state_->refused = false;
        State::reconcile(state_);
    }

private:
    struct State {
        std::optional<std::string> address;  // none: the session bus
        // Shared by the connection attempt and the Inhibit call. Close is sent without it, so
        // cancelling does not stop a release.
        GCancellable* cancellable = g_cancellable_new();
        GDBusConnection* connection = nullptr;
        bool connecting = false;
        bool unavailable = false;  // no bus: do nothing, silently
        bool wanted = false;
        std::string reason;
        bool requesting = false;
        // The portal refused or did not answer; asked again only after the next end().
        bool refused = false;
        // Object path of the granted request, empty while none is held; closing that object ends
        // the inhibition.
        std::optional<std::string> handle;

        ~State() {
            // Cancelled calls still run their callbacks, which find the state gone and free their
            // weak pointers.
            g_cancellable_cancel(cancellable);
            if (connection) {
                if (handle) close(connection, *handle);
                g_object_unref(connection);
            }
            g_object_unref(cancellable);
        }

        using Weak = std::weak_ptr<State>;

        static void close(GDBusConnection* connection, const std::string& handle) {
            // No callback is given, so the outcome of Close is not looked at and nothing has to
            // outlive the call.
            g_dbus_connection_call(connection, portalName, handle.c_str(), "org.freedesktop.portal.Request", "Close",
                                   nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, nullptr, nullptr);
        }

        // Takes at most one step towards the wanted state and relies on being called again after
        // each change. If end() comes while a request is pending, there is no handle yet and
        // nothing happens here; inhibited() then stores the handle and calls again, and the last
        // branch closes it.
        static void reconcile(const std::shared_ptr<State>& self) {
            if (self->unavailable) return;
            if (!self->connection) {
                if (self->wanted && !self->connecting) connect(self);
                return;
            }
            // A repeated begin() sends nothing while a request is pending, a handle is held or a
            // refusal stands.
            if (self->wanted && !self->handle && !self->requesting && !self->refused) {
                self->requesting = true;
                GVariantBuilder options;
                g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(self->reason.c_str()));
                // g_variant_new consumes the options builder, and the call takes over the floating
                // parameters, so neither is freed here. The heap-allocated weak pointer belongs to
                // inhibited().
                g_dbus_connection_call(self->connection, portalName, portalPath, "org.freedesktop.portal.Inhibit",
                                       "Inhibit", g_variant_new("(sua{sv})", "", portalFlags, &options),
                                       G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, self->cancellable,
                                       inhibited, new Weak(self));
            } else if (!self->wanted && self->handle) {
                close(self->connection, *self->handle);
                self->handle.reset();
            }
        }

        // Owns the connection reference it is given: either released at once because the state is
        // gone, or kept until the state's destructor.
        static void adopt(std::unique_ptr<Weak> weak, GDBusConnection* connection) {
            auto state = weak->lock();
            if (!state) {
                if (connection) g_object_unref(connection);
                return;
            }
            state->connecting = false;
            if (!connection) {
                // Nothing resets this, so after one failed connection later begin() calls return
                // without trying again.
                state->unavailable = true;
                return;
            }
            state->connection = connection;
            reconcile(state);
        }

        static void connect(const std::shared_ptr<State>& self) {
            self->connecting = true;
            if (self->address) {
                // The message bus flag makes GDBus register with the bus by its Hello call, which
                // a bus requires before it routes other calls.
                g_dbus_connection_new_for_address(
                    self->address->c_str(),
                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, self->cancellable,
                    [](GObject*, GAsyncResult* result, gpointer data) {
                        GError* error = nullptr;
                        GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
                        if (error) g_error_free(error);
                        adopt(std::unique_ptr<Weak>(static_cast<Weak*>(data)), connection);
                    },
                    new Weak(self));
            } else {
                g_bus_get(
                    G_BUS_TYPE_SESSION, self->cancellable,
                    [](GObject*, GAsyncResult* result, gpointer data) {
                        GError* error = nullptr;
                        GDBusConnection* connection = g_bus_get_finish(result, &error);
                        if (error) g_error_free(error);
                        adopt(std::unique_ptr<Weak>(static_cast<Weak*>(data)), connection);
                    },
                    new Weak(self));
            }
        }

        static void inhibited(GObject* source, GAsyncResult* result, gpointer data) {
            // Owning the weak pointer from the first line frees it on each return path.
            std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            std::optional<std::string> handle;
            if (reply) {
                const gchar* path = nullptr;
                // The & in the format borrows the string from reply, so it is copied into handle
                // before reply is released.
                g_variant_get(reply, "(&o)", &path);
                if (path) handle = path;
                g_variant_unref(reply);
            }
            if (error) g_error_free(error);
            auto state = weak->lock();
            if (!state) {
                // The portal granted the request after the inhibitor was destroyed; no state is
                // left to close it later, so it is closed here over the connection that carried
                // the call.
                if (handle) close(G_DBUS_CONNECTION(source), *handle);
                return;
            }
            state->requesting = false;
            state->handle = handle;
            if (!handle) state->refused = true;
            reconcile(state);
        }
    };

    std::shared_ptr<State> state_;
};

}  // namespace

std::shared_ptr<IdleInhibitor> IdleInhibitor::portal() { return std::make_shared<PortalInhibitor>(std::nullopt); }
std::shared_ptr<IdleInhibitor> IdleInhibitor::portalOnBus(const std::string& address) {
    return std::make_shared<PortalInhibitor>(address);
}
std::shared_ptr<IdleInhibitor> IdleInhibitor::none() { return std::make_shared<NoInhibitor>(); }

}  // namespace lotmark::platform
