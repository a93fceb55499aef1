/*
 * Reads and writes the record of an executed removal plan as JSON: the embedded plan, then one
 * result object per step that ran. Both types are hashed over every field. ExecutedOperationResult
 * also derives a text id from its type and paths; this id is never encoded or decoded.
 */
#include "models/RemovalExecutionReport.hpp"

#include "models/PathIdentifiers.hpp"
#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

namespace pelko {

// The id is built on each call from type and urls, so it follows any change to either. The type's
// name comes first, e.g. "moveToTrash|" followed by the joined paths.
std::string ExecutedOperationResult::id() const { return std::string(toString(type)) + "|" + joinedPaths(urls); }

ExecutedOperationResult ExecutedOperationResult::decode(const json::Object& r) {
    // type, urls and succeeded are required; message may be absent when a step has nothing to
    // report.
    return ExecutedOperationResult{
        .type = r.required<RemovalOperationType>("type"),
        .urls = r.requiredArray<URL>("urls"),
        .succeeded = r.required<bool>("succeeded"),
        .message = r.optional<std::string>("message"),
    };
}

void ExecutedOperationResult::encode(json::ObjectWriter& w) const {
    w.field("type", type);
    w.field("urls", urls);
    w.field("succeeded", succeeded);
    w.optional("message", message);
}

RemovalExecutionReport RemovalExecutionReport::decode(const json::Object& r) {
    // Every key is required. plan is read as a nested AppRemovalPlanPreview object, and failures
    // and cleanedPaths are read as arrays of text.
    return RemovalExecutionReport{
        .plan = r.required<AppRemovalPlanPreview>("plan"),
        .startedAt = r.required<json::Date>("startedAt"),
        .finishedAt = r.required<json::Date>("finishedAt"),
        .results = r.requiredArray<ExecutedOperationResult>("results"),
        .failures = r.requiredArray<std::string>("failures"),
        .cleanedPaths = r.requiredArray<std::string>("cleanedPaths"),
        .reclaimedBytes = r.required<std::int64_t>("reclaimedBytes"),
    };
}

void RemovalExecutionReport::encode(json::ObjectWriter& w) const {
    w.field("plan", plan);
    w.field("startedAt", startedAt);
    w.field("finishedAt", finishedAt);
    w.field("results", results);
    w.field("failures", failures);
    w.field("cleanedPaths", cleanedPaths);
    w.field("reclaimedBytes", reclaimedBytes);
}

}  // namespace pelko

std::size_t std::hash<pelko::ExecutedOperationResult>::operator()(const pelko::ExecutedOperationResult& result) const noexcept {
    // Hashes the four fields that operator== compares, so equal results hash equally.
    return pelko::Hasher().add(result.type).add(result.urls).add(result.succeeded).add(result.message).value();
}

// Hashes all seven fields, including the whole embedded plan, matching the defaulted operator==.
std::size_t std::hash<pelko::RemovalExecutionReport>::operator()(const pelko::RemovalExecutionReport& report) const noexcept {
    return pelko::Hasher()
        .add(report.plan)
        .add(report.startedAt)
        .add(report.finishedAt)
        .add(report.results)
        .add(report.failures)
        .add(report.cleanedPaths)
        .add(report.reclaimedBytes)
        .value();
}
