// Process entry. The test-mode refusal comes before anything else: no environment, no file, no
// display and no application object exist when it answers.
#include "shell/app/launch_arguments.hpp"
#include "shell/app/prototype_app_delegate.hpp"

#include <unistd.h>

int main(int argc, char** argv) {
    if (lotmark::LaunchArguments::refusesTestMode(argc, argv)) {
        const auto line = lotmark::LaunchArguments::refusalLine;
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
        return 2;
    }
    return lotmark::PrototypeAppDelegate::run(argc, argv);
}
