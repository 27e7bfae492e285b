#pragma once

#include "coordinator/prototype.hpp"
#include "shell/app/prototype_app_delegate.hpp"
#include "shell/main_view/product_view.hpp"
#include "support/web/browser_test_support.hpp"

#include <gtest/gtest.h>
#include <gtkmm/application.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lotmark::shell_test {

// An application registered in this process (not run: the test iterates the main loop itself),
// with the delegate's start-up and launch sequence over `directory()`, no buses, and a release
// service that says updates are paused. Skips without a display; GTK warnings fail the test.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Registers, starts and activates the application and shows its window (unless told that
    // start-up is to fail).
    void launch(std::vector<std::string> arguments = {"lotmark"}, bool window = true);

    std::filesystem::path directory() const { return folder.path() / "Queue"; }
    Prototype& coordinator() { return *delegate->coordinator(); }
    ProductView& view() { return *delegate->productView(); }
    // A real key press (with Control unless told otherwise), then the main loop settles.
    void key(std::string_view keysym, const std::vector<std::string_view>& modifiers = {"Control_L"});

    testing::TempFolder folder;
    Glib::RefPtr<Gtk::Application> application;
    std::unique_ptr<PrototypeAppDelegate> delegate;
};

}  // namespace lotmark::shell_test
