// The string routines where vendor path patterns meet paths: normalisation and the glob test.
#pragma once

#include "platform/url/URL.hpp"

#include <string>
#include <string_view>

namespace pelko {

/// The path with "~" or a leading "~/" standing for `home`; every other path as given ("~other/x"
/// included).
std::string expandingTilde(std::string_view path, const URL& home);

/// Trims the text, expands "~" and "~/…" against `home`, standardizes absolute paths and lower-cases
/// the result. Relative paths are only lower-cased; an empty or blank text gives "".
std::string normalizedVendorPath(std::string_view path, const URL& home);

/// Whether `candidate` fits `pattern`, where "*" stands for any run of characters (including none
/// and "/") and every other character only for itself. Case-sensitive.
bool vendorGlobMatches(std::string_view pattern, std::string_view candidate);

}  // namespace pelko
