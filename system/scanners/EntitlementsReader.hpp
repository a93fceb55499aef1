// EntitlementsReader: the application-group identifiers an app's code-signing entitlements declare.
#pragma once

#include "models/ScannerRecords.hpp"
#include "platform/url/URL.hpp"

namespace pelko {

/// Asks "/usr/bin/codesign -d --entitlements :- <bundle>" and reads its property-list answer.
/// Stateless; blocks the calling thread until the tool ends (no time limit).
class EntitlementsReader {
public:
    /// Never fails: a missing tool, a non-zero exit, an unreadable answer or a wrongly typed value
    /// all give no identifiers.
    EntitlementsInfo readEntitlements(const URL& forAppAt) const;

    /// The identifiers under "com.apple.security.application-groups" of an entitlements property
    /// list: only an array whose every element is text counts.
    static EntitlementsInfo parseEntitlements(std::string_view propertyList);
};

}  // namespace pelko
