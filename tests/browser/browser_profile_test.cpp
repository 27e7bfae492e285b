// The browser profile's identifier file and the audit-field filter.
#include "browser/browser_profile.hpp"
#include "base/file_io.hpp"
#include "browser/browser_audit.hpp"
#include "support/web/browser_test_support.hpp"
#include "support/web/fake_web_view.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace lotmark {
namespace {

using json::Json;
using testing::TempFolder;

// Checks how a browser profile creates, reuses or refuses the identifier file in its folder, and
// which audit fields get through the filter. The profile tests pass a fake opener that notes here
// how often it was called and with which identifier, so they need no real network session and can
// show that a refusal comes before any opening. The filter tests are tables of one input field and
// the object expected back, run through one shared loop.
struct Opened {
    int calls = 0;
    Uuid identifier;
};

// The returned function holds a reference to the caller's struct, so that struct must outlive each
// use of the opener.
BrowserProfile::SessionOpener fakeOpener(Opened& opened) {
    return [&opened](const std::filesystem::path&, const Uuid& identifier) {
        ++opened.calls;
        opened.identifier = identifier;
        return std::make_shared<web::FakeNetworkSession>();
    };
}

// Uses lstat so that a link would be judged itself, not its target. The mask drops the file type
// bits, leaving values such as 0600; after a failed call the zeroed struct gives 0.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// The marker keeps a missing file apart from an empty one in the comparisons.
std::string read(const std::filesystem::path& path) { return fileio::readFileIfPresent(path).value_or("<absent>"); }

TEST(Profile, FreshFolderGetsAPrivateIdentifierFileThatLaterOpeningsReuse) {
    TempFolder temp;
    // Two levels deep, so the profile has to create the parent folder as well as its own.
    const auto folder = temp / "a" / "BrowserSession";
    Opened opened;
    BrowserProfile first(folder, fakeOpener(opened));
    EXPECT_EQ(modeOf(folder), 0700u);
    const auto file = folder / BrowserProfile::identifierFileName;
    EXPECT_EQ(modeOf(file), 0600u);
    const std::string text = read(file);
    // The exact bytes are compared, so an added space or a final newline would fail.
    EXPECT_EQ(text, "{\"identifier\":\"" + first.identifier().string() + "\"}");
    EXPECT_EQ(opened.identifier, first.identifier());
    ASSERT_NE(first.store, nullptr);

    struct stat before {};
    ::stat(file.c_str(), &before);
    // Opened while the first profile is still alive, so reuse does not wait for the first one to
    // close.
    BrowserProfile second(folder, fakeOpener(opened));
    EXPECT_EQ(second.identifier(), first.identifier());
    EXPECT_EQ(read(file), text);
    struct stat after {};
    ::stat(file.c_str(), &after);
    // Equal text alone would not reveal a file replaced by an identical one; a replacement made by
    // renaming would carry another inode number.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file is not rewritten";
}

TEST(Profile, ExistingFolderKeepsItsMode) {
    TempFolder temp;
    const auto folder = temp / "shared";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0750);
    Opened opened;
    BrowserProfile profile(folder, fakeOpener(opened));
    // 0750 differs from the 0700 given to folders the profile creates, so a mode forced onto an
    // existing folder would show.
    EXPECT_EQ(modeOf(folder), 0750u);
}

TEST(Profile, LinksAreRefusedOrReplacedNeverFollowedForWriting) {
    TempFolder temp;
    Opened opened;
    // A link to a valid file is refused.
    const auto valid = temp / "valid.json";
    { std::ofstream(valid) << R"({"identifier":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})"; }
    const auto linked = temp / "linked";
    std::filesystem::create_directory(linked);
    // The target holds an acceptable identifier, so the link is the only ground for refusal.
    std::filesystem::create_symlink(valid, linked / BrowserProfile::identifierFileName);
    EXPECT_THROW(BrowserProfile(linked, fakeOpener(opened)), BrowserProfile::ProfileError);
    // No opener call means the refusal came before a session was opened.
    EXPECT_EQ(opened.calls, 0);

    // A dangling link counts as no file: a new file replaces the link, and the link's
    // target is not created.
    const auto dangling = temp / "dangling";
    std::filesystem::create_directory(dangling);
    const auto target = temp / "elsewhere.json";
    std::filesystem::create_symlink(target, dangling / BrowserProfile::identifierFileName);
    BrowserProfile profile(dangling, fakeOpener(opened));
    // Checks the far end of the old link by its own path, since writing through the link would
    // have created a file there.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::is_symlink(dangling / BrowserProfile::identifierFileName));
    EXPECT_EQ(read(dangling / BrowserProfile::identifierFileName),
              "{\"identifier\":\"" + profile.identifier().string() + "\"}");
}

