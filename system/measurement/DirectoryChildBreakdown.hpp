// DirectoryChildBreakdown: a tree's total, the bytes of each direct child and the largest files,
// as one walk finds them; and DirectorySizePairResult, one walk's two totals.
#pragma once

#include "models/SizeInfo.hpp"
#include "system/measurement/FileSizeCalculationResult.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pelko {

struct DirectoryChildBreakdown {
    struct FileCandidate {
        std::string path;  ///< as the walk reports it
        SizeInfo size;
        bool operator==(const FileCandidate&) const = default;
    };
    FileSizeCalculationResult rootResult;
    std::map<std::string, SizeInfo> childSizes;  ///< direct child's path → bytes, for children with a counted file
    std::vector<FileCandidate> topFiles;         ///< largest first; equal sizes keep walk order
    std::int64_t visitedEntryCount = 0;
    bool wasBudgetLimited = false;
    bool didReachDeadline = false;
};

/// One walk, two totals: each side leaves out its own list.
struct DirectorySizePairResult {
    FileSizeCalculationResult primaryResult;
    FileSizeCalculationResult secondaryResult;
    bool operator==(const DirectorySizePairResult&) const = default;
};

}  // namespace pelko
