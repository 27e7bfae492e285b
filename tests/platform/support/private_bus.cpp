/*
 * Starts a message bus daemon around each test and gives fake services a connection that owns a
 * name on it.
 */
#include "platform/support/private_bus.hpp"

#include "platform/main_loop.hpp"

namespace lotmark::platform::testing {

void PrivateBusTest::SetUp() {
    bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    address = g_test_dbus_get_bus_address(bus);
}

void PrivateBusTest::TearDown() {
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

BusPeer::BusPeer(const std::string& address, const char* name) {
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        connection, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<BusPeer*>(self)->owned = true; }, nullptr, this,
        nullptr);
    // The name is granted through a callback that needs the main loop. After 5 seconds the
    // constructor returns anyway with `owned` still false, so tests assert it before going on.
    runMainLoopUntil([this] { return owned; }, 5);
}

BusPeer::~BusPeer() {
    g_bus_unown_name(owner_);
    g_object_unref(connection);
}

}  // namespace lotmark::platform::testing
