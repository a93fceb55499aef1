/*
 * Holds the signatures that mark a storage category: a built-in table, JSON decoding and encoding,
 * and loading from a resource bundle. Loading falls back to the built-in table whenever the
 * resource is missing, unreadable or fails to decode. Callers then ask for a category's marker
 * signatures or for a lower-cased extension-to-category map. Kind names go to and from text
 * through one table indexed by enum value, which decode, encode and the hash all use.
 */
#include "core/storage/StorageSignatureRegistry.hpp"

#include "core/resources/CoreResourceBundle.hpp"
#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"
#include "platform/runtime/RethrowIfCancelled.hpp"
#include "platform/text/Folding.hpp"

#include <array>

namespace pelko {

namespace {

using Kind = StorageSignatureRegistry::Signature::Kind;

// Order must follow the Kind enum, since toString indexes this table by enum value.
constexpr std::array<std::string_view, 3> kindNames{"packageExtension", "markerFile", "markerDirectory"};

struct BuiltInSignature {
    StorageCategoryID category;
    Kind kind;
    std::string_view pattern;
};

// The array length is fixed, so adding a built-in entry also needs the count changed.
constexpr std::array<BuiltInSignature, 16> builtInSignatures{{
    {StorageCategoryID::photos, Kind::packageExtension, "photoslibrary"},
    {StorageCategoryID::photos, Kind::packageExtension, "photolibrary"},
    {StorageCategoryID::photos, Kind::packageExtension, "fcpbundle"},
    {StorageCategoryID::photos, Kind::packageExtension, "imovielibrary"},
    {StorageCategoryID::photos, Kind::packageExtension, "logicx"},
    {StorageCategoryID::photos, Kind::packageExtension, "band"},
    {StorageCategoryID::photos, Kind::packageExtension, "lrcat"},
    {StorageCategoryID::photos, Kind::packageExtension, "aplibrary"},
    {StorageCategoryID::photos, Kind::packageExtension, "lrdata"},
    {StorageCategoryID::photos, Kind::packageExtension, "cocatalog"},
    {StorageCategoryID::games, Kind::markerDirectory, ".egstore"},
    {StorageCategoryID::games, Kind::markerFile, ".build.info"},
    {StorageCategoryID::games, Kind::markerFile, "goggame-*.info"},
    {StorageCategoryID::games, Kind::markerDirectory, "steamapps"},
    {StorageCategoryID::games, Kind::markerFile, "appmanifest_*.acf"},
    {StorageCategoryID::games, Kind::markerFile, "launcher_profiles.json"},
}};

constexpr std::string_view resourceName = "storage-signatures";

}  // namespace

const char* toString(Kind value) { return kindNames[static_cast<std::size_t>(value)].data(); }
template <>
std::optional<Kind> fromString<Kind>(std::string_view text) {
    return caseNamed<Kind>(kindNames, text);
}

StorageSignatureRegistry::Signature StorageSignatureRegistry::Signature::decode(const json::Object& r) {
    Signature s;
    s.category = r.required<StorageCategoryID>("category");
    s.kind = r.required<Kind>("kind");
    s.pattern = r.required<std::string>("pattern");
    // Only reason may be absent; the other three keys are required.
    s.reason = r.optional<std::string>("reason");
    return s;
}

void StorageSignatureRegistry::Signature::encode(json::ObjectWriter& w) const {
    w.field("category", category);
    w.field("kind", kind);
    w.field("pattern", pattern);
    w.optional("reason", reason);
}

StorageSignatureRegistry StorageSignatureRegistry::decode(const json::Object& r) {
    StorageSignatureRegistry registry;
    // The version is stored as read; nothing here checks it.
    registry.version = r.required<std::int64_t>("version");
    registry.signatures = r.requiredArray<Signature>("signatures");
    return registry;
}

void StorageSignatureRegistry::encode(json::ObjectWriter& w) const {
    w.field("version", version);
    w.field("signatures", signatures);
}

StorageSignatureRegistry StorageSignatureRegistry::builtIn() {
    StorageSignatureRegistry registry;
    registry.version = 1;
    registry.signatures.reserve(builtInSignatures.size());
    for (const auto& s : builtInSignatures) {
        // Built-in signatures carry no reason.
        registry.signatures.push_back({.category = s.category, .kind = s.kind, .pattern = std::string(s.pattern)});
    }
    return registry;
}

StorageSignatureRegistry StorageSignatureRegistry::loadDefault() { return load(CoreResourceBundle::shipped()); }

StorageSignatureRegistry StorageSignatureRegistry::load(const CoreResourceBundle& resources) {
    const auto path = resources.pathForResource(resourceName, "json");
    // A missing path and unreadable contents both fall back to the built-in table, never to an
    // empty registry.
    if (!path) return builtIn();
    const auto contents = resources.contentsOfResource(*path);
    if (!contents) return builtIn();
    try {
        return json::decode<StorageSignatureRegistry>(*contents);
    } catch (const std::exception&) {
        platform::rethrowIfCancelled();
        return builtIn();  // all or nothing: one bad signature rejects the whole resource
    }
}

std::vector<StorageSignatureRegistry::Signature> StorageSignatureRegistry::markerSignatures(
    StorageCategoryID category) const {
    std::vector<Signature> out;
    for (const auto& s : signatures) {
        // Copies matching signatures in registry order; a category with no markers gives an empty
        // vector.
        if (s.category == category && (s.kind == Kind::markerFile || s.kind == Kind::markerDirectory)) out.push_back(s);
    }
    return out;
}

std::map<std::string, StorageCategoryID> StorageSignatureRegistry::packageCategoryByExtension() const {
    std::map<std::string, StorageCategoryID> out;
    for (const auto& s : signatures) {
        // Example: patterns "LRCAT" and then "lrcat" both map to key "lrcat", and the second
        // signature's category wins.
        if (s.kind == Kind::packageExtension) out.insert_or_assign(text::lowercased(s.pattern), s.category);
    }
    return out;
}

}  // namespace pelko

std::size_t std::hash<pelko::StorageSignatureRegistry::Signature>::operator()(
    const pelko::StorageSignatureRegistry::Signature& s) const noexcept {
    // Hashes category and kind by their text names, plus pattern and reason, the four fields that
    // equality compares.
    return pelko::Hasher()
        .add(std::string_view(toString(s.category)))
        .add(std::string_view(toString(s.kind)))
        .add(s.pattern)
        .add(s.reason)
        .value();
}
