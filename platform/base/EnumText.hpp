// The text form of enumerations: toString(E) by overload, fromString<E>(text) by specialization.
#pragma once

#include <optional>
#include <string_view>

namespace pelko {

/// The case named by `text` (exact, case-sensitive), or nothing. Each enumeration specializes this
/// beside its own toString(E), e.g. `template <> std::optional<Kind> fromString<Kind>(std::string_view);`.
template <class E>
std::optional<E> fromString(std::string_view text);

}  // namespace pelko
