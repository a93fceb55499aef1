/*
 * Converts the removal-plan models to and from JSON and hashes them. Operation types map to fixed
 * texts through one table indexed by the enum's value, so the table must follow the enum's
 * declaration order. A built operation derives its id from its type and sorted paths, but a
 * decoded operation keeps the id the JSON carries. A plan decodes and encodes field by field,
 * nesting the operation, uninstaller and quarantine-source coding inside it.
 */
#include "models/RemovalPlan.hpp"

#include "models/PathIdentifiers.hpp"
#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

namespace pelko {

namespace {
// Indexed by the enum's underlying value, from openUninstaller at 0 to terminateApp at 5, with the
// fourth entry paired with deleteItems. Adding or reordering a case needs the same change here and
// in the count 6 given to allCasesOf.
constexpr std::array<std::string_view, 6> typeNames{"openUninstaller", "moveToTrash",    "moveToQuarantine",
                                                    "delete",          "bootoutLaunchd", "terminateApp"};
}  // namespace

// The value must be one of the six cases. data() yields a terminated string because each view
// spans a whole literal, and the pointer stays valid for the program's life.
const char* toString(RemovalOperationType value) { return typeNames[static_cast<std::size_t>(value)].data(); }

template <>
std::optional<RemovalOperationType> fromString<RemovalOperationType>(std::string_view text) {
    return caseNamed<RemovalOperationType>(typeNames, text);
}

// id is declared before urls, so its initializer runs first and reads the parameter before
// urls(std::move(urls)) empties it. For example, moveToTrash over two paths gives "moveToTrash|"
// followed by sortedJoinedPaths of those paths.
RemovalOperationPreview::RemovalOperationPreview(RemovalOperationType type, std::vector<URL> urls, bool reversible,
                                                 bool requiresAdmin, std::optional<std::string> explanation)
    : id(std::string(toString(type)) + "|" + sortedJoinedPaths(urls)),
      type(type),
      urls(std::move(urls)),
      reversible(reversible),
      requiresAdmin(requiresAdmin),
      explanation(std::move(explanation)) {}

RemovalOperationPreview RemovalOperationPreview::decode(const json::Object& r) {
    auto id = r.required<std::string>("id");
    auto type = r.required<RemovalOperationType>("type");
    auto urls = r.requiredArray<URL>("urls");
    const auto reversible = r.required<bool>("reversible");
    const auto requiresAdmin = r.required<bool>("requiresAdmin");
    // The constructor computes a fresh id, and the next line replaces it with the decoded one. A
    // stored id that no longer matches its type or paths therefore survives decoding unchanged.
    RemovalOperationPreview op(type, std::move(urls), reversible, requiresAdmin, r.optional<std::string>("explanation"));
    op.id = std::move(id);
    return op;
}

// Writes the same keys decode reads, with explanation going through optional.
void RemovalOperationPreview::encode(json::ObjectWriter& w) const {
    w.field("id", id);
    w.field("type", type);
    w.field("urls", urls);
    w.field("reversible", reversible);
    w.field("requiresAdmin", requiresAdmin);
    w.optional("explanation", explanation);
}

// Designated initializers run in the order written, so the keys are read in declaration order.
// recommendedUninstaller and quarantineSource may be missing, and every other key is required.
AppRemovalPlanPreview AppRemovalPlanPreview::decode(const json::Object& r) {
    return AppRemovalPlanPreview{
        .mode = r.required<AppCleanupMode>("mode"),
        .app = r.required<AppEntity>("app"),
        .recommendedUninstaller = r.optional<UninstallerCandidate>("recommendedUninstaller"),
        .operations = r.requiredArray<RemovalOperationPreview>("operations"),
        .warnings = r.requiredArray<std::string>("warnings"),
        .estimatedReclaimableAllocatedBytes = r.required<std::int64_t>("estimatedReclaimableAllocatedBytes"),
        .quarantineSource = r.optional<QuarantineSource>("quarantineSource"),
    };
}

void AppRemovalPlanPreview::encode(json::ObjectWriter& w) const {
    w.field("mode", mode);
    w.field("app", app);
    w.optional("recommendedUninstaller", recommendedUninstaller);
    w.field("operations", operations);
    w.field("warnings", warnings);
    w.field("estimatedReclaimableAllocatedBytes", estimatedReclaimableAllocatedBytes);
    w.optional("quarantineSource", quarantineSource);
}

}  // namespace pelko

// Adds all six fields that the defaulted == compares, id included, so operations that compare
// equal hash equally.
std::size_t std::hash<pelko::RemovalOperationPreview>::operator()(const pelko::RemovalOperationPreview& op) const noexcept {
    return pelko::Hasher().add(op.id).add(op.type).add(op.urls).add(op.reversible).add(op.requiresAdmin).add(op.explanation).value();
}

// Covers all seven plan fields, and nested operations hash through their own specialization above.
std::size_t std::hash<pelko::AppRemovalPlanPreview>::operator()(const pelko::AppRemovalPlanPreview& plan) const noexcept {
    return pelko::Hasher()
        .add(plan.mode)
        .add(plan.app)
        .add(plan.recommendedUninstaller)
        .add(plan.operations)
        .add(plan.warnings)
        .add(plan.estimatedReclaimableAllocatedBytes)
        .add(plan.quarantineSource)
        .value();
}
