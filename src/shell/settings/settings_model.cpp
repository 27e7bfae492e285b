/*
 * Works out the texts and choices of the Settings page from plain values, keeping no state. Build
 * settings and update results come in, and optional fields go out, where an empty one means there
 * is nothing to show. One address check decides both whether a download is offered and whether a
 * link reaches the opener.
 */
#include "shell/settings/settings_model.hpp"

#include "base/numbers.hpp"
#include "base/url.hpp"
#include "update_build_settings.hpp"

#include <algorithm>
#include <cctype>

namespace lotmark {
namespace {

std::optional<std::string> setting(const char* value) {
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many characters from b as a has. The
    // casts keep tolower defined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string SettingsModel::amountsText(std::int64_t reservedCents, std::int64_t capCents) {
    // For example, 12550 reserved of a 100000 cap reads "$125.50 of $1000.00".
    return "$" + numbers::formatCents(reservedCents) + " of $" + numbers::formatCents(capCents);
}

std::string SettingsModel::versionLine(const std::optional<std::string>& version,
                                       const std::optional<std::string>& build) {
    return "Version " + version.value_or("Development") + " · Build " + build.value_or("—");
}

std::string SettingsModel::versionLine() { return versionLine(setting(build::appVersion), setting(build::appBuild)); }

std::string SettingsModel::updateButtonTitle(bool checking) {
    return checking ? "Checking for Updates…" : "Check for Updates";
}

SettingsModel::UpdateArea SettingsModel::updateArea(const std::optional<VerifiedUpdate>& availableUpdate,
                                                    const std::string& message) {
    UpdateArea area;
    if (availableUpdate) {
        UpdateRows rows;
        rows.headline = "Update available · " + availableUpdate->version;
        rows.downloadTitle = "Download Build " + numbers::formatInteger(availableUpdate->build);
        // A release with a refused address keeps its headline, title and note; only the address
        // stays empty.
        if (isOpenableAddress(availableUpdate->artifact)) rows.downloadAddress = availableUpdate->artifact;
        rows.note = replaceNote;
        area.rows = std::move(rows);
    }
    // The message does not depend on the rows, so both can be present.
    if (!message.empty()) area.message = message;
    return area;
}

std::vector<SettingsModel::Link> SettingsModel::links() {
    return {{"Support", build::supportURL}, {"Privacy", build::privacyURL}, {"Terms", build::termsURL}};
}

bool SettingsModel::isOpenableAddress(std::string_view address) {
    const auto url = Url::parse(address);
    if (!url || !url->scheme() || !equalsIgnoringCase(*url->scheme(), "https")) return false;
    if (!url->host() || url->host()->empty()) return false;
    return !url->user() && !url->password();
}

bool SettingsModel::openLink(const std::string& address, const Opener& opener) {
    // Calling an empty std::function throws, so the opener is tested before it is used.
    if (!opener || !isOpenableAddress(address)) return false;
    opener(address);
    return true;
}

}  // namespace lotmark
