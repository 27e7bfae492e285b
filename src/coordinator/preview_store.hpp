#pragma once

#include "coordinator/auction_preview.hpp"
#include "ledger/queue_ledger.hpp"

#include <filesystem>
#include <utility>
#include <vector>

namespace lotmark {

// The saved auction previews: auction-previews.json, its one writer, and the latch that
// keeps a file that could not be read from being overwritten. Confined to the main thread.
class PreviewStore {
public:
    explicit PreviewStore(std::filesystem::path file) : file_(std::move(file)) {}

    static constexpr const char* fileName = "auction-previews.json";
    static constexpr const char* unavailableMessage = "Saved auction previews are unavailable.";

    enum class Loaded { absent, loaded, unreadable };

    // Reads the file against the ledger's records. A missing file leaves the store empty;
    // one that cannot be read or breaks its rules latches the store and is kept as it is.
    Loaded load(const QueueSnapshot& snapshot);
    // Writes `previews`, then keeps them. Throws QueueError once latched, or the encoding
    // or write error, and then keeps what it had.
    void save(std::vector<AuctionPreview> previews);

    const std::vector<AuctionPreview>& previews() const { return previews_; }
    bool unavailable() const { return unavailable_; }

private:
    const std::filesystem::path file_;
    std::vector<AuctionPreview> previews_;
    bool unavailable_ = false;
};

}  // namespace lotmark
