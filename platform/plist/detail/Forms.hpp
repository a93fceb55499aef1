// The readers and writers of each property-list form behind plist::parse and plist::write (not for
// callers outside platform/plist).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/Result.hpp"
#include "platform/plist/Value.hpp"
#include "platform/plist/detail/Budget.hpp"

namespace pelko::plist::detail {

/// An error in the Cocoa domain saying why a list could not be read (code 3840) or written (3851).
platform::Error readError(std::string reason);
platform::Error writeError(std::string reason);

/// Each reader counts what it makes against `budget` and refuses what would pass it.
platform::Result<Value> readBinary(std::string_view bytes, Budget& budget);
/// `text` is UTF-8 (see decodeText).
platform::Result<Value> readXML(std::string_view text, Budget& budget);
platform::Result<Value> readText(std::string_view text, Budget& budget);

/// The list's bytes as UTF-8, by their byte-order mark, 16-bit layout or XML encoding declaration;
/// what is not valid in that encoding reads as U+FFFD. The bytes themselves when they are already
/// that, else text kept in `storage`; refused when the declared encoding is unknown.
platform::Result<std::string_view> decodeText(std::string_view bytes, std::string& storage);
/// True when UTF-8 text begins (after white space) as an XML document, not as the text form.
bool looksLikeXML(std::string_view text);

/// True when the UTF-8 text at byte `i` begins a character XML cannot hold: a control character
/// other than tab and line ends, U+FFFE or U+FFFF.
bool isOutsideXMLAt(std::string_view text, std::size_t i);

platform::Result<std::string> writeBinary(const Value& value, const ExpansionLimits& limits, std::uint64_t maxSize);
platform::Result<std::string> writeXML(const Value& value, std::uint64_t maxSize);
/// A writer's error for output that would pass `maxSize`: its underlying error is EFBIG.
platform::Error tooLargeToWrite(std::uint64_t maxSize);

}  // namespace pelko::plist::detail