TEST(Profile, IdentifierFileContents) {
    struct Case {
        const char* name;
        std::string content;
        // The two refusals differ in exception type: invalid is JSON that parses but breaks the
        // file's rules, notJson is text that does not parse.
        enum { accepted, invalid, notJson } outcome;
    };
    // The malformed UUID has all 32 digits and lacks just its dashes, so format alone condemns it.
    // An extra member is accepted as a string and refused as a number.
    const std::vector<Case> cases = {
        {"an array", "[]", Case::invalid},
        {"an empty object", "{}", Case::invalid},
        {"a numeric identifier", R"({"identifier":12})", Case::invalid},
        {"an extra member that is not a string", R"({"identifier":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","n":1})",
         Case::invalid},
        {"a malformed UUID", R"({"identifier":"E621E1F8C36C495A93FC0C247A3E6E5F"})", Case::invalid},
        {"the all-zero UUID", R"({"identifier":"00000000-0000-0000-0000-000000000000"})", Case::invalid},
        {"not JSON at all", "identifier", Case::notJson},
        {"lower case, with an extra string member",
         R"({"identifier":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","note":"x"})", Case::accepted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no file is carried over from the case before.
        TempFolder temp;
        const auto file = temp / BrowserProfile::identifierFileName;
        { std::ofstream(file) << c.content; }
        Opened opened;
        switch (c.outcome) {
        case Case::invalid:
            EXPECT_THROW(BrowserProfile(temp.path(), fakeOpener(opened)), BrowserProfile::ProfileError);
            break;
        case Case::notJson: EXPECT_THROW(BrowserProfile(temp.path(), fakeOpener(opened)), json::DecodeError); break;
        case Case::accepted: {
            BrowserProfile profile(temp.path(), fakeOpener(opened));
            // The file has the identifier in lower case and the profile reports it in upper case.
            EXPECT_EQ(profile.identifier().string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
            break;
        }
        }
        // Runs for all three outcomes: a refused file is not swapped for a fresh identifier, and
        // an accepted lower-case one is not rewritten in upper case.
        EXPECT_EQ(read(file), c.content) << "never rewritten or removed";
    }
}

// ---- the audit-field filter ----

struct FilterCase {
    const char* name;
    Json input;     // one field
    Json expected;  // the filtered object
};

// Each input carries one field, so a mismatch points to a single rule, and the trace names the
// case.
void expectFiltered(const std::vector<FilterCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrowserAudit::fields(c.input), c.expected);
    }
}

// The inner braces form a key and value pair, which the JSON library turns into an object with one
// member, not an array.
Json one(const char* key, Json value) { return Json{{key, std::move(value)}}; }
// What remains when the filter drops the only field: an empty object, which is not equal to a null
// value.
const Json empty = Json::object();

