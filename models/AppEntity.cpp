/*
 * Identity, JSON form and hashing for AppEntity. The id is derived on demand and never stored.
 * decode requires a name and a bundle URL and leaves the other four fields optional, and encode
 * writes the same six keys. The hash folds in every field, in step with the defaulted ==.
 */
#include "models/AppEntity.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

namespace pelko {

// value_or substitutes only when bundleID is absent. Bundle ID "com.example.app" at
// "/Applications/Example.app" gives "com.example.app|/Applications/Example.app", and an empty
// bundleID gives "|/Applications/Example.app".
std::string AppEntity::id() const { return bundleID.value_or("no.bundle.id") + "|" + bundleURL.path(); }

AppEntity AppEntity::decode(const json::Object& r) {
    return AppEntity{
        .name = r.required<std::string>("name"),
        .bundleID = r.optional<std::string>("bundleID"),
        .bundleURL = r.required<URL>("bundleURL"),
        .version = r.optional<std::string>("version"),
        .size = r.optional<SizeInfo>("size"),
        .dateAdded = r.optional<json::Date>("dateAdded"),
    };
}

void AppEntity::encode(json::ObjectWriter& w) const {
    w.field("name", name);
    w.optional("bundleID", bundleID);
    w.field("bundleURL", bundleURL);
    w.optional("version", version);
    w.optional("size", size);
    w.optional("dateAdded", dateAdded);
}

}  // namespace pelko

std::size_t std::hash<pelko::AppEntity>::operator()(const pelko::AppEntity& app) const noexcept {
    return pelko::Hasher().add(app.name).add(app.bundleID).add(app.bundleURL).add(app.version).add(app.size).add(app.dateAdded).value();
}
