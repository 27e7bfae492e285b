#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

namespace lotmark::platform::testing {

// A private message bus of the test's own, up for each test; clients connect to `address`.
class PrivateBusTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    GTestDBus* bus = nullptr;
    std::string address;
};

// A connection to the private bus that owns the well-known `name` once constructed
// (`owned` says whether it got it in time); a fake service registers its objects on it.
class BusPeer {
public:
    BusPeer(const std::string& address, const char* name);
    ~BusPeer();
    BusPeer(const BusPeer&) = delete;
    BusPeer& operator=(const BusPeer&) = delete;

    GDBusConnection* connection = nullptr;
    bool owned = false;

private:
    guint owner_ = 0;
};

}  // namespace lotmark::platform::testing
