/*
 * Runs tables of sample addresses through the strict URL splitter and through two sets of rules
 * built on it: one for a browser the user drives by hand, one for practice items under a scheme of
 * their own. Text goes through Url::parse first, and the resulting Url is then asked whether a
 * frame may load it, which marketplace it belongs to and which item it names. Small helpers
 * flatten results and errors into strings or optional strings, so a table row can state its whole
 * outcome. The tests share no changing state and can run in any order.
 */
#include "base/errors.hpp"
#include "base/url.hpp"
#include "rules/fixture_destination.hpp"
#include "rules/manual_browser_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace lotmark;
using Policy = ManualBrowserPolicy;

namespace {

// Parses an address that a test expects to be valid. ADD_FAILURE is used because the fatal ASSERT
// macros cannot return from a function with a result. The test is marked failed but goes on with
// the URL of "x", which must itself parse since it is dereferenced unchecked.
Url url(const std::string& text) {
    auto parsed = Url::parse(text);
    if (!parsed) ADD_FAILURE() << "does not parse: " << text;
    return parsed ? *parsed : *Url::parse("x");
}

// Flattens the result to its text, so a table can hold either the expected address or none for a
// refusal.
std::optional<std::string> destination(const std::string& typed) {
    auto result = Policy::destination(typed);
    return result ? std::optional(result->absoluteString()) : std::nullopt;
}

// The registration outcome as one string: the item number, or "!" and the sentence.
std::string registration(const std::string& tab, const std::string& fallback, bool confirmed) {
    // The tab is parsed inside the try as well, but only a QueueError becomes a string; another
    // exception type would escape and fail the test. An item number is all digits, so a leading
    // "!" cannot be mistaken for a success.
    try {
        return Policy::registrationItem(url(tab), fallback, confirmed);
    } catch (const QueueError& error) {
        return "!" + error.message();
    }
}

using Opt = std::optional<std::string>;
// Marks a part that is absent, as opposed to present but empty, which the tables write as "".
const Opt none = std::nullopt;

}  // namespace

