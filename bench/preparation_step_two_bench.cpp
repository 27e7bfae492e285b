// What the preparation card's step 2 costs while it sits on screen: the process's CPU time over a
// window of wall time with the card in step 2 (a 1 s timing check and redraw of what changed),
// against the same window with the card in step 1 (no timer). Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1280x1024x24" env GSK_RENDERER=cairo build/bench/preparation_step_two_bench [seconds]
// Prints CPU milliseconds for both phases, their ratio, the refreshes and redraws counted.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include "bench_support.hpp"
#include "coordinator/prototype.hpp"
#include "platform/main_loop.hpp"
#include "preparation/compact_preparation_view.hpp"
#include "support/web/fake_web_view.hpp"

namespace {

using namespace lotmark;
using bench::cpuMilliseconds;

struct Phase {
    double cpu = 0;
    int redraws = 0;
};

Phase run(CompactPreparationView& card, double seconds) {
    const int redraws = card.redrawCount();
    const double start = cpuMilliseconds();
    platform::runMainLoopUntil([] { return false; }, seconds);
    return {cpuMilliseconds() - start, card.redrawCount() - redraws};
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (!gtk_init_check()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    Gtk::init_gtkmm_internals();
    const auto folder = std::filesystem::temp_directory_path() / ("lotmark-step-two-" + Uuid::random().string());
    std::filesystem::create_directories(folder);
    int status = 0;
    {
        PrototypeEnvironment environment;
        environment.sessionOpener = [](const std::filesystem::path&, const Uuid&) {
            return std::make_shared<web::FakeNetworkSession>();
        };
        environment.fetchCatalog = [](FetchCompletion) {};
        environment.sleepMonitor = nullptr;
        environment.idleInhibitor = nullptr;
        auto model = Prototype::create(folder, std::move(environment));

        // A preview synchronized now for a countdown of one hour: step 2 stays valid throughout.
        AuctionPreview preview("123456789012", *Url::parse("https://www.ebay.com/itm/123456789012"));
        preview.amount = "15.00";
        preview.hours = "1";
        preview.minutes = "0";
        const PreparationTiming timing(preview.countdownEntry(), PreparationClock::now(model->clock()));
        preview.timing = timing;
        preview.target = timing.target;
        model->savePreviews({preview});

        Gtk::Window window;
        auto card = std::make_unique<CompactPreparationView>(*model, preview);
        window.set_child(*card);
        window.set_default_size(300, -1);
        window.present();
        platform::runMainLoopUntil([&] { return card->get_mapped(); }, 5);
        platform::runMainLoopUntil([] { return false; }, 1.0);
        if (!card->refreshing()) {
            std::fprintf(stderr, "the card did not reach step 2\n");
            status = 1;
        } else {
            const Phase stepTwo = run(*card, seconds);
            card->preparation()->edit();  // step 1: no timer
            platform::runMainLoopUntil([] { return false; }, 1.0);
            const Phase stepOne = run(*card, seconds);
            std::printf("window %.0f s\n", seconds);
            std::printf("step 2: cpu %.1f ms (%.2f ms per second), %d redraws\n", stepTwo.cpu, stepTwo.cpu / seconds,
                        stepTwo.redraws);
            std::printf("step 1: cpu %.1f ms (%.2f ms per second), %d redraws\n", stepOne.cpu, stepOne.cpu / seconds,
                        stepOne.redraws);
            std::printf("ratio step 2 / step 1: %.2f\n", stepOne.cpu > 0 ? stepTwo.cpu / stepOne.cpu : 0.0);
        }
        window.unset_child();
        card.reset();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
