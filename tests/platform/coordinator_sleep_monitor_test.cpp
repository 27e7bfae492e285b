// The sleep monitor against a fake logind on a private bus: the delay inhibitor is taken
// at start, released only once will-sleep is done, and taken again after the wake.
#include "platform/main_loop.hpp"
#include "platform/sleep_monitor.hpp"
#include "platform/support/private_bus.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace lotmark::platform {
namespace {

const char* const introspection =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
    "<signal name='PrepareForSleep'><arg type='b'/></signal>"
    "</interface></node>";

// org.freedesktop.login1 on the private bus. Each Inhibit hands out the write end of a
// fresh pipe and keeps the read end, which reports a hang-up once the client closes it.
class FakeLogind {
public:
    explicit FakeLogind(const std::string& address) : peer(address, "org.freedesktop.login1") {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable = {method, nullptr, nullptr, {}};
        g_dbus_connection_register_object(peer.connection, "/org/freedesktop/login1", node->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
    }
    ~FakeLogind() {
        for (int fd : readEnds) ::close(fd);
    }

    void prepareForSleep(bool sleeping) {
        g_dbus_connection_emit_signal(peer.connection, nullptr, "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "PrepareForSleep",
                                      g_variant_new("(b)", sleeping), nullptr);
        g_dbus_connection_flush_sync(peer.connection, nullptr, nullptr);
    }
    // Whether the client still holds descriptor `index`.
    bool held(std::size_t index) const {
        pollfd p{readEnds.at(index), POLLIN, 0};
        ::poll(&p, 1, 0);
        return !(p.revents & POLLHUP);
    }

    testing::BusPeer peer;
    std::vector<std::string> calls;  // "what who why mode"
    std::vector<int> readEnds;

private:
    static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeLogind*>(data);
        const gchar *what, *who, *why, *mode;
        g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
        self->calls.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        self->readEnds.push_back(ends[0]);
        GUnixFDList* list = g_unix_fd_list_new();
        const int index = g_unix_fd_list_append(list, ends[1], nullptr);
        ::close(ends[1]);
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
        g_object_unref(list);
        (void)name;
    }
};

using CoordinatorSleepMonitor = testing::PrivateBusTest;

TEST_F(CoordinatorSleepMonitor, DelayIsReleasedAfterWillSleepAndRetakenAfterWake) {
    FakeLogind logind(address);
    ASSERT_TRUE(logind.peer.owned);

    std::vector<std::string> log;
    std::function<void()> pendingDone;
    SleepMonitor::Handlers handlers;
    handlers.willSleep = [&](std::function<void()> done) {
        log.push_back("will-sleep");
        pendingDone = std::move(done);
    };
    handlers.didWake = [&] { log.push_back("did-wake"); };
    auto monitor = SleepMonitor::onBus(address, handlers);

    ASSERT_TRUE(runMainLoopUntil([&] { return monitor->holdsDelay(); }, 5));
    ASSERT_EQ(logind.calls.size(), 1u);
    EXPECT_EQ(logind.calls[0], "sleep|Lotmark|Lotmark stops pending auctions before sleep.|delay");
    EXPECT_TRUE(logind.held(0));

    logind.prepareForSleep(true);
    ASSERT_TRUE(runMainLoopUntil([&] { return !log.empty(); }, 5));
    EXPECT_EQ(log, std::vector<std::string>{"will-sleep"});
    EXPECT_TRUE(logind.held(0)) << "suspend waits while will-sleep runs";
    pendingDone();
    EXPECT_FALSE(monitor->holdsDelay());
    // GDBus may drop its own copy of the descriptor a turn later.
    EXPECT_TRUE(runMainLoopUntil([&] { return !logind.held(0); }, 5));

    logind.prepareForSleep(false);
    ASSERT_TRUE(runMainLoopUntil([&] { return monitor->holdsDelay(); }, 5));
    EXPECT_EQ(log, (std::vector<std::string>{"will-sleep", "did-wake"}));
    ASSERT_EQ(logind.calls.size(), 2u);
    EXPECT_TRUE(logind.held(1));

    // A late `done` of the earlier sleep closes nothing of the new delay.
    pendingDone();
    EXPECT_TRUE(logind.held(1));

    monitor.reset();
    EXPECT_TRUE(runMainLoopUntil([&] { return !logind.held(1); }, 5));
}

TEST_F(CoordinatorSleepMonitor, WithoutLogindNothingHappens) {
    bool called = false;
    SleepMonitor::Handlers handlers;
    handlers.willSleep = [&](std::function<void()>) { called = true; };
    handlers.didWake = [&] { called = true; };
    auto monitor = SleepMonitor::onBus(address, handlers);
    runMainLoopUntil([] { return false; }, 0.3);
    EXPECT_FALSE(monitor->holdsDelay());
    EXPECT_FALSE(called);

    // No bus at all at this address: nothing either.
    auto nowhere = SleepMonitor::onBus("unix:path=/nonexistent/bus", handlers);
    runMainLoopUntil([] { return false; }, 0.1);
    EXPECT_FALSE(nowhere->holdsDelay());
}

}  // namespace
}  // namespace lotmark::platform