TEST(Url, SplitsComponentsAsWritten) {
    const struct {
        const char* text;
        Opt scheme, user, password, host, port;
        const char* path;
        Opt query, fragment;
    } cases[] = {
        {"HTTPS://User:Pw@WWW.Ebay.COM:8443/itm/1?q=1#f", "HTTPS", "User", "Pw", "WWW.Ebay.COM", "8443", "/itm/1",
         "q=1", "f"},
        {"https://h:/?#", "https", none, none, "h", "", "/", "", ""},
        {"https://@h", "https", "", none, "h", none, "", none, none},
        {"https:///p", "https", none, none, "", none, "/p", none, none},
        {"about:blank", "about", none, none, none, none, "blank", none, none},
        {"www.ebay.com/itm/1", none, none, none, none, none, "www.ebay.com/itm/1", none, none},
        {"www.ebay.com:8080", "www.ebay.com", none, none, none, none, "8080", none, none},
        {"http://[::1]:80/a%2Fb", "http", none, none, "[::1]", "80", "/a%2Fb", none, none},
        {"https://h/a|b?x={y}^`#a#b", "https", none, none, "h", none, "/a|b", "x={y}^`", "a#b"},
        {"https://xn--bcher-kva.example/", "https", none, none, "xn--bcher-kva.example", none, "/", none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto u = Url::parse(c.text);
        // Fatal, because the checks below dereference u; a failure here also skips the remaining
        // rows.
        ASSERT_TRUE(u);
        // The text must come back byte for byte, so parsing may not change case, drop an empty
        // part or rewrite an escape.
        EXPECT_EQ(u->absoluteString(), c.text);
        EXPECT_EQ(u->scheme(), c.scheme);
        EXPECT_EQ(u->user(), c.user);
        EXPECT_EQ(u->password(), c.password);
        EXPECT_EQ(u->host(), c.host);
        EXPECT_EQ(u->port(), c.port);
        EXPECT_EQ(u->percentEncodedPath(), c.path);
        EXPECT_EQ(u->query(), c.query);
        EXPECT_EQ(u->fragment(), c.fragment);
    }
    // path() decodes escapes where percentEncodedPath() keeps them. Here "%2F" turns into a slash,
    // so one segment "item%2F12" looks like two; rules that count segments get a different answer
    // from the decoded form.
    EXPECT_EQ(url("lotmark-fixture://prepared/item%2F12").path(), "/item/12");
}

TEST(Url, RefusesTextThatCouldNameAnotherHost) {
    // Refusal means no URL at all, not a repaired one. Some literals are split in two because a
    // hex escape takes in every hex digit after it: the "c" of "cher" would otherwise become part
    // of "\xBC".
    const char* refused[] = {
        "https://www.ebay.com\\@evil.example/",  // backslash in the authority
        "https://evil.example\\.ebay.com/",
        "https://a@b@www.ebay.com/",  // a second "@"
        "https://www.ebay.com /",     // space
        "https://www.eb ay.com/",
        "https://b\xC3\xBC"
        "cher.example/",                  // an IDN host in Unicode form
        "https://www.ebay.com/\xC3\xA9",  // non-ASCII in the path
        "https://www.ebay.com/\n",
        "https://www.ebay.com/a%zz",  // bad escape in the path
        "https://www.ebay.com/a%2",
        "https://www.ebay.com:99999/",  // port out of range
        "https://www.ebay.com:8o/",
        "https://[::1/",
        "https://[zz]/",
        "https://h/<script>",
        "https://h/\"",
        "1http://h/",  // not a scheme, and ":" in a first segment
        "://h",
    };
    for (const char* text : refused) EXPECT_FALSE(Url::parse(text)) << text;
    // The empty text is an empty relative reference: it parses and permits nothing.
    ASSERT_TRUE(Url::parse(""));
    EXPECT_FALSE(Policy::permits(*Url::parse(""), true));
    // Huge input parses or not without trouble.
    EXPECT_TRUE(Url::parse("https://h/" + std::string(1 << 20, 'a')));
    // 1 << 20 is 1,048,576 characters, enough to exhaust the stack of a parser that recursed once
    // per character.
    EXPECT_FALSE(Url::parse("https://h/" + std::string(1 << 20, ' ')));
}

TEST(ManualBrowserPolicy, ValidItemIsNineToFifteenAsciiDigits) {
    EXPECT_TRUE(Policy::validItem("123456789"));
    EXPECT_TRUE(Policy::validItem("123456789012345"));
    // Most of these rows break one rule at a time. 8 and 16 digits lie just outside the range,
    // while the two multi-byte rows are 11 and 13 bytes long, within it, so a length check alone
    // would let them through.
    for (const char* bad : {"12345678", "1234567890123456", "12345 6789", "+123456789", "",
                            "\xEF\xBC\x91"
                            "23456789",
                            "\xD9\xA1"
                            "23456789012"})
        EXPECT_FALSE(Policy::validItem(bad)) << bad;
}

TEST(ManualBrowserPolicy, PermitsByFrame) {
    const struct {
        const char* text;
        bool main, sub;
    } cases[] = {
        {"https://www.ebay.com/itm/123456789012", true, true},
        {"http://example.org/", true, true},
        {"https://127.0.0.1:8443/x", true, true},
        {"HTTPS://WWW.EBAY.COM/", true, true},
        {"hTtP://h", true, true},
        {"https://user@www.ebay.com/", false, false},
        {"https://user:pw@www.ebay.com/", false, false},
        {"https://:pw@www.ebay.com/", false, false},
        {"https://@www.ebay.com/", false, false},
        {"https:///itm/1", false, false},
        {"https:", false, false},
        {"about:blank", true, true},
        {"about:blank#x", false, false},
        {"ABOUT:blank", false, false},
        {"about:srcdoc", false, true},
        {"data:text/plain,hi", false, true},
        {"blob:https://www.ebay.com/5d9f0c3a", false, true},
        {"javascript:alert(1)", false, false},
        {"file:///etc/passwd", false, false},
        {"ftp://www.ebay.com/", false, false},
        {"lotmark-fixture://prepared/item/123456789001", false, false},
        {"www.ebay.com/itm/1", false, false},
    };
    for (const auto& c : cases) {
        const Url u = url(c.text);
        // The second argument of permits is true for the main frame and false for a subframe.
        EXPECT_EQ(Policy::permits(u, true), c.main) << c.text << " main frame";
        EXPECT_EQ(Policy::permits(u, false), c.sub) << c.text << " subframe";
    }
}

// Addresses as the engine reports them: inline HTML and SVG frames keep their spaces, quotes
// and angle brackets, which the strict splitter refuses; a data or blob subframe is still
// permitted, and everything else is judged on the split URL as before.
TEST(ManualBrowserPolicy, PermitsAddressTextsWithDataAndBlobSubframesBySchemeAlone) {
    const struct {
        const char* text;
        bool main, sub;
    } cases[] = {
        {R"(data:text/html,<p class="note">Shipping & returns</p>)", false, true},
        {R"(data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' width="1"></svg>)", false, true},
        {"DaTa:text/html,<b>bold</b>", false, true},
        {"data:,", false, true},
        {"blob:https://www.ebay.com/5d9f 0c3a", false, true},
        {"data:text/plain,hi", false, true},
        {"about:srcdoc", false, true},
        {"about:blank", true, true},
        {"https://www.ebay.com/itm/123456789012", true, true},
        {"https://www.ebay.com/a b", false, false},
        {"https://user@www.ebay.com/", false, false},
        {R"(javascript:alert("a b"))", false, false},
        {"javascript:alert(1)", false, false},
        {" data:text/html,<b>x</b>", false, false},
        {"xdata:text/html,<b>x</b>", false, false},
        {"text/html,data:<b>x</b>", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        // The explicit string_view selects the overload that takes raw text instead of a Url.
        EXPECT_EQ(Policy::permits(std::string_view(c.text), true), c.main) << c.text << " main frame";
        EXPECT_EQ(Policy::permits(std::string_view(c.text), false), c.sub) << c.text << " subframe";
        // Where the strict splitter takes the text, both forms agree.
        if (const auto parsed = Url::parse(c.text)) {
            EXPECT_EQ(Policy::permits(*parsed, true), c.main) << c.text;
            EXPECT_EQ(Policy::permits(*parsed, false), c.sub) << c.text;
        }
    }
}

TEST(ManualBrowserPolicy, EbayDomainMatchesBareAndWwwHostsOnly) {
    // Pins the size of the list, so adding or dropping a domain shows up here, and an empty list
    // cannot let the loop below pass without checking anything.
    ASSERT_EQ(Policy::ebayDomains.size(), 8u);
    for (std::string_view domain : Policy::ebayDomains) {
        const std::string d(domain);
        SCOPED_TRACE(d);
        EXPECT_EQ(Policy::ebayDomain(url("https://" + d + "/")), d);
        EXPECT_EQ(Policy::ebayDomain(url("http://www." + d + "/x")), d);
        EXPECT_EQ(Policy::ebayDomain(url("https://WWW." + d + ":443/")), d);  // case and port do not matter here
        EXPECT_EQ(Policy::ebayDomain(url("https://signin." + d + "/")), none);
        EXPECT_EQ(Policy::ebayDomain(url("https://m." + d + "/")), none);
        EXPECT_EQ(Policy::ebayDomain(url("https://www.www." + d + "/")), none);
        EXPECT_EQ(Policy::ebayDomain(url("https://not" + d + "/")), none);
        EXPECT_EQ(Policy::ebayDomain(url("https://" + d + ".evil.example/")), none);
        EXPECT_EQ(Policy::ebayDomain(url("https://" + d + "./")), none);
        EXPECT_EQ(Policy::ebayDomain(url("https://www.evil.example/" + d)), none);
        EXPECT_EQ(Policy::ebayDomain(url("ftp://" + d + "/")), none);
        EXPECT_EQ(Policy::ebayDomain(url("HTTPS://" + d + "/")), none);  // scheme as written
        // Userinfo does not change the host, but permits refuses such a URL.
        EXPECT_EQ(Policy::ebayDomain(url("https://evil.example@" + d + "/")), d);
        // Here the marketplace name is only the userinfo and the host is evil.example. The
        // expectation fails only if both checks accept the URL, so it guards callers that rely on
        // the two together.
        EXPECT_FALSE(Policy::permits(url("https://" + d + "@evil.example/"), true) &&
                     Policy::ebayDomain(url("https://" + d + "@evil.example/")));
    }
    // This host also begins with "ebay.com", so a prefix match could report the wrong marketplace.
    EXPECT_EQ(Policy::ebayDomain(url("https://www.ebay.com.au/")), "ebay.com.au");
    EXPECT_EQ(Policy::ebayDomain(url("https://xn--eby-7cd.com/")), none);
}

TEST(ManualBrowserPolicy, ItemFromUrls) {
    // The path must be "itm" and a number, with at most one slug between them; the number is
    // always the last segment, even after a slug of digits. Empty segments are skipped, so
    // "//itm//123456789" counts. Escapes are not decoded first: "%31%32%33456789012" gives none
    // although it would decode to twelve digits. A number in the query is ignored.
    const struct {
        const char* text;
        Opt expected;
    } cases[] = {
        {"https://www.ebay.com/itm/123456789012", "123456789012"},
        {"https://www.ebay.com/itm/123456789012/", "123456789012"},
        {"https://www.ebay.de/itm/Some-Lamp-Vintage/123456789012", "123456789012"},
        {"http://ebay.co.uk/itm/slug/123456789012/?hash=x#desc", "123456789012"},
        {"https://www.ebay.com//itm//123456789", "123456789"},
        {"https://www.ebay.com/itm/123456789012/123456789", "123456789"},  // digits-only slug
        {"https://www.ebay.com/itm/12345678", none},
        {"https://www.ebay.com/itm/1234567890123456", none},
        {"https://www.ebay.com/itm/a/b/123456789012", none},
        {"https://www.ebay.com/ITM/123456789012", none},
        {"https://www.ebay.com/itm/slug", none},
        {"https://www.ebay.com/itm", none},
        {"https://www.ebay.com/itm/%31%32%33456789012", none},
        {"https://www.ebay.com/itm/sl%20ug/123456789012", none},
        {"https://www.ebay.com/itm/slug\\/123456789012", none},
        {"https://www.ebay.com/sch/i.html?item=123456789012", none},
        {"https://signin.ebay.com/itm/123456789012", none},
        {"https://www.example.com/itm/123456789012", none},
        {"lotmark-fixture://prepared/item/123456789012", none},
    };
    for (const auto& c : cases) EXPECT_EQ(Policy::item(url(c.text)), c.expected) << c.text;
}

TEST(ManualBrowserPolicy, DestinationOfTypedText) {
    const struct {
        const char* typed;
        Opt expected;
    } cases[] = {
        {"  123456789012\n", "https://www.ebay.com/itm/123456789012"},
        {"\xC2\xA0"
         "123456789012"
         "\xE3\x80\x80",
         "https://www.ebay.com/itm/123456789012"},  // no-break, ideographic
        {"www.ebay.de/itm/123", "https://www.ebay.de/itm/123"},
        {"example.org", "https://example.org"},
        {"about:blank", "about:blank"},
        {"https://www.ebay.com/", "https://www.ebay.com/"},
        {"HTTP://Example.org", "HTTP://Example.org"},
        {"javascript:alert(1)", none},
        {"www.ebay.com:8080", none},
        {"file:///etc/passwd", none},
        {"https://user@www.ebay.com/", none},
        {"", none},
        {" \t\n", none},
        {"two words", none},
        {"b\xC3\xBC"
         "cher.example",
         none},
        {"\xE2\x80\x8B"
         "123456789012",
         none},  // a zero-width space is not whitespace
    };
    for (const auto& c : cases) EXPECT_EQ(destination(c.typed), c.expected) << c.typed;
}

TEST(ManualBrowserPolicy, SignInUrlFollowsTheMarketplaceDomain) {
    // With no current page, or one outside the marketplaces, the address falls back to ebay.com.
    EXPECT_EQ(Policy::signInURL(std::nullopt).absoluteString(), "https://signin.ebay.com/signin/");
    EXPECT_EQ(Policy::signInURL(url("https://example.org/")).absoluteString(), "https://signin.ebay.com/signin/");
    EXPECT_EQ(Policy::signInURL(url("https://www.ebay.com/itm/1")).absoluteString(), "https://signin.ebay.com/signin/");
    EXPECT_EQ(Policy::signInURL(url("https://www.ebay.de/")).absoluteString(), "https://signin.ebay.de/signin/");
    for (std::string_view domain : Policy::ebayDomains) {
        const Url signIn = Policy::signInURL(url("https://" + std::string(domain) + "/"));
        EXPECT_EQ(signIn.host(), "signin." + std::string(domain));
        // ebayDomain does not match "signin." hosts, yet the main frame must still be able to load
        // the address built here.
        EXPECT_TRUE(Policy::permits(signIn, true));
    }
}

// Typing a number by hand is for listings whose address lacks one. The page must be https, without
// userinfo, with exactly one slug after "itm". Unlike item(), this check does not skip empty
// segments, so "//itm/vintage-lamp" is refused.
TEST(ManualBrowserPolicy, AllowsManualItemOnlyOnNumberlessItemPages) {
    EXPECT_TRUE(Policy::allowsManualItem(url("https://www.ebay.com/itm/vintage-lamp")));
    EXPECT_TRUE(Policy::allowsManualItem(url("https://www.ebay.fr/itm/vintage-lamp/?x=1")));
    for (const char* text : {"http://www.ebay.com/itm/vintage-lamp", "https://www.ebay.com/itm/123456789012",
                             "https://www.ebay.com/itm/a/vintage-lamp", "https://www.ebay.com/itm/vintage%2Dlamp",
                             "https://www.ebay.com/itm", "https://www.ebay.com//itm/vintage-lamp",
                             "https://user@www.ebay.com/itm/vintage-lamp", "https://www.example.com/itm/lamp"})
        EXPECT_FALSE(Policy::allowsManualItem(url(text))) << text;
}

TEST(ManualBrowserPolicy, RegistrationItem) {
    const std::string numbered = "https://www.ebay.com/itm/123456789012";
    const std::string slug = "https://www.ebay.com/itm/vintage-lamp";
    const std::string openListing = "!Open the eBay item listing in this tab first.";
    const std::string mismatch = "!That item ID does not match the selected tab.";
    const std::string entry = "!Enter the listing URL or item ID and confirm it matches this tab.";
    const std::string notAnItem = "!This tab is not an eBay item listing. Open the item itself first.";
    // The tab is judged before the typed text: one that is not an https marketplace page, or that
    // carries userinfo, gives openListing whatever was typed. A number in the tab's address then
    // wins, and needs no confirmation; typed text may only repeat it exactly. On a slug page the
    // typed text is trimmed, may be a number or a listing URL, and counts only when confirmed.
    // Other marketplace pages give notAnItem, even with a valid number typed.
    const struct {
        std::string tab, fallback;
        bool confirmed;
        std::string expected;
    } cases[] = {
        {numbered, "", false, "123456789012"},
        {numbered, "123456789012", false, "123456789012"},
        {numbered, "123456789013", true, mismatch},
        {numbered, " 123456789012", true, mismatch},  // compared as typed
        {slug, " 123456789012\n", true, "123456789012"},
        {slug, " 123456789012\n", false, entry},
        {slug, "https://www.ebay.co.uk/itm/lamp/987654321", true, "987654321"},
        {slug, "https://www.example.com/itm/987654321", true, entry},
        {slug, "not a url", true, entry},
        {slug, "", true, entry},
        {slug, "12345678", true, entry},
        {"https://www.ebay.com/sch/i.html?_nkw=lamp", "123456789012", true, notAnItem},
        {"https://www.ebay.com/itm/a/vintage-lamp", "123456789012", true, notAnItem},
        {"lotmark-fixture://prepared/item/123456789001", "", true, openListing},
        {"http://www.ebay.com/itm/123456789012", "", true, openListing},
        {"https://user@www.ebay.com/itm/123456789012", "", true, openListing},
        {"https://www.example.com/itm/123456789012", "", true, openListing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(registration(c.tab, c.fallback, c.confirmed), c.expected) << c.tab << " / " << c.fallback;
}

TEST(FixtureDestination, PracticeItemsAndTheirUrls) {
    const auto& items = FixtureDestination::items();
    // Fatal, since front(), back() and items[9] need a list of this length. The numbers run in
    // order, so index 9 holds the one ending in 010.
    ASSERT_EQ(items.size(), 25u);
    EXPECT_EQ(items.front(), "123456789001");
    EXPECT_EQ(items[9], "123456789010");
    EXPECT_EQ(items.back(), "123456789025");

    EXPECT_EQ(FixtureDestination::url(items[0])->absoluteString(), "lotmark-fixture://prepared/item/123456789001");
    // The first two bad values are the direct neighbours of the range, 001 to 025. Spaces are not
    // trimmed.
    for (const char* bad : {"123456789000", "123456789026", "12345678901", " 123456789001", "123456789001 "})
        EXPECT_FALSE(FixtureDestination::url(bad)) << bad;

    const std::string tenth = "lotmark-fixture://prepared/item/123456789010";
    EXPECT_EQ(FixtureDestination::item(url(tenth)), "123456789010");
    // Only the exact address counts: a query, a fragment, a trailing slash or an upper-case scheme
    // each make it none, as does a well-formed address whose number is outside the list.
    for (const std::string& other :
         {tenth + "?x", tenth + "#x", tenth + "/", std::string("https://www.ebay.com/itm/123456789010"),
          std::string("LOTMARK-FIXTURE://prepared/item/123456789010"),
          std::string("lotmark-fixture://prepared/item/123456789026")})
        EXPECT_EQ(FixtureDestination::item(url(other)), none) << other;

    // The counterpart of destination() above for the practice rules.
    auto dest = [](const std::string& typed) {
        auto result = FixtureDestination::destination(typed);
        return result ? std::optional(result->absoluteString()) : std::nullopt;
    };
    EXPECT_EQ(dest("123456789025"), "lotmark-fixture://prepared/item/123456789025");
    EXPECT_EQ(dest(tenth), tenth);
    // Policy::destination would trim this space; the practice rules take the text as typed, for a
    // number and for a full address alike.
    EXPECT_EQ(dest(" 123456789025"), none);
    EXPECT_EQ(dest(" " + tenth), none);
    EXPECT_EQ(dest("https://www.ebay.com/itm/123456789025"), none);
    EXPECT_EQ(dest("123456789026"), none);
    EXPECT_EQ(dest(""), none);
}
