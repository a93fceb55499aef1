/*
 * Covers the companion volumes and protected areas of a system container and the report that holds
 * them. Two name tables turn the kind enums into text and back. The constructors clamp negative
 * byte counts to zero. The report sums its parts, tells whether the companion classification is
 * out of date, and reads and writes itself as JSON. Hashes cover the same fields that encode
 * writes.
 */
#include "system/measurement/APFSSystemContainerUsageReport.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/base/Hash.hpp"
#include "platform/base/UUID.hpp"
#include "platform/json/Coding.hpp"

#include <algorithm>
#include <array>

namespace pelko {

namespace {

// toString indexes this table by the enum's value, so the order of the names must match the order
// of the enumerators.
constexpr std::array<std::string_view, 7> companionKindNames{
    "preboot", "recovery", "virtualMemory", "update", "reserved", "enterpriseData", "other",
};
constexpr std::array<std::string_view, 4> protectedAreaKindNames{
    "spotlight", "documentVersions", "fileSystemEvents", "systemTrash",
};

}  // namespace

// Reading a string_view built from a literal through .data() gives a NUL-terminated C string.
const char* toString(APFSCompanionVolumeKind kind) { return companionKindNames[static_cast<std::size_t>(kind)].data(); }
template <>
std::optional<APFSCompanionVolumeKind> fromString<APFSCompanionVolumeKind>(std::string_view text) {
    // Maps text back to a kind through the same table that toString uses.
    return caseNamed<APFSCompanionVolumeKind>(companionKindNames, text);
}

const char* toString(APFSProtectedAreaKind kind) { return protectedAreaKindNames[static_cast<std::size_t>(kind)].data(); }
template <>
std::optional<APFSProtectedAreaKind> fromString<APFSProtectedAreaKind>(std::string_view text) {
    return caseNamed<APFSProtectedAreaKind>(protectedAreaKindNames, text);
}

// Negative capacities become 0, so a volume given -5 bytes reports 0.
APFSCompanionVolumeUsage::APFSCompanionVolumeUsage(std::string deviceIdentifier_, std::string name_,
                                                   APFSCompanionVolumeKind kind_, std::int64_t capacityInUseBytes_)
    : deviceIdentifier(std::move(deviceIdentifier_)),
      name(std::move(name_)),
      kind(kind_),
      capacityInUseBytes(std::max<std::int64_t>(capacityInUseBytes_, 0)) {}

// True when the volume's name parses as a UUID.
bool APFSCompanionVolumeUsage::hasOpaqueIdentifierName() const { return platform::UUID::parse(name).has_value(); }

// All four keys are required. The values are assigned as stored, without passing through the
// clamping constructor.
APFSCompanionVolumeUsage APFSCompanionVolumeUsage::decode(const json::Object& r) {
    APFSCompanionVolumeUsage v;
    v.deviceIdentifier = r.required<std::string>("deviceIdentifier");
    v.name = r.required<std::string>("name");
    v.kind = r.required<APFSCompanionVolumeKind>("kind");
    v.capacityInUseBytes = r.required<std::int64_t>("capacityInUseBytes");
    return v;
}

void APFSCompanionVolumeUsage::encode(json::ObjectWriter& w) const {
    w.field("deviceIdentifier", deviceIdentifier);
    w.field("name", name);
    w.field("kind", kind);
    w.field("capacityInUseBytes", capacityInUseBytes);
}

// Clamps the capacity at zero, like the volume constructor.
APFSProtectedAreaUsage::APFSProtectedAreaUsage(APFSProtectedAreaKind kind_, std::string path_,
                                               std::int64_t capacityInUseBytes_)
    : kind(kind_), path(std::move(path_)), capacityInUseBytes(std::max<std::int64_t>(capacityInUseBytes_, 0)) {}

APFSProtectedAreaUsage APFSProtectedAreaUsage::decode(const json::Object& r) {
    APFSProtectedAreaUsage v;
    v.kind = r.required<APFSProtectedAreaKind>("kind");
    v.path = r.required<std::string>("path");
    v.capacityInUseBytes = r.required<std::int64_t>("capacityInUseBytes");
    return v;
}

void APFSProtectedAreaUsage::encode(json::ObjectWriter& w) const {
    w.field("kind", kind);
    w.field("path", path);
    w.field("capacityInUseBytes", capacityInUseBytes);
}

// containerMetadataBytes is set only when a value is given, and that value is clamped at zero;
// when none is given it stays absent.
APFSSystemContainerUsageReport::APFSSystemContainerUsageReport(
    std::string containerReference_, std::vector<APFSCompanionVolumeUsage> companionVolumes_,
    std::optional<int> companionClassificationRevision_, std::optional<std::int64_t> containerMetadataBytes_,
    std::optional<std::vector<APFSProtectedAreaUsage>> protectedAreas_)
    : containerReference(std::move(containerReference_)),
      companionVolumes(std::move(companionVolumes_)),
      companionClassificationRevision(companionClassificationRevision_),
      protectedAreas(std::move(protectedAreas_)) {
    if (containerMetadataBytes_) containerMetadataBytes = std::max<std::int64_t>(*containerMetadataBytes_, 0);
}

// A missing revision counts as out of date, as does one lower than
// currentCompanionClassificationRevision.
bool APFSSystemContainerUsageReport::needsCompanionClassificationRefresh() const {
    return !companionClassificationRevision || *companionClassificationRevision < currentCompanionClassificationRevision;
}

std::int64_t APFSSystemContainerUsageReport::companionVolumeBytes() const {
    std::int64_t sum = 0;
    // Adds each volume's capacity with satAdd; an empty list gives 0.
    for (const auto& v : companionVolumes) sum = satAdd(sum, v.capacityInUseBytes);
    return sum;
}

std::optional<std::int64_t> APFSSystemContainerUsageReport::protectedAreaBytes() const {
    // nullopt means the protected areas were never recorded, which is different from an empty list
    // that sums to 0.
    if (!protectedAreas) return std::nullopt;
    std::int64_t sum = 0;
    for (const auto& a : *protectedAreas) sum = satAdd(sum, a.capacityInUseBytes);
    return sum;
}

APFSSystemContainerUsageReport APFSSystemContainerUsageReport::decode(const json::Object& r) {
    APFSSystemContainerUsageReport report;
    report.containerReference = r.required<std::string>("containerReference");
    report.companionVolumes = r.requiredArray<APFSCompanionVolumeUsage>("companionVolumes");
    // The three optional keys stay nullopt when they are missing.
    report.companionClassificationRevision = r.optional<int>("companionClassificationRevision");
    report.containerMetadataBytes = r.optional<std::int64_t>("containerMetadataBytes");
    report.protectedAreas = r.optionalArray<APFSProtectedAreaUsage>("protectedAreas");
    return report;
}

// Writes the same keys that decode reads, so an encoded report can be decoded again.
void APFSSystemContainerUsageReport::encode(json::ObjectWriter& w) const {
    w.field("containerReference", containerReference);
    w.field("companionVolumes", companionVolumes);
    w.optional("companionClassificationRevision", companionClassificationRevision);
    w.optional("containerMetadataBytes", containerMetadataBytes);
    w.optional("protectedAreas", protectedAreas);
}

}  // namespace pelko

// Combines every field of the volume in the order of its declaration.
std::size_t std::hash<pelko::APFSCompanionVolumeUsage>::operator()(const pelko::APFSCompanionVolumeUsage& v) const noexcept {
    return pelko::Hasher().add(v.deviceIdentifier).add(v.name).add(v.kind).add(v.capacityInUseBytes).value();
}

std::size_t std::hash<pelko::APFSProtectedAreaUsage>::operator()(const pelko::APFSProtectedAreaUsage& v) const noexcept {
    return pelko::Hasher().add(v.kind).add(v.path).add(v.capacityInUseBytes).value();
}

std::size_t std::hash<pelko::APFSSystemContainerUsageReport>::operator()(
    const pelko::APFSSystemContainerUsageReport& r) const noexcept {
    // Feeds each field into the hash, the optional ones included.
    return pelko::Hasher()
        .add(r.containerReference)
        .add(r.companionVolumes)
        .add(r.companionClassificationRevision)
        .add(r.containerMetadataBytes)
        .add(r.protectedAreas)
        .value();
}
