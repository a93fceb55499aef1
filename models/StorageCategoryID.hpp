// StorageCategoryID: the nine storage categories by which the data volume is accounted.
#pragma once

#include "platform/base/EnumText.hpp"

namespace pelko {

/// Its text (toString, also its id and JSON form) is a contract: it appears in the command line's
/// JSON and in the storage-signature resource. Dictionaries keyed by it are JSON-coded as flat
/// arrays of alternating keys and values (json::decodeFlatDictionary / encodeFlatDictionary).
enum class StorageCategoryID { apps, documents, photos, communication, games, development, systemData, other, free };

const char* toString(StorageCategoryID value);
template <>
std::optional<StorageCategoryID> fromString<StorageCategoryID>(std::string_view text);
template <>
constexpr auto allCases<StorageCategoryID>() {
    return allCasesOf<StorageCategoryID, 9>();
}

}  // namespace pelko
