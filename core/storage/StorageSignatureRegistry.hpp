// StorageSignatureRegistry: the names that prove storage categories (library package extensions,
// game marker files and folders), from the shipped "storage-signatures" resource.
#pragma once

#include "models/StorageCategoryID.hpp"
#include "platform/base/EnumText.hpp"
#include "platform/json/Fwd.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

class CoreResourceBundle;

/// An immutable value once loaded; share it freely between threads.
struct StorageSignatureRegistry {
    struct Signature {
        enum class Kind { packageExtension, markerFile, markerDirectory };

        StorageCategoryID category = StorageCategoryID::other;
        Kind kind = Kind::packageExtension;
        /// A package extension without its dot, or a marker name in which "*" stands for any run.
        std::string pattern{};
        std::optional<std::string> reason{};  ///< carried, never interpreted

        bool operator==(const Signature&) const = default;

        static Signature decode(const json::Object& r);
        void encode(json::ObjectWriter& w) const;
    };

    std::int64_t version = 0;  ///< carried, never interpreted
    std::vector<Signature> signatures{};

    bool operator==(const StorageSignatureRegistry&) const = default;

    static StorageSignatureRegistry decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;

    /// The 16 signatures used when the resource is missing or does not decode.
    static StorageSignatureRegistry builtIn();
    /// Reads the shipped resource afresh; never fails (the built-in table stands in).
    static StorageSignatureRegistry loadDefault();
    /// Reads "storage-signatures.json" of a resource folder, all or nothing.
    static StorageSignatureRegistry load(const CoreResourceBundle& resources);

    /// The category's markerFile and markerDirectory signatures, in registry order, unchanged.
    std::vector<Signature> markerSignatures(StorageCategoryID category) const;
    /// Lower-cased package extension to category; a later signature replaces an earlier one.
    std::map<std::string, StorageCategoryID> packageCategoryByExtension() const;
};

const char* toString(StorageSignatureRegistry::Signature::Kind value);
template <>
std::optional<StorageSignatureRegistry::Signature::Kind> fromString<StorageSignatureRegistry::Signature::Kind>(
    std::string_view text);

}  // namespace pelko

template <>
struct std::hash<pelko::StorageSignatureRegistry::Signature> {
    std::size_t operator()(const pelko::StorageSignatureRegistry::Signature& s) const noexcept;
};
