/*
 * JSON and hashing for AppInspection. All four keys are read with the required accessors, unlike
 * AppEntity's optional fields. encode writes them back under the same names, and the hash combines
 * the same four fields that the defaulted == compares.
 */
#include "models/AppInspection.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

namespace pelko {

AppInspection AppInspection::decode(const json::Object& r) {
    return AppInspection{
        .app = r.required<AppEntity>("app"),
        .uninstallers = r.requiredArray<UninstallerCandidate>("uninstallers"),
        .artifacts = r.requiredArray<Artifact>("artifacts"),
        .generatedAt = r.required<json::Date>("generatedAt"),
    };
}

void AppInspection::encode(json::ObjectWriter& w) const {
    w.field("app", app);
    w.field("uninstallers", uninstallers);
    w.field("artifacts", artifacts);
    w.field("generatedAt", generatedAt);
}

}  // namespace pelko

std::size_t std::hash<pelko::AppInspection>::operator()(const pelko::AppInspection& i) const noexcept {
    return pelko::Hasher().add(i.app).add(i.uninstallers).add(i.artifacts).add(i.generatedAt).value();
}
