// The idle inhibitor against a fake desktop portal on a private bus: one Inhibit with the
// idle and logout flags, released through the request's Close, and an answer that comes
// after the wish changed is closed at once.
#include "platform/idle_inhibitor.hpp"
#include "platform/main_loop.hpp"
#include "platform/support/private_bus.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lotmark::platform {
namespace {

// GDBus compares an incoming call with this signature before it reaches the handler, so inhibit()
// can unpack its parameters without checking their types. The object path that goes out is the
// handle on which Close is called later.
const char* const inhibitXml =
    "<node><interface name='org.freedesktop.portal.Inhibit'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "</interface></node>";
// Close carries nothing in either direction, which is why close() can answer with a null value.
const char* const requestXml =
    "<node><interface name='org.freedesktop.portal.Request'><method name='Close'/></interface></node>";

// Logs the traffic that the tests compare: calls as they arrive, handles as they are given out,
// closes as they come back. GDBus runs the handlers from the main loop, so a test has to turn the
// loop before it can see a new call.
class FakePortal {
public:
    explicit FakePortal(const std::string& address) : peer(address, "org.freedesktop.portal.Desktop") {
        inhibitNode = g_dbus_node_info_new_for_xml(inhibitXml, nullptr);
        requestNode = g_dbus_node_info_new_for_xml(requestXml, nullptr);
        static const GDBusInterfaceVTable vtable = {inhibit, nullptr, nullptr, {}};
        g_dbus_connection_register_object(peer.connection, "/org/freedesktop/portal/desktop",
                                          inhibitNode->interfaces[0], &vtable, this, nullptr, nullptr);
    }
    ~FakePortal() {
        for (auto* invocation : held) g_object_unref(invocation);
        g_dbus_node_info_unref(inhibitNode);
        g_dbus_node_info_unref(requestNode);
    }

    // Answers the oldest held Inhibit with a new request object.
    void answer() {
        // Needs a held call, since front() of an empty vector is undefined; the test first waits
        // until held has an entry.
        GDBusMethodInvocation* invocation = held.front();
        held.erase(held.begin());
        reply(invocation);
    }
    bool closed(const std::string& handle) const {
        return std::find(closes.begin(), closes.end(), handle) != closes.end();
    }

