/*
 * Pure string arithmetic on slash-separated Mac paths; nothing here touches the file system.
 * standardizePath and pathComponents split paths the same way, through forEachComponent.
 * pathExtension builds on lastPathComponent, and deletingPathExtension and numberedName build on
 * pathExtension. numberedName shortens a stem only between the pieces that text::graphemes yields,
 * so no piece is ever cut in half.
 */
#include "platform/fs/Path.hpp"

#include "platform/text/Graphemes.hpp"

#include <array>

namespace pelko::fs {

namespace {

/// Hands each non-empty component of the path to fn, in order ("//" and a trailing "/" give none).
template <typename Fn>
void forEachComponent(std::string_view path, Fn&& fn) {
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) fn(path.substr(start, end - start));
        // Stepping past the slash makes a run of slashes yield empty parts, which the test above
        // drops: "a//b" gives "a" and then "b".
        start = end + 1;
    }
}

}  // namespace

bool needsStandardizing(std::string_view path) noexcept {
    if (path.size() > 1 && path.back() == '/') return true;
    std::size_t start = 0;
    // The `<=` also visits the part after the last slash. An empty part is skipped at the start,
    // where an absolute path has its leading slash, and at the end, which is already covered by
    // the trailing-slash check. So "/a//b" is caught at its empty middle part, while "" and "/"
    // need nothing.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "." || part == "..") return true;
        if (part.empty() && start != 0 && end != path.size()) return true;  // "//"
        start = end + 1;
    }
    return false;
}

std::string standardizePath(std::string_view path) {
    if (path.empty()) return {};
    const bool absolute = path.front() == '/';
    std::vector<std::string_view> parts;
    forEachComponent(path, [&](std::string_view part) {
        if (part == ".") return;
        if (part == "..") {
            // A ".." never cancels an earlier "..": "../a/../../b" keeps both and gives "../../b".
            // On an absolute path a ".." with nothing to cancel is dropped, so "/.." gives "/".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);  // a relative path keeps its leading ".."
            }
            return;
        }
        parts.push_back(part);
    });
    std::string out;
    out.reserve(path.size());
    for (auto p : parts) {
        // An absolute path gets a slash before every part; a relative one only between parts.
        if (absolute || !out.empty()) out += '/';
        out += p;
    }
    // Everything folded away: "/./" gives "/", and "a/.." gives ".".
    if (out.empty()) return absolute ? "/" : ".";
    return out;
}

std::string_view lastPathComponent(std::string_view path) noexcept {
    if (path.empty()) return path;
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    // A path of only slashes, such as "///", gives "/".
    if (end == 0) return path.substr(0, 1);
    std::size_t slash = path.rfind('/', end - 1);
    std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    return path.substr(begin, end - begin);
}

std::string_view pathExtension(std::string_view path) noexcept {
    std::string_view name = lastPathComponent(path);
    std::size_t dot = name.rfind('.');
    // A dot at position 0 marks a hidden name such as ".profile", and a final dot as in "name."
    // leaves nothing after it; neither counts as an extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    if (name == "/") return {};
    return name.substr(dot + 1);
}

std::string deletingPathExtension(std::string_view path) {
    std::string_view ext = pathExtension(path);
    if (ext.empty()) return std::string(path);
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    // The cut is measured from the end of the last component, ignoring trailing slashes. For
    // "/a/b.txt/", end is 8 and the extension has 3 bytes, so the path keeps "/a/b" and then "/".
    std::string out(path.substr(0, end - ext.size() - 1));
    out.append(path.substr(end));  // keep a trailing slash
    return out;
}

std::string deletingLastPathComponent(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return path.empty() ? std::string() : std::string("/");
    std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string_view::npos) return {};
    while (slash > 0 && path[slash - 1] == '/') --slash;
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string appendingPathComponent(std::string_view path, std::string_view component) {
    std::string out;
    out.reserve(path.size() + 1 + component.size());
    out.append(path);
    appendPathComponent(out, component);
    return out;
}

void appendPathComponent(std::string& path, std::string_view component) {
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    const bool hadPath = !path.empty();
    while (!path.empty() && path.back() == '/') path.pop_back();
    // When the path was "/", it is emptied above and given its slash back here, so appending "b"
    // gives "/b". An empty path stays relative: "" plus "b" gives "b".
    if (hadPath) path += '/';
    path.append(component);
}

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> out;
    if (!path.empty() && path.front() == '/') out.emplace_back("/");
    forEachComponent(path, [&](std::string_view part) { out.emplace_back(part); });
    return out;
}

bool isSameOrDescendant(std::string_view path, std::string_view ancestor) noexcept {
    while (ancestor.size() > 1 && ancestor.back() == '/') ancestor.remove_suffix(1);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are trimmed but never below one byte, so "/" stays "/" and contains every
    // absolute path.
    if (ancestor == "/") return !path.empty() && path.front() == '/';
    if (path.size() < ancestor.size() || path.substr(0, ancestor.size()) != ancestor) return false;
    return path.size() == ancestor.size() || path[ancestor.size()] == '/';
}

bool isPlainComponent(std::string_view name) noexcept {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool isPackageExtension(std::string_view extension) noexcept {
    static constexpr std::array<std::string_view, 10> kinds = {"app", "appex", "bundle", "framework", "plugin",
                                                                "kext", "xpc", "pkg", "mpkg", "prefpane"};
    // No kind is longer than 9 bytes ("framework"), which also bounds the buffer. Only ASCII
    // letters are folded, so "prefPane" matches "prefpane".
    if (extension.empty() || extension.size() > 9) return false;
    char lower[9];
    for (std::size_t i = 0; i < extension.size(); ++i) {
        char c = extension[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view folded(lower, extension.size());
    for (auto k : kinds)
        if (k == folded) return true;
    return false;
}

namespace {

/// The longest name a folder entry may have, in bytes.
constexpr std::size_t maxNameBytes = 255;

/// The stem cut to whole characters so that it takes at most `room` bytes.
std::string stemFitting(const std::string& stem, std::size_t room) {
    if (stem.size() <= room) return stem;
    std::string out;
    for (const auto& character : text::graphemes(stem)) {
        // Pieces are taken whole until the next one would not fit; a room of 0 gives "".
        if (out.size() + character.size() > room) break;
        out += character;
    }
    return out;
}

}  // namespace

std::string numberedName(std::string_view name, std::uint64_t n) {
    const std::string_view extension = pathExtension(name);
    std::string base = deletingPathExtension(name);
    // For "Report.pdf" with n = 2, the tail is " 2.pdf" (6 bytes), leaving 249 bytes for "Report".
    std::string tail = " " + std::to_string(n) + (extension.empty() ? "" : "." + std::string(extension));
    // A tail of 255 bytes or more would leave no room for any stem. The whole name then becomes
    // the stem and the tail is just " n".
    if (tail.size() >= maxNameBytes) {
        base = name;
        tail = " " + std::to_string(n);
    }
    return stemFitting(base, maxNameBytes - tail.size()) + tail;
}

}  // namespace pelko::fs
