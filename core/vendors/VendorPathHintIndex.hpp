// VendorPathHintIndex: the items of selected vendors that exist on this Mac, filed by storage
// category, for answering which vendor covers a path and which vendor folders a category measures.
#pragma once

#include "core/vendors/VendorPathHint.hpp"
#include "models/StorageCategoryID.hpp"
#include "platform/url/URL.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

class VendorProfileRegistry;

class VendorPathHintIndex {
public:
    /// One indexed item.
    struct Entry {
        std::string path;  ///< the item's standardized path
        URL url;           ///< as the resolver returned it
        VendorPathHint hint;
        bool isDirectory = false;  ///< false when the flag could not be read
    };

    /// Resolves the patterns of every profile in the six category sets against the disk ("~" against `home`).
    VendorPathHintIndex(const VendorProfileRegistry& registry, const URL& home);

    /// The process-wide index, built once at first use from the shared registry and the user's home.
    static const VendorPathHintIndex& sharedDefault();

    /// The category a vendor identifier is filed under, if it is in one of the six sets.
    static std::optional<StorageCategoryID> categoryForVendor(std::string_view vendorID);

    /// The hint of the most specific item of the category whose path is the URL's standardized path
    /// or a folder above it.
    std::optional<VendorPathHint> hint(const URL& url, StorageCategoryID category) const;
    /// The category's measurement roots (innermost folders, sorted by path); empty when it has none.
    std::vector<URL> roots(StorageCategoryID category) const;

    /// Each category's entries in lookup order (longest path first); categories without entries have no key.
    const std::map<StorageCategoryID, std::vector<Entry>>& entriesByCategory() const { return entriesByCategory_; }
    /// Each category's roots; categories without roots have no key.
    const std::map<StorageCategoryID, std::vector<URL>>& rootsByCategory() const { return rootsByCategory_; }

private:
    std::map<StorageCategoryID, std::vector<Entry>> entriesByCategory_;
    std::map<StorageCategoryID, std::vector<URL>> rootsByCategory_;
};

}  // namespace pelko
