// Reading property lists (binary, XML and the old text form) and writing them (binary, XML) as
// plist::Value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.hpp"
#include "platform/plist/Value.hpp"

namespace pelko::plist {

/// The forms of a property list. The old text form ("{ key = value; }") is read, never written.
enum class Format { xml, binary, text };

/// Property lists nest at most this deep; deeper input is refused rather than risking the stack of
/// whatever walks the value afterwards.
inline constexpr int maxNestingDepth = 512;

/// The largest list any reader here takes, and what a writer writes at most unless told less.
inline constexpr std::uint64_t maxListSize = 256u << 20;

/// What an array or dictionary that holds anything counts for, beside what it holds: its reader
/// spends on it several times what a reference costs (an empty one, shared by all, counts as one
/// value). So a list of containers nested in containers, two bytes each in the text form, is
/// refused long before it costs its reader more than a few times its size.
inline constexpr std::uint64_t containerWeight = 6;

/// What a list may stand for, counted as its values are made. A binary list refers to its objects,
/// so a few bytes can stand for a value repeated millions of times; the reader makes each object
/// once and lets its references share it (a value shared in the file is one value in memory), but
/// whoever walks the value meets every reference, and a container referred to from many places
/// counts all it holds each time. So a list may stand for `valuesPerByte` values per byte of its
/// size (containers by containerWeight), and as many bytes of text and data as it has bytes or
/// `bytesPerByte` times that (each dictionary key counts as a value and its bytes); never fewer
/// than the minimums, never more than the ceilings.
struct ExpansionLimits {
    double valuesPerByte;       ///< values per byte of the list
    std::uint64_t bytesPerByte; ///< bytes of text and data (as UTF-8) per byte of the list
    std::uint64_t minValues = 0;  ///< values any list may stand for, however small
    std::uint64_t minBytes;     ///< bytes of text and data any list may hold, however small
    std::uint64_t maxValues;    ///< what any list may reach at most, whatever its size
    std::uint64_t maxBytes;
};

/// Files. Writers share equal strings and data, and a container used in several places, so a small
/// file may stand for much: any file may stand for 128 Ki values and for as much text and data as
/// the largest file of its kind holds (4 MiB here: an Info.plist, a defaults file; readers of other
/// kinds say theirs through fileExpansionFor), a larger one for a value and four bytes of text per
/// byte. A list that grows only by containers shared inside shared containers (x = [x, x], a few
/// hundred bytes standing for millions of values) is refused. Four million values at most (a value
/// in each byte of the largest file we read but one, the asset descriptors).
inline constexpr ExpansionLimits fileExpansion{.valuesPerByte = 1,
                                               .bytesPerByte = 4,
                                               .minValues = 128u << 10,
                                               .minBytes = 4u << 20,
                                               .maxValues = 1u << 22,
                                               .maxBytes = 64u << 20};

/// Files of a kind whose reader takes at most `fileCap` bytes: as fileExpansion, with as much text
/// and data as such a file can hold.
constexpr ExpansionLimits fileExpansionFor(std::uint64_t fileCap) {
    ExpansionLimits limits = fileExpansion;
    limits.minBytes = fileCap;
    return limits;
}

/// Parses binary, XML or old-text bytes (the form is detected and, when asked, told through
/// `format`). XML is read in the encoding its byte-order mark or declaration names; text that is not
/// valid in its encoding, and in XML a character XML cannot hold (raw or as a character
/// reference), reads with U+FFFD. Malformed, truncated, too deep or oversized input, and a
/// list that would stand for more than `limits` allow, give an error in the Cocoa domain (code 3840)
/// saying why. In every form a key repeated in a dictionary, in the file or once its text is mended,
/// keeps the later value in the first key's place. Dates read as the list holds them.
platform::Result<Value> parse(std::string_view bytes, Format* format = nullptr,
                              const ExpansionLimits& limits = fileExpansion);
platform::Result<Value> parse(const std::vector<std::uint8_t>& bytes, Format* format = nullptr,
                              const ExpansionLimits& limits = fileExpansion);

/// The bytes in the given form (binary or XML). Values that have no property-list form (a null
/// anywhere; a string or key holding NUL, or in XML a control character XML cannot carry, which the
/// reader could not take back), nesting deeper than maxNestingDepth, a value its reader under
/// `limits` would refuse even with every copy of its text written out, and output that would pass
/// `maxSize` bytes (the writer stops as soon as it does; the error's underlying one is then EFBIG)
/// give an error in the Cocoa domain (code 3851). The binary form writes a value shared in memory
/// once, however often it is referred to (nesting from each place as its reader meets it), and
/// shares equal scalars, text and data only while its reader takes the copies they stand for, so
/// what was read is written back about its size. The binary form keeps dates exactly, XML to
/// the second (rounded down), for the years 0000 to 9999: in XML, a date beyond them or not a
/// number is an error.
platform::Result<std::string> write(const Value& value, Format format, const ExpansionLimits& limits = fileExpansion,
                                    std::uint64_t maxSize = maxListSize);
inline platform::Result<std::string> writeXML(const Value& value, std::uint64_t maxSize = maxListSize) {
    return write(value, Format::xml, fileExpansion, maxSize);
}
inline platform::Result<std::string> writeBinary(const Value& value, const ExpansionLimits& limits = fileExpansion,
                                                 std::uint64_t maxSize = maxListSize) {
    return write(value, Format::binary, limits, maxSize);
}

/// Seconds between 1970-01-01 and 2001-01-01, the reference date of property-list dates.
inline constexpr std::int64_t referenceDateOffsetSeconds = 978307200;

}  // namespace pelko::plist
