/*
 * Implements URL as a cleaned absolute path plus a folder flag: every constructor call runs
 * cleanPath and forces the root to be a folder. parse checks the scheme case-insensitively,
 * accepts only an empty or "localhost" host, rejects a query or fragment, percent-decodes and
 * refuses NUL bytes, while absoluteString escapes the path back. The path operations delegate to
 * platform/fs and rebuild through the constructor, so each result is cleaned again.
 */
#include "platform/url/URL.hpp"

#include "platform/base/HexDigit.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"

namespace pelko {

namespace {

/// Trailing slashes off (except for "/"), a leading one on.
std::string cleanPath(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Only an empty input gets here; "///" trims to "/" because the loop stops at one character.
    if (path.empty()) return "/";
    // A relative path is rooted: "a/b/" trims to "a/b" and becomes "/a/b".
    if (path.front() != '/') {
        std::string rooted(1, '/');
        rooted.append(path);
        return rooted;
    }
    return std::string(path);
}

bool endsWithSlash(std::string_view s) { return !s.empty() && s.back() == '/'; }

// Letters, digits, unreserved and sub-delimiter characters, ':', '@' and '/' pass unescaped.
bool allowedInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~':
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
        case ':': case '@': case '/':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string percentEncodePath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        if (allowedInPath(c)) {
            out += ch;
        } else {
            out += '%';
            // High nibble, then low nibble: a space (0x20) gives "%20", and each UTF-8 byte is
            // escaped on its own, so "é" gives "%C3%A9".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two characters after '%': in "a%41" (size 4) the '%' is at 1 and 3 < 4
        // passes, while a trailing "%2" fails.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = platform::hexDigitValue(text[i + 1]), lo = platform::hexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65; the extra 2 plus the loop's increment skips both digits.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

URL::URL() : path_("/"), isDirectory_(true) {}

URL::URL(std::string_view path, bool isDirectory) : path_(cleanPath(path)), isDirectory_(isDirectory) {
    // The root is always a folder, even when asked for a file.
    if (path_ == "/") isDirectory_ = true;
}

URL URL::fileURLWithPath(std::string_view path) {
    // A trailing slash marks a folder without touching the disk.
    if (endsWithSlash(path)) return URL(path, true);
    std::string clean = cleanPath(path);
    // Otherwise the disk decides for the cleaned path; a missing path is not a folder.
    bool dir = clean == "/" || fs::isDirectory(clean);
    URL url;
    url.path_ = std::move(clean);
    url.isDirectory_ = dir;
    return url;
}

std::optional<URL> URL::parse(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return std::nullopt;
    }
    std::string_view rest = text.substr(scheme.size());
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    std::string_view encoded = rest.substr(slash);
    // The check runs before decoding, so an escaped "%3F" or "%23" is allowed and decodes into the
    // path.
    if (encoded.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    auto decoded = percentDecode(encoded);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    return URL(*decoded, endsWithSlash(*decoded));
}

std::string URL::absoluteString() const {
    std::string out = "file://";
    out += percentEncodePath(path_);
    if (isDirectory_ && path_ != "/") out += '/';
    return out;
}

URL URL::standardized() const { return URL(fs::standardizePath(path_), isDirectory_); }

URL URL::resolvingSymlinksInPath() const {
    // Links that loop leave the path as it is: anything opened through it fails with ELOOP.
    auto resolved = fs::resolveSymlinks(path_);
    // When resolution gives nothing, the unresolved path is standardized instead.
    return URL(fs::standardizePath(resolved ? *resolved : path_), isDirectory_);
}

std::string URL::lastPathComponent() const { return std::string(fs::lastPathComponent(path_)); }

std::string URL::pathExtension() const { return std::string(fs::pathExtension(path_)); }

URL URL::deletingPathExtension() const { return URL(fs::deletingPathExtension(path_), isDirectory_); }

URL URL::appendingPathExtension(std::string_view extension) const {
    // An empty extension or the root returns the URL unchanged.
    if (extension.empty() || path_ == "/") return *this;
    return URL(path_ + "." + std::string(extension), isDirectory_);
}

URL URL::appendingPathComponent(std::string_view component, bool isDirectory) const {
    bool dir = isDirectory || endsWithSlash(component);
    return URL(fs::appendingPathComponent(path_, component), dir);
}

URL URL::deletingLastPathComponent() const {
    std::string parent = fs::deletingLastPathComponent(path_);
    // An empty parent becomes the root, and the result is always a folder.
    return URL(parent.empty() ? std::string_view("/") : std::string_view(parent), true);
}

std::vector<std::string> URL::pathComponents() const { return fs::pathComponents(path_); }

std::size_t URL::hash() const noexcept {
    // The constant is mixed in only for folders, so a file and a folder at one path hash apart,
    // matching operator==.
    return TransparentStringHash{}(path_) ^ (isDirectory_ ? 0x9e3779b97f4a7c15ull : 0);
}

}  // namespace pelko
