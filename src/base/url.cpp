/*
 * Splits a URL into components and refuses it as a whole if one contains a character its rules do
 * not allow. Url::parse peels the text from the outside in: fragment, query, scheme, authority,
 * and what remains is the path. The order matters because each step searches only what the earlier
 * ones left, so a ":" or "/" inside a query cannot be taken for a scheme or path delimiter.
 * Components are stored undecoded; only path() decodes, relying on the escapes parse() has already
 * checked.
 */
#include "base/url.hpp"

#include "base/text.hpp"

#include <cstdint>

namespace lotmark {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return text::isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) {
    return isAlpha(c) || text::isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=': return true;
    default: return false;
    }
}
// Printable characters outside RFC 3986 that browsers leave unescaped in paths and queries.
bool isBrowserLenient(char c) {
    switch (c) {
    case '[':
    case ']':
    case '{':
    case '}':
    case '|':
    case '^':
    case '`':
    case '\\': return true;
    default: return false;
    }
}

// `c` must already be a hex digit, since anything else would yield a meaningless number instead of
// an error.
int hexValue(char c) {
    if (text::isAsciiDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Every character is allowed by `allowed` or starts a well-formed "%XX" escape.
template <typename Allowed>
bool validEscaped(std::string_view text, Allowed allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // An escape needs three characters counting the "%", so "%4" at the end of the text is
            // refused before the digits are read.
            if (text.size() - i < 3) return false;
            if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

bool validScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme[0])) return false;
    for (char c : scheme)
        if (!isAlpha(c) && !text::isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool validUserinfoPart(std::string_view text) {
    return validEscaped(text, [](char c) { return isUnreserved(c) || isSubDelim(c); });
}

bool validRegName(std::string_view host) {
    return validEscaped(host, [](char c) { return isUnreserved(c) || isSubDelim(c); });
}

bool validIpLiteral(std::string_view host) {
    // "[" ... "]" holding an IPv6 address (hex digits, ":" and "." for an embedded IPv4)
    // or an "IPvF.xxx" future form.
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    const std::string_view inner = host.substr(1, host.size() - 2);
    if (inner[0] == 'v' || inner[0] == 'V') {
        const auto dot = inner.find('.');
        // At least one hex digit must stand between the "v" and the dot, and at least one
        // character after it: "v1.a" has its dot at index 2 and passes, "v.a" does not.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inner.size()) return false;
        for (char c : inner.substr(1, dot - 1))
            if (!isHex(c)) return false;
        for (char c : inner.substr(dot + 1))
            if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
        return true;
    }
    bool colon = false;
    for (char c : inner) {
        if (c == ':')
            colon = true;
        else if (!isHex(c) && c != '.')
            return false;
    }
    return colon;
}

bool validPort(std::string_view port) {
    if (port.size() > 5) return false;
    std::uint32_t value = 0;
    for (char c : port) {
        if (!text::isAsciiDigit(c)) return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value <= 65535;
}

bool pathCharacter(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' || isBrowserLenient(c);
}

// Unlike validEscaped(), this takes "%" as an ordinary character and does not look at what follows
// it. A fragment may also contain further "#" characters, because it begins at the first one.
bool validTail(std::string_view text, bool fragment) {
    for (char c : text) {
        if (c == '%' || c == '?' || pathCharacter(c)) continue;
        if (fragment && c == '#') continue;
        return false;
    }
    return true;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    Url url;
    url.text_ = std::string(text);
    std::string_view rest = text;

    // The fragment goes first because it may contain "?", which would otherwise be taken for the
    // start of a query.
    if (const auto fragment = rest.find('#'); fragment != std::string_view::npos) {
        const auto value = rest.substr(fragment + 1);
        if (!validTail(value, true)) return std::nullopt;
        url.fragment_ = std::string(value);
        rest = rest.substr(0, fragment);
    }
    if (const auto query = rest.find('?'); query != std::string_view::npos) {
        const auto value = rest.substr(query + 1);
        if (!validTail(value, false)) return std::nullopt;
        url.query_ = std::string(value);
        rest = rest.substr(0, query);
    }

    // A scheme is a valid scheme name before the first ":" that comes before any "/".
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        // A colon after the first slash belongs to the path, as in "/a:b", and starts no scheme.
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos || colon < slash) {
            const auto scheme = rest.substr(0, colon);
            // Without a scheme, a ":" in the first path segment is not allowed.
            if (!validScheme(scheme)) return std::nullopt;
            url.scheme_ = std::string(scheme);
            rest = rest.substr(colon + 1);
        }
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

        // The split is at the first "@". In "a@b@h" the second one is left in the host "b@h", and
        // neither the host nor the port check accepts it, so the URL is refused.
        if (const auto at = authority.find('@'); at != std::string_view::npos) {
            const auto userinfo = authority.substr(0, at);
            authority = authority.substr(at + 1);
            // The first colon divides user from password. A further colon in the password is
            // refused, since validUserinfoPart() does not allow it unescaped.
            const auto colon = userinfo.find(':');
            const auto user = userinfo.substr(0, colon);
            if (!validUserinfoPart(user)) return std::nullopt;
            url.user_ = std::string(user);
            if (colon != std::string_view::npos) {
                const auto password = userinfo.substr(colon + 1);
                if (!validUserinfoPart(password)) return std::nullopt;
                url.password_ = std::string(password);
            }
        }
        std::string_view host = authority;
        // A bracketed host is cut at its "]" first, because the colons inside it are not port
        // separators.
        if (!authority.empty() && authority.front() == '[') {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            const auto after = authority.substr(close + 1);
            if (!after.empty()) {
                // Only a port may follow the closing bracket, so "[::1]x" is refused.
                if (after.front() != ':') return std::nullopt;
                url.port_ = std::string(after.substr(1));
            }
            if (!validIpLiteral(host)) return std::nullopt;
        } else {
            // The last colon starts the port. For "a:b:1" this leaves the host "a:b", which
            // validRegName() refuses because of its colon.
            if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
                host = authority.substr(0, colon);
                url.port_ = std::string(authority.substr(colon + 1));
            }
            if (!validRegName(host)) return std::nullopt;
        }
        if (url.port_ && !validPort(*url.port_)) return std::nullopt;
        url.host_ = std::string(host);
    } else if (!url.scheme_) {
        const auto segment = rest.substr(0, rest.find('/'));
        if (segment.find(':') != std::string_view::npos) return std::nullopt;
    }

    if (!validEscaped(rest, pathCharacter)) return std::nullopt;
    url.path_ = std::string(rest);
    return url;
}

std::string Url::path() const {
    std::string decoded;
    decoded.reserve(path_.size());
    for (std::size_t i = 0; i < path_.size(); ++i) {
        // parse() has ensured two hex digits after each "%". "%2F" becomes 2 * 16 + 15 = 47, a
        // slash, so the decoded path can hold more separators than the stored one, and "%00"
        // yields a zero byte.
        if (path_[i] == '%' && i + 2 < path_.size()) {
            decoded.push_back(static_cast<char>(hexValue(path_[i + 1]) * 16 + hexValue(path_[i + 2])));
            i += 2;
        } else {
            decoded.push_back(path_[i]);
        }
    }
    return decoded;
}

}  // namespace lotmark
