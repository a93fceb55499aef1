// The text form of enumerations: toString(E) by overload, fromString<E>(text) by specialization.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace pelko {

/// The case named by `text` (exact, case-sensitive), or nothing. Each enumeration specializes this
/// beside its own toString(E), e.g. `template <> std::optional<Kind> fromString<Kind>(std::string_view);`.
template <class E>
std::optional<E> fromString(std::string_view text);

/// Every case of E in declaration order, for enumerations that offer the list; each specializes it as
/// `template <> constexpr auto allCases<Kind>() { return allCasesOf<Kind, N>(); }`.
template <class E>
constexpr auto allCases();

/// For enumerations numbered 0..N-1 whose case names are listed in that order.
template <class E, std::size_t N>
constexpr std::optional<E> caseNamed(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

/// Every case of E, in declaration order.
template <class E, std::size_t N>
constexpr std::array<E, N> allCasesOf() {
    std::array<E, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<E>(i);
    return out;
}

/// Whether a's case name sorts before b's, byte by byte: the order of the cases' raw values.
template <class E>
bool caseNamePrecedes(E a, E b) {
    return std::string_view(toString(a)) < std::string_view(toString(b));
}

}  // namespace pelko
