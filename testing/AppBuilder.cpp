#include "testing/AppBuilder.hpp"

#include "platform/fs/Path.hpp"
#include "testing/MacRoot.hpp"

#include <plist/plist.h>

#include <stdexcept>

namespace pelko::testing {

namespace {

std::vector<std::pair<std::string, PlistEntryValue>> entries(const AppSpec& spec) {
    std::vector<std::pair<std::string, PlistEntryValue>> out;
    if (!spec.bundleIdentifier.empty()) out.emplace_back("CFBundleIdentifier", spec.bundleIdentifier);
    if (!spec.name.empty()) out.emplace_back("CFBundleName", spec.name);
    if (!spec.displayName.empty()) out.emplace_back("CFBundleDisplayName", spec.displayName);
    if (!spec.version.empty()) out.emplace_back("CFBundleShortVersionString", spec.version);
    if (!spec.executable.empty()) out.emplace_back("CFBundleExecutable", spec.executable);
    out.emplace_back("CFBundlePackageType", std::string("APPL"));
    for (const auto& e : spec.extra) out.push_back(e);
    return out;
}

std::string xmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string xmlValue(const PlistEntryValue& v) {
    if (auto* s = std::get_if<std::string>(&v)) return "<string>" + xmlEscape(*s) + "</string>";
    if (auto* b = std::get_if<bool>(&v)) return *b ? "<true/>" : "<false/>";
    if (auto* i = std::get_if<std::int64_t>(&v)) return "<integer>" + std::to_string(*i) + "</integer>";
    std::string out = "<array>";
    for (const auto& s : std::get<std::vector<std::string>>(v)) out += "<string>" + xmlEscape(s) + "</string>";
    return out + "</array>";
}

plist_t plistValue(const PlistEntryValue& v) {
    if (auto* s = std::get_if<std::string>(&v)) return plist_new_string(s->c_str());
    if (auto* b = std::get_if<bool>(&v)) return plist_new_bool(*b ? 1 : 0);
    if (auto* i = std::get_if<std::int64_t>(&v)) return plist_new_uint(static_cast<std::uint64_t>(*i));
    plist_t array = plist_new_array();
    for (const auto& s : std::get<std::vector<std::string>>(v)) plist_array_append_item(array, plist_new_string(s.c_str()));
    return array;
}

}  // namespace

std::string infoPlistData(const AppSpec& spec) {
    auto items = entries(spec);
    if (!spec.binaryPlist) {
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n";
        for (const auto& [key, value] : items) xml += "\t<key>" + xmlEscape(key) + "</key>\n\t" + xmlValue(value) + "\n";
        return xml + "</dict>\n</plist>\n";
    }
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : items) plist_dict_set_item(dict, key.c_str(), plistValue(value));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    plist_free(dict);
    if (!bytes) throw std::runtime_error("could not encode a binary Info.plist");
    std::string out(bytes, length);
    plist_to_bin_free(bytes);
    return out;
}

std::string makeApp(const MacRoot& root, const AppSpec& spec) {
    root.createDirectory(fs::appendingPathComponent(spec.path, "Contents"));
    if (spec.writeInfoPlist) root.createFile(fs::appendingPathComponent(spec.path, "Contents/Info.plist"), infoPlistData(spec));
    if (!spec.executable.empty())
        root.createTool(fs::appendingPathComponent(spec.path, "Contents/MacOS/" + spec.executable), "exit 0");
    return spec.path;
}

}  // namespace pelko::testing
