/*
 * Reads and writes the quarantine session record as JSON. A manifest holds its entries, and each
 * entry may carry a restore mark and a move mark, each decoded and encoded by its own type. Each
 * encode writes its keys in the order decode reads them, using optional for the members the
 * structs declare optional. Entries and manifests also get hashes.
 */
#include "models/QuarantineManifest.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

namespace pelko {

QuarantineRestoreMark QuarantineRestoreMark::decode(const json::Object& r) {
    // All three keys are required. device and inode are read as unsigned 64-bit numbers, the
    // identity a later restore compares against.
    return QuarantineRestoreMark{
        .path = r.required<std::string>("path"),
        .device = r.required<std::uint64_t>("device"),
        .inode = r.required<std::uint64_t>("inode"),
    };
}

void QuarantineRestoreMark::encode(json::ObjectWriter& w) const {
    w.field("path", path);
    w.field("device", device);
    w.field("inode", inode);
}

QuarantineMoveMark QuarantineMoveMark::decode(const json::Object& r) {
    // Every key is required. originalChanged is the only signed value, in nanoseconds since 1970,
    // while the device and inode numbers are unsigned.
    return QuarantineMoveMark{
        .originalDevice = r.required<std::uint64_t>("originalDevice"),
        .originalInode = r.required<std::uint64_t>("originalInode"),
        .originalChanged = r.required<std::int64_t>("originalChanged"),
        .copyDevice = r.required<std::uint64_t>("copyDevice"),
        .copyInode = r.required<std::uint64_t>("copyInode"),
    };
}

void QuarantineMoveMark::encode(json::ObjectWriter& w) const {
    w.field("originalDevice", originalDevice);
    w.field("originalInode", originalInode);
    w.field("originalChanged", originalChanged);
    w.field("copyDevice", copyDevice);
    w.field("copyInode", copyInode);
}

QuarantineEntry QuarantineEntry::decode(const json::Object& r) {
    return QuarantineEntry{
        .originalPath = r.required<std::string>("originalPath"),
        .quarantinePath = r.required<std::string>("quarantinePath"),
        .size = r.optional<SizeInfo>("size"),
        .isDirectory = r.required<bool>("isDirectory"),
        .originalPermissions = r.optional<std::int64_t>("originalPermissions"),
        .restoring = r.optional<QuarantineRestoreMark>("restoring"),
        .moving = r.optional<QuarantineMoveMark>("moving"),
    };
}

void QuarantineEntry::encode(json::ObjectWriter& w) const {
    w.field("originalPath", originalPath);
    w.field("quarantinePath", quarantinePath);
    // The optional members go through w.optional, matching the optional reads in decode.
    w.optional("size", size);
    w.field("isDirectory", isDirectory);
    w.optional("originalPermissions", originalPermissions);
    w.optional("restoring", restoring);
    w.optional("moving", moving);
}

QuarantineManifest QuarantineManifest::decode(const json::Object& r) {
    return QuarantineManifest{
        .id = r.required<std::string>("id"),
        .appName = r.required<std::string>("appName"),
        .appBundleID = r.optional<std::string>("appBundleID"),
        .mode = r.required<AppCleanupMode>("mode"),
        .source = r.optional<QuarantineSource>("source"),
        .createdAt = r.required<json::Date>("createdAt"),
        .entries = r.requiredArray<QuarantineEntry>("entries"),
    };
}

void QuarantineManifest::encode(json::ObjectWriter& w) const {
    w.field("id", id);
    w.field("appName", appName);
    w.optional("appBundleID", appBundleID);
    w.field("mode", mode);
    w.optional("source", source);
    w.field("createdAt", createdAt);
    w.field("entries", entries);
}

}  // namespace pelko

// Hashes only some mark fields: restoring's path and inode, and moving's copyInode. An absent mark
// adds empty text and 0. Every hashed value is also compared by operator==, so equal entries still
// hash equally, and entries that differ only in other mark fields merely collide.
std::size_t std::hash<pelko::QuarantineEntry>::operator()(const pelko::QuarantineEntry& e) const noexcept {
    return pelko::Hasher()
        .add(e.originalPath)
        .add(e.quarantinePath)
        .add(e.size)
        .add(e.isDirectory)
        .add(e.originalPermissions)
        .add(e.restoring ? e.restoring->path : std::string())
        .add(e.restoring ? e.restoring->inode : 0)
        .add(e.moving ? e.moving->copyInode : 0)
        .value();
}

// Covers all seven fields that operator== compares; entries enters the hash as a whole.
std::size_t std::hash<pelko::QuarantineManifest>::operator()(const pelko::QuarantineManifest& m) const noexcept {
    return pelko::Hasher()
        .add(m.id)
        .add(m.appName)
        .add(m.appBundleID)
        .add(m.mode)
        .add(m.source)
        .add(m.createdAt)
        .add(m.entries)
        .value();
}
