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

/// What a list may stand for, counted as its values are made. A binary list refers to its objects,
/// so a few bytes can stand for a value repeated millions of times; the reader makes each object
/// once and lets its references share it, but each reference still costs its place in an array, and
/// whoever walks or writes the value meets every one. So a list may stand for `valuesPerByte`
/// values per byte of its size, and as many bytes of text and data as it has bytes or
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

/// Files. Each reference costs a byte of the file at least, so a list whose writer shares only equal
/// scalars (as every binary writer does) stands for less than a value per byte, and the text forms
/// hold less than half one: one value per byte takes every honest list, while sharing that
/// multiplies (an array referred to from many places, each counted for all it holds) is refused
/// past it. Four million values at most (a value in each byte of the largest file we read but one,
/// the asset descriptors), so that no list at a reader's cap costs its reader more than about a
/// hundred megabytes.
inline constexpr ExpansionLimits fileExpansion{.valuesPerByte = 1,
                                               .bytesPerByte = 4,
                                               .minValues = 4096,
                                               .minBytes = 1u << 20,
                                               .maxValues = 1u << 22,
                                               .maxBytes = 64u << 20};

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
/// reader could not take back), nesting deeper than maxNestingDepth, and a value its reader under
/// `limits` would refuse even with every copy of its text written out, give an error in the Cocoa
/// domain (code 3851). The binary form shares equal scalars, text and data only while its reader
/// takes the copies they stand for, so what was read is written back. The binary form keeps dates exactly, XML to the second (rounded down),
/// for the years 0000 to 9999: in XML, a date beyond them or not a number is an error.
platform::Result<std::string> write(const Value& value, Format format, const ExpansionLimits& limits = fileExpansion);
inline platform::Result<std::string> writeXML(const Value& value) { return write(value, Format::xml); }
inline platform::Result<std::string> writeBinary(const Value& value, const ExpansionLimits& limits = fileExpansion) {
    return write(value, Format::binary, limits);
}

/// Seconds between 1970-01-01 and 2001-01-01, the reference date of property-list dates.
inline constexpr std::int64_t referenceDateOffsetSeconds = 978307200;

}  // namespace pelko::plist
