/*
 * Builds fake application bundles inside a MacRoot: infoPlistData turns an AppSpec into Info.plist
 * bytes, and makeApp lays out Contents, writes that plist when asked and adds an executable
 * script.
 */
#include "testing/AppBuilder.hpp"

#include "platform/fs/Path.hpp"
#include "platform/plist/PropertyList.hpp"
#include "testing/MacRoot.hpp"

#include <stdexcept>

namespace pelko::testing {

std::string infoPlistData(const AppSpec& spec) {
    plist::Value::Dictionary entries;
    // Each of these keys goes in only when its field is non-empty, so an empty bundleIdentifier
    // gives a plist with no CFBundleIdentifier at all.
    if (!spec.bundleIdentifier.empty()) entries.emplace_back("CFBundleIdentifier", spec.bundleIdentifier);
    if (!spec.name.empty()) entries.emplace_back("CFBundleName", spec.name);
    if (!spec.displayName.empty()) entries.emplace_back("CFBundleDisplayName", spec.displayName);
    if (!spec.version.empty()) entries.emplace_back("CFBundleShortVersionString", spec.version);
    if (!spec.executable.empty()) entries.emplace_back("CFBundleExecutable", spec.executable);
    // CFBundlePackageType is always written, after the named keys and before the extra entries,
    // which keep their order in the spec.
    entries.emplace_back("CFBundlePackageType", "APPL");
    for (const auto& e : spec.extra) entries.push_back(e);
    auto bytes =
        plist::write(plist::Value(std::move(entries)), spec.binaryPlist ? plist::Format::binary : plist::Format::xml);
    if (!bytes) throw std::runtime_error("could not encode an Info.plist: " + bytes.error().description);
    return *bytes;
}

std::string makeApp(const MacRoot& root, const AppSpec& spec) {
    root.createDirectory(fs::appendingPathComponent(spec.path, "Contents"));
    if (spec.writeInfoPlist) root.createFile(fs::appendingPathComponent(spec.path, "Contents/Info.plist"), infoPlistData(spec));
    // The script goes to Contents/MacOS/<executable>, the same name infoPlistData wrote as
    // CFBundleExecutable.
    if (!spec.executable.empty())
        root.createTool(fs::appendingPathComponent(spec.path, "Contents/MacOS/" + spec.executable), "exit 0");
    return spec.path;
}

}  // namespace pelko::testing
