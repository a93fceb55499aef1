/*
 * Reads and writes the scanner records as JSON objects and hashes them. Each decode builds its
 * record key by key: required keys for the fields every record has, optional ones for the program,
 * install time, file count and file sample. Each encode writes back the same keys. Each hash adds
 * every field the defaulted equality compares, so records equal under == hash equally.
 */
#include "models/ScannerRecords.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

namespace pelko {

EntitlementsInfo EntitlementsInfo::decode(const json::Object& r) {
    // A missing groupContainerIDs key is not accepted, so a record with no groups must carry an
    // empty array.
    return EntitlementsInfo{r.requiredArray<std::string>("groupContainerIDs")};
}

void EntitlementsInfo::encode(json::ObjectWriter& w) const { w.field("groupContainerIDs", groupContainerIDs); }

LaunchdEntry LaunchdEntry::decode(const json::Object& r) {
    LaunchdEntry e;
    e.label = r.required<std::string>("label");
    e.program = r.optional<std::string>("program");
    // Required even when the job lists no arguments, in which case the JSON holds an empty array.
    e.programArguments = r.requiredArray<std::string>("programArguments");
    e.runAtLoad = r.required<bool>("runAtLoad");
    e.keepAlive = r.required<bool>("keepAlive");
    // sourceURL is part of equality and hashing, so the same label read from two property lists
    // gives two distinct values.
    e.sourceURL = r.required<URL>("sourceURL");
    return e;
}

void LaunchdEntry::encode(json::ObjectWriter& w) const {
    w.field("label", label);
    w.optional("program", program);
    w.field("programArguments", programArguments);
    w.field("runAtLoad", runAtLoad);
    w.field("keepAlive", keepAlive);
    w.field("sourceURL", sourceURL);
}

ReceiptInfo ReceiptInfo::decode(const json::Object& r) {
    ReceiptInfo info;
    info.packageID = r.required<std::string>("packageID");
    // Decoded through json::Date into a system_clock time point, and absent when the key is
    // missing.
    info.installTime = r.optional<json::Date>("installTime");
    info.fileCount = r.optional<std::int64_t>("fileCount");
    // optionalArray fills a std::optional, so a missing key stays nullopt instead of becoming an
    // empty vector.
    info.filesSample = r.optionalArray<std::string>("filesSample");
    return info;
}

void ReceiptInfo::encode(json::ObjectWriter& w) const {
    w.field("packageID", packageID);
    w.optional("installTime", installTime);
    w.optional("fileCount", fileCount);
    w.optional("filesSample", filesSample);
}

}  // namespace pelko

std::size_t std::hash<pelko::EntitlementsInfo>::operator()(const pelko::EntitlementsInfo& e) const noexcept {
    return pelko::Hasher().add(e.groupContainerIDs).value();
}

// The label is only one of six inputs, so two entries with the same id() usually hash apart.
std::size_t std::hash<pelko::LaunchdEntry>::operator()(const pelko::LaunchdEntry& e) const noexcept {
    return pelko::Hasher()
        .add(e.label)
        .add(e.program)
        .add(e.programArguments)
        .add(e.runAtLoad)
        .add(e.keepAlive)
        .add(e.sourceURL)
        .value();
}

std::size_t std::hash<pelko::ReceiptInfo>::operator()(const pelko::ReceiptInfo& r) const noexcept {
    return pelko::Hasher().add(r.packageID).add(r.installTime).add(r.fileCount).add(r.filesSample).value();
}
