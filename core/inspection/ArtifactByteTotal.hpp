// Byte counts over findings that count each file once, however many findings name it.
#pragma once

#include "models/Artifact.hpp"
#include "models/SizeInfo.hpp"
#include "platform/url/URL.hpp"
#include "system/measurement/FileSizeCalculator.hpp"

#include <cstdint>
#include <vector>

namespace pelko {

/// The URLs that no other of them contains: each standardized path once (the first URL naming it
/// is kept), and none that lies inside another (with a "/" boundary). Order of first appearance.
std::vector<URL> outermostURLs(const std::vector<URL>& urls);

/// The sizes of the outermost of the URLs added up, each measured as an item with every switch on
/// (slow walks, hidden entries, cloud state, logical size for a missing allocated one). A missing
/// item, or one that cannot be measured, adds nothing; a cancelled task's CancellationError passes
/// through.
SizeInfo measuredSizeCountingOnce(const std::vector<URL>& urls, const FileSizeCalculator& calculator);

/// The allocated bytes of the artifacts that carry a size, each file counted once: an artifact
/// that shares no item with another (same path, or one inside the other) adds its own size;
/// artifacts that share items are measured together over their outermost paths. An artifact
/// without a size adds nothing, whatever it names. The same total in any order of the artifacts.
std::int64_t allocatedBytesCountingOnce(const std::vector<Artifact>& artifacts, const FileSizeCalculator& calculator);

}  // namespace pelko
