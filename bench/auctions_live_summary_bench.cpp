// What ten armed auctions cost while the Auctions screen shows one live summary: the process's
// CPU time over a window of wall time, as a fraction of one core, and the workspace's refreshes
// and the summary's redraws per second (the scheduler ticks every 20 ms; the views should not).
// The records are admitted live in the coordinator's own ledger, 30 to 60 minutes away. Run
// under Xvfb:
//   xvfb-run -a -s "-screen 0 1280x1024x24" env GSK_RENDERER=cairo build/bench/auctions_live_summary_bench [seconds]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include "bench_support.hpp"
#include "coordinator/prototype.hpp"
#include "coordinator/prototype_test_probe.hpp"
#include "platform/main_loop.hpp"
#include "shell/auctions/auction_workspace.hpp"
#include "shell/auctions/auctions_screen.hpp"
#include "shell/auctions/live_summary_view.hpp"
#include "shell/browser/managed_browser_view.hpp"
#include "shell/main_view/product_view.hpp"
#include "support/ledger_support.hpp"

namespace {

using namespace lotmark;
using bench::cpuMilliseconds;

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    gtk_init();
    Gtk::init_gtkmm_internals();
    const auto folder = std::filesystem::temp_directory_path() / ("lotmark-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        PrototypeEnvironment environment;
        environment.sleepMonitor = nullptr;
        environment.idleInhibitor = nullptr;
        environment.fetchCatalog = [](FetchCompletion done) { done(CatalogAnswer{"", 410}); };
        auto model = Prototype::create(folder / "Queue", std::move(environment));

        ledger_test::LiveGrants grants;
        std::optional<Uuid> first;
        for (int n = 1; n <= 10; ++n) {
            const Date sync = model->clock().wallNow();
            const ContinuousInstant start = model->clock().continuousNow();
            const auto grant = grants.grant(n, sync, CountdownEntry(0, 27 + 3 * n, std::nullopt), 1000);
            const auto record = model->ledger().admitLive(grant, grant, grant.prepared, grants.decision, grants.policy,
                                                          ledger_test::LiveGrants::admitAt(grant));
            Prototype::TestProbe::timings(*model).store(record.id, start + (*record.deadline - sync), start,
                                                        LiveClockSample{sync, start, model->clock().suspendingNow()});
            if (!first) first = record.id;
        }
        model->sync();
        model->setSelectedAuction(AuctionSelection::live(*first));

        Gtk::Window window;
        window.set_default_size(1040, 900);
        auto* view = Gtk::make_managed<ProductView>(*model);
        window.set_child(*view);
        window.present();
        platform::runMainLoopUntil([] { return false; }, 2.0);

        AuctionWorkspace& workspace = view->auctions().workspace();
        const int refreshes = workspace.refreshCount();
        const int browserRefreshes = view->auctions().browser().refreshCount();
        const long redraws = LiveSummaryView::totalRedraws();
        const double cpu = cpuMilliseconds();
        platform::runMainLoopUntil([] { return false; }, seconds);
        const double used = cpuMilliseconds() - cpu;
        std::size_t armed = 0;
        for (const auto& record : model->liveRecords()) armed += record.state == RecordState::armed;
        std::printf("armed records: %zu, live summary shown: %s\n", armed, workspace.liveSummary() ? "yes" : "no");
        std::printf("CPU over %.0f s: %.1f ms = %.4f of one core\n", seconds, used, used / (seconds * 1000.0));
        std::printf("workspace refreshes/s: %.2f, browser area refreshes/s: %.2f, summary redraws/s: %.2f\n",
                    (workspace.refreshCount() - refreshes) / seconds,
                    (view->auctions().browser().refreshCount() - browserRefreshes) / seconds,
                    (LiveSummaryView::totalRedraws() - redraws) / seconds);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