TEST(AuditFilter, TextRules) {
    // An unlisted refusal text becomes UNKNOWN, so the fact of a refusal survives without its
    // wording; under the other keys a bad value removes the field. Limits are tried on both sides:
    // 9 and 15 digits pass while 8 and 16 do not, 64 token bytes pass and 65 do not, 253 host
    // bytes pass and 254 do not. The tilde is the last printable ASCII character.
    expectFiltered({
        {"a listed refusal passes", one("refusalReason", "control-hidden"), one("refusalReason", "control-hidden")},
        {"another case is unknown", one("refusalReason", "Control-Hidden"), one("refusalReason", "UNKNOWN")},
        {"an unlisted text is unknown", one("refusalReason", "made-up"), one("refusalReason", "UNKNOWN")},
        {"a numeric refusal is dropped", one("refusalReason", 3), empty},
        {"a 9-digit item", one("item", "123456789"), one("item", "123456789")},
        {"a 15-digit item", one("item", "123456789012345"), one("item", "123456789012345")},
        {"an 8-digit item", one("item", "12345678"), empty},
        {"a 16-digit item", one("item", "1234567890123456"), empty},
        {"an item with a letter", one("item", "12345678901a"), empty},
        {"tag BUTTON", one("tag", "BUTTON"), one("tag", "BUTTON")},
        {"tag in lower case", one("tag", "button"), empty},
        {"a UUID keeps its letter case", one("recordID", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
         one("recordID", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f")},
        {"a malformed UUID", one("authorizationID", "not-a-uuid"), empty},
        {"a token of 64 printable bytes", one("phase", std::string(64, '~')), one("phase", std::string(64, '~'))},
        {"an empty token", one("scope", ""), one("scope", "")},
        {"a token of 65 bytes", one("phase", std::string(65, 'a')), empty},
        {"a token with a tab", one("phase", "a\tb"), empty},
        {"a token with a non-ASCII letter", one("phase", "caf\xc3\xa9"), empty},
        {"an upper-case host is lowered", one("formActionHost", "WWW.Example.COM"),
         one("formActionHost", "www.example.com")},
        {"a host with a leading dot", one("formActionHost", ".example.com"), empty},
        {"a host with a trailing dot", one("formActionHost", "example.com."), empty},
        {"a host with two dots in a row", one("formActionHost", "a..b"), empty},
        {"a host with a space", one("formActionHost", "a b"), empty},
        {"a host with a non-ASCII letter", one("formActionHost", "b\xc3\xbc.de"), empty},
        {"a host of 253 bytes", one("formActionHost", std::string(253, 'a')),
         one("formActionHost", std::string(253, 'a'))},
        {"a host of 254 bytes", one("formActionHost", std::string(254, 'a')), empty},
        {"an empty host", one("formActionHost", ""), empty},
    });
}

TEST(AuditFilter, NumberAndBooleanRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Status codes pass from 100 to 599 inclusive and only as whole numbers. Types are not
    // converted: text "12" is no number, true is no number, and 1 is no Boolean.
    expectFiltered({
        {"status 99", one("httpStatus", 99), empty},
        {"status 100", one("httpStatus", 100), one("httpStatus", 100)},
        {"status 599", one("httpStatus", 599), one("httpStatus", 599)},
        {"status 600", one("httpStatus", 600), empty},
        {"a fractional status", one("httpStatus", 404.5), empty},
        {"an integer number stays an integer", one("errorCode", 39), one("errorCode", 39)},
        {"a fraction passes", one("targetEpochMs", 12.5), one("targetEpochMs", 12.5)},
        {"infinity is dropped", one("targetEpochMs", inf), empty},
        {"NaN is dropped", one("targetEpochMs", nan), empty},
        {"digits as text are dropped", one("errorCode", "12"), empty},
        {"a Boolean number key is dropped", one("errorCode", true), empty},
        {"a Boolean passes", one("mainFrame", false), one("mainFrame", false)},
        {"a number is no Boolean", one("didInvoke", 1), empty},
    });
    // The JSON library treats 39 and 39.0 as equal, so the table above cannot tell them apart; the
    // stored type is checked here.
    const auto kept = BrowserAudit::fields(one("errorCode", 39));
    EXPECT_TRUE(kept["errorCode"].is_number_integer());
}

TEST(AuditFilter, UnknownKeysAndNonObjectsGiveNothing) {
    // The two unknown keys vanish while their valid neighbour stays, so one bad field does not
    // empty the whole object.
    EXPECT_EQ(
        BrowserAudit::fields(Json{{"url", "https://example.com/"}, {"message", "free text"}, {"item", "123456789012"}}),
        one("item", "123456789012"));
    // Input that is no object gives an empty object, neither null nor an exception.
    EXPECT_EQ(BrowserAudit::fields(Json::array({1, 2})), empty);
}

}  // namespace
}  // namespace lotmark
