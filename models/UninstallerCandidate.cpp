/*
 * Gives the uninstaller kind and location enums fixed texts and codes a found uninstaller as JSON.
 * Each enum uses a table indexed by its value, so each table must follow its enum's declaration
 * order. A candidate's kind and location are written as those texts, and every key is required on
 * decode. The hash adds all five fields that the defaulted == compares.
 */
#include "models/UninstallerCandidate.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

namespace pelko {

namespace {
// From app at 0 to unknown at 4, and the count 5 must match allCasesOf.
constexpr std::array<std::string_view, 5> kindNames{"app", "pkg", "script", "executable", "unknown"};
// insideAppBundle is 0 and nearby is 1, matching the count 2 given to allCasesOf.
constexpr std::array<std::string_view, 2> locationNames{"insideAppBundle", "nearby"};
}  // namespace

// The value must be one of the declared cases, or the index runs past the table.
const char* toString(UninstallerKind value) { return kindNames[static_cast<std::size_t>(value)].data(); }
const char* toString(UninstallerLocation value) { return locationNames[static_cast<std::size_t>(value)].data(); }

template <>
std::optional<UninstallerKind> fromString<UninstallerKind>(std::string_view text) {
    return caseNamed<UninstallerKind>(kindNames, text);
}
template <>
std::optional<UninstallerLocation> fromString<UninstallerLocation>(std::string_view text) {
    return caseNamed<UninstallerLocation>(locationNames, text);
}

// confidence is taken as the JSON gives it, and decode applies no clamp or range check.
UninstallerCandidate UninstallerCandidate::decode(const json::Object& r) {
    return UninstallerCandidate{
        .url = r.required<URL>("url"),
        .name = r.required<std::string>("name"),
        .kind = r.required<UninstallerKind>("kind"),
        .location = r.required<UninstallerLocation>("location"),
        .confidence = r.required<double>("confidence"),
    };
}

void UninstallerCandidate::encode(json::ObjectWriter& w) const {
    w.field("url", url);
    w.field("name", name);
    w.field("kind", kind);
    w.field("location", location);
    w.field("confidence", confidence);
}

}  // namespace pelko

// confidence is hashed as a double, so candidates differing only in confidence count as unequal
// and usually hash apart.
std::size_t std::hash<pelko::UninstallerCandidate>::operator()(const pelko::UninstallerCandidate& c) const noexcept {
    return pelko::Hasher().add(c.url).add(c.name).add(c.kind).add(c.location).add(c.confidence).value();
}