    testing::BusPeer peer;
    GDBusNodeInfo* inhibitNode = nullptr;
    GDBusNodeInfo* requestNode = nullptr;
    bool holdReplies = false;
    std::vector<std::string> calls;  // "flags|reason"
    // One per answered Inhibit, in the order of the answers. A held call is already in calls but
    // not yet here.
    std::vector<std::string> handles;
    std::vector<std::string> closes;
    std::vector<GDBusMethodInvocation*> held;

private:
    void reply(GDBusMethodInvocation* invocation) {
        // Numbered from the count before the push: the first path ends in t1 and becomes
        // handles[0], the second ends in t2 and becomes handles[1].
        const std::string handle = "/org/freedesktop/portal/desktop/request/1/t" + std::to_string(handles.size() + 1);
        handles.push_back(handle);
        static const GDBusInterfaceVTable vtable = {close, nullptr, nullptr, {}};
        // The request object is registered before its path goes out, so a client that calls Close
        // as soon as it has the handle finds an object there.
        g_dbus_connection_register_object(peer.connection, handle.c_str(), requestNode->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
    }
    static void inhibit(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakePortal*>(data);
        const gchar* window = nullptr;
        guint32 flags = 0;
        GVariant* options = nullptr;
        // "&s" borrows from the parameters while "@a{sv}" hands over a reference, so options alone
        // needs an unref. The reason points into options and is therefore copied into calls before
        // that.
        g_variant_get(parameters, "(&su@a{sv})", &window, &flags, &options);
        // Stays empty when the option is missing or is not a string, because the lookup then
        // leaves it untouched.
        const gchar* reason = "";
        g_variant_lookup(options, "reason", "&s", &reason);
        self->calls.push_back(std::to_string(flags) + "|" + reason);
        g_variant_unref(options);
        if (self->holdReplies)
            self->held.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
        else
            self->reply(invocation);
    }
    static void close(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<FakePortal*>(data)->closes.push_back(path);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
};

using CoordinatorIdleInhibitor = testing::PrivateBusTest;

TEST_F(CoordinatorIdleInhibitor, HeldWhileWantedAndReleasedThroughTheRequest) {
    FakePortal portal(address);
    ASSERT_TRUE(portal.peer.owned);
    auto inhibitor = IdleInhibitor::portalOnBus(address);

    inhibitor->begin("Lotmark authorized auction countdown");
    inhibitor->begin("Lotmark authorized auction countdown");
    ASSERT_TRUE(runMainLoopUntil([&] { return portal.handles.size() == 1; }, 5));
    // The predicate is never true, so this turns the loop for 50 ms: time for a second Inhibit,
    // caused by the repeated begin(), to show up before calls is compared.
    runMainLoopUntil([] { return false; }, 0.05);
    // The 9 is 1 for logout plus 8 for idle.
    EXPECT_EQ(portal.calls, std::vector<std::string>{"9|Lotmark authorized auction countdown"});

    inhibitor->end();
    EXPECT_TRUE(runMainLoopUntil([&] { return portal.closed(portal.handles[0]); }, 5));

    // An answer that arrives after the wish was withdrawn is closed at once.
    portal.holdReplies = true;
    inhibitor->begin("Lotmark authorized auction countdown");
    ASSERT_TRUE(runMainLoopUntil([&] { return portal.held.size() == 1; }, 5));
    // Comes before answer(), while the portal has not yet given out a handle, so there is nothing
    // to close until the reply arrives.
    inhibitor->end();
    portal.answer();
    EXPECT_TRUE(runMainLoopUntil([&] { return portal.closed(portal.handles[1]); }, 5));
    // One call for the doubled begin() above and one for the held wish.
    EXPECT_EQ(portal.calls.size(), 2u);
}

// Without a portal the wish fails quietly and leaves nothing behind: a portal that comes
// later hears nothing until the next wish, which it then gets once. Without a bus at all,
// wishes are dropped.
TEST_F(CoordinatorIdleInhibitor, WithoutAPortalAWishLeavesNothingBehind) {
    auto inhibitor = IdleInhibitor::portalOnBus(address);
    inhibitor->begin("reason");
    runMainLoopUntil([] { return false; }, 1.0);  // nobody owns the portal's name: the call fails
    inhibitor->end();

    FakePortal portal(address);
    ASSERT_TRUE(portal.peer.owned);
    runMainLoopUntil([] { return false; }, 0.3);
    EXPECT_TRUE(portal.calls.empty());
    EXPECT_TRUE(portal.closes.empty());
    inhibitor->begin("again");
    ASSERT_TRUE(runMainLoopUntil([&] { return portal.handles.size() == 1; }, 5));
    // The failed wish "reason" is not sent after all; the new one is alone in the list.
    EXPECT_EQ(portal.calls, std::vector<std::string>{"9|again"});
    inhibitor->end();
    EXPECT_TRUE(runMainLoopUntil([&] { return portal.closed(portal.handles[0]); }, 5));

    auto nowhere = IdleInhibitor::portalOnBus("unix:path=/nonexistent/bus");
    nowhere->begin("reason");
    runMainLoopUntil([] { return false; }, 0.1);
    nowhere->end();
    nowhere->begin("reason");
    nowhere.reset();  // with its connection still being sought
    // Lets the outcome of the connection attempt arrive after its inhibitor is gone; the test
    // passes if nothing touches the destroyed object.
    runMainLoopUntil([] { return false; }, 0.1);
}

}  // namespace
}  // namespace lotmark::platform
