#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lotmark {

// A URL split into its components, without resolving against any base.
//
// The splitter is deliberately strict where a lenient reading could change which
// host a URL names: the authority (user, password, host, port) must be plain RFC 3986
// text, so a backslash, a space, a second "@" or any non-ASCII byte there refuses the
// whole URL. An IDN host therefore parses only in its punycode form. The path must be
// RFC 3986 text with well-formed percent escapes, also accepting the printable
// characters that browsers leave unescaped ("[", "]", "{", "}", "|", "^", "`", "\");
// the query and fragment accept those and a bare "%" too. Spaces, controls, '"', "<",
// ">" and non-ASCII bytes refuse the URL anywhere.
//
// Components keep the text exactly as written (no case folding, no decoding), and a
// component that is present but empty ("https://h:/", "https://h/?") differs from one
// that is absent.
class Url {
public:
    static std::optional<Url> parse(std::string_view text);

    // The text the URL was parsed from, unchanged.
    const std::string& absoluteString() const { return text_; }

    const std::optional<std::string>& scheme() const { return scheme_; }
    const std::optional<std::string>& user() const { return user_; }
    const std::optional<std::string>& password() const { return password_; }
    // Present whenever the URL has an authority ("//..."), possibly empty.
    const std::optional<std::string>& host() const { return host_; }
    const std::optional<std::string>& port() const { return port_; }
    const std::string& percentEncodedPath() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // The path with its percent escapes decoded (bytes, not checked as UTF-8).
    std::string path() const;

    bool operator==(const Url& other) const { return text_ == other.text_; }

private:
    Url() = default;

    std::string text_;
    std::optional<std::string> scheme_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::optional<std::string> host_;
    std::optional<std::string> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace lotmark
