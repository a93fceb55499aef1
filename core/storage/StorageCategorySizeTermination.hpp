// StorageCategorySizeTermination and StorageCategorySizeCalculationResult: how a measurement of
// one category ended, and its result.
#pragma once

#include "models/SizeInfo.hpp"
#include "platform/base/EnumText.hpp"

#include <cstdint>
#include <optional>

namespace pelko {

/// Its case names are its raw values, compared case-sensitively.
enum class StorageCategorySizeTermination {
    complete,          ///< every root walked to the end without suppressed errors
    partial,           ///< a value was produced but part of it is missing
    budgetExceeded,    ///< the entry budget ran out before all roots were walked
    deadlineExceeded,  ///< the deadline passed before all roots were walked
    unavailable,       ///< no value could be produced
};

const char* toString(StorageCategorySizeTermination value);
template <>
std::optional<StorageCategorySizeTermination> fromString<StorageCategorySizeTermination>(std::string_view text);
template <>
constexpr auto allCases<StorageCategorySizeTermination>() {
    return allCasesOf<StorageCategorySizeTermination, 5>();
}

struct StorageCategorySizeCalculationResult {
    std::optional<SizeInfo> size{};  ///< absent when nothing was measured
    StorageCategorySizeTermination termination = StorageCategorySizeTermination::unavailable;
    std::int64_t visitedEntryCount = 0;
    std::int64_t suppressedErrorCount = 0;

    bool isComplete() const noexcept { return termination == StorageCategorySizeTermination::complete; }
    bool operator==(const StorageCategorySizeCalculationResult&) const = default;
};

}  // namespace pelko
