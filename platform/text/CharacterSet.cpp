/*
 * Builds immutable sets of Unicode scalars on ICU USet handles, plus text helpers that walk UTF-8
 * with those sets. Each set is filled in a fresh Storage, frozen, and then handed to a
 * CharacterSet as shared const storage. Copies and the cached named sets therefore share one
 * handle, which is closed when the last copy goes. The named sets come from ICU patterns parsed on
 * first use; the other sets add decoded scalars or copy and combine existing sets. Trimming and
 * splitting decode the text with forEachScalar and slice the original bytes at the offsets it
 * reports.
 */
#include "platform/text/CharacterSet.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/text/detail/ICU.hpp"

namespace pelko::text {

struct CharacterSet::Storage {
    /// Starts empty; a pattern or scalars are added, then it is frozen, which makes it safe to share.
    explicit Storage(USet* from = nullptr) : set(from ? from : detail::icu().uset_openEmpty()) {}
    ~Storage() { detail::icu().uset_close(set); }
    // Copying is deleted because the destructor closes the handle, and two owners would close it
    // twice.
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    USet* set;
};

CharacterSet CharacterSet::fromPattern(const char* pattern) {
    // Each byte is widened to one UTF-16 unit, which holds only for ASCII patterns like the ones
    // below.
    const std::u16string source(pattern, pattern + std::char_traits<char>::length(pattern));  // ASCII
    UErrorCode status = U_ZERO_ERROR;
    USet* set = detail::icu().uset_openPattern(source.data(), static_cast<std::int32_t>(source.size()), &status);
    // On a parse failure any returned handle is closed and Storage opens an empty set instead, so
    // a bad pattern yields a set that contains nothing rather than an error.
    if (U_FAILURE(status) && set) {
        detail::icu().uset_close(set);
        set = nullptr;
    }
    auto storage = std::make_shared<Storage>(set);
    detail::icu().uset_freeze(storage->set);
    return CharacterSet(std::shared_ptr<const Storage>(std::move(storage)));
}

const CharacterSet& CharacterSet::whitespaces() {
    // The function-local static parses the pattern once, on the first call, and C++ runs that
    // initialization once even when threads race.
    static const platform::Everlasting<CharacterSet> set(fromPattern("[[:Zs:]\\u0009]"));
    return *set;
}

const CharacterSet& CharacterSet::newlines() {
    static const platform::Everlasting<CharacterSet> set(fromPattern("[\\u000A-\\u000D\\u0085\\u2028\\u2029]"));
    return *set;
}

const CharacterSet& CharacterSet::whitespacesAndNewlines() {
    static const platform::Everlasting<CharacterSet> set(fromPattern("[[:Zs:]\\u0009\\u000A-\\u000D\\u0085\\u2028\\u2029]"));
    return *set;
}

const CharacterSet& CharacterSet::alphanumerics() {
    static const platform::Everlasting<CharacterSet> set(fromPattern("[[:L:][:M:][:N:]]"));
    return *set;
}

const CharacterSet& CharacterSet::letters() {
    static const platform::Everlasting<CharacterSet> set(fromPattern("[[:L:][:M:]]"));
    return *set;
}

const CharacterSet& CharacterSet::decimalDigits() {
    static const platform::Everlasting<CharacterSet> set(fromPattern("[[:Nd:]]"));
    return *set;
}

const CharacterSet& CharacterSet::controlCharacters() {
    static const platform::Everlasting<CharacterSet> set(fromPattern("[[:Cc:][:Cf:]]"));
    return *set;
}

CharacterSet::CharacterSet(std::string_view characters) {
    auto storage = std::make_shared<Storage>();
    detail::forEachScalar(characters, [&](UChar32 c, std::size_t, std::size_t) {
        detail::icu().uset_add(storage->set, static_cast<UChar32>(detail::scalarOrReplacement(c)));
        return true;
    });
    detail::icu().uset_freeze(storage->set);
    storage_ = std::move(storage);
}

bool CharacterSet::contains(char32_t scalar) const {
    return detail::icu().uset_contains(storage_->set, static_cast<UChar32>(scalar));
}

bool CharacterSet::containsAll(std::string_view s) const {
    // The callback returns the latest test, so it gives false at the first scalar outside the set
    // and all keeps that false; text with no scalars leaves all true.
    bool all = true;
    detail::forEachScalar(
        s, [&](UChar32 c, std::size_t, std::size_t) { return all = contains(detail::scalarOrReplacement(c)); });
    return all;
}

bool CharacterSet::containsAny(std::string_view s) const {
    // The negated result turns false at the first scalar found in the set, and any keeps that
    // true; empty text leaves it false.
    bool any = false;
    detail::forEachScalar(
        s, [&](UChar32 c, std::size_t, std::size_t) { return !(any = contains(detail::scalarOrReplacement(c))); });
    return any;
}

CharacterSet CharacterSet::united(const CharacterSet& other) const {
    const auto& icu = detail::icu();
    // The sources are frozen, so the union is built in a new, unfrozen set and frozen only after
    // both are copied in.
    auto storage = std::make_shared<Storage>();
    icu.uset_addAll(storage->set, storage_->set);
    icu.uset_addAll(storage->set, other.storage_->set);
    icu.uset_freeze(storage->set);
    return CharacterSet(std::shared_ptr<const Storage>(std::move(storage)));
}

CharacterSet CharacterSet::inverted() const {
    const auto& icu = detail::icu();
    auto storage = std::make_shared<Storage>();
    icu.uset_addAll(storage->set, storage_->set);
    // The complement spans the whole code-point range, so "[a]" inverted holds every code point
    // except "a".
    icu.uset_complement(storage->set);
    icu.uset_freeze(storage->set);
    return CharacterSet(std::shared_ptr<const Storage>(std::move(storage)));
}

std::string trimming(std::string_view s, const CharacterSet& set) {
    // begin starts at s.size() to mean that no kept scalar has been seen, and end is one past the
    // last kept scalar. For "  ab " trimmed of white space, begin becomes 2 and end becomes 4,
    // giving "ab". Text made only of set members leaves begin at size and end at 0, which returns
    // empty.
    std::size_t begin = s.size();
    std::size_t end = 0;
    detail::forEachScalar(s, [&](UChar32 c, std::size_t start, std::size_t stop) {
        if (!set.contains(detail::scalarOrReplacement(c))) {
            if (begin == s.size()) begin = start;
            end = stop;
        }
        return true;
    });
    if (begin >= end) return {};
    return std::string(s.substr(begin, end - begin));
}

std::string trimmed(std::string_view s) {
    // Text whose ends are ASCII is trimmed of the set's ASCII members (tab to carriage return, and
    // space) alone: every command trims the vendor catalog's names at start, and building the
    // Unicode set costs more than the whole of that.
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t begin = 0, end = s.size();
    while (begin < end && isSpace(s[begin])) ++begin;
    while (end > begin && isSpace(s[end - 1])) --end;
    const auto isAscii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    // Once both remaining end bytes are ASCII, the full set could trim nothing more, because its
    // only ASCII members are the bytes isSpace takes. A non-ASCII end byte is part of a multi-byte
    // scalar such as U+3000, so the whole original text goes through the full set.
    if (begin == end || (isAscii(s[begin]) && isAscii(s[end - 1]))) return std::string(s.substr(begin, end - begin));
    return trimming(s, CharacterSet::whitespacesAndNewlines());
}

std::vector<std::string> components(std::string_view s, const CharacterSet& separators) {
    std::vector<std::string> out;
    std::size_t pieceStart = 0;
    detail::forEachScalar(s, [&](UChar32 c, std::size_t start, std::size_t stop) {
        // The separator scalar itself is dropped: a piece ends at the separator's start and the
        // next begins at its stop. So n separators give n+1 pieces, and empty text gives one empty
        // piece.
        if (separators.contains(detail::scalarOrReplacement(c))) {
            out.emplace_back(s.substr(pieceStart, start - pieceStart));
            pieceStart = stop;
        }
        return true;
    });
    out.emplace_back(s.substr(pieceStart));
    return out;
}

std::vector<std::string> components(std::string_view s, std::string_view separator) {
    if (separator.empty()) return {std::string(s)};
    std::vector<std::string> out;
    std::size_t start = 0;
    // The search resumes after each match, so matches do not overlap: "aaa" split at "aa" gives ""
    // and "a".
    for (std::size_t at = s.find(separator); at != std::string_view::npos; at = s.find(separator, start)) {
        out.emplace_back(s.substr(start, at - start));
        start = at + separator.size();
    }
    out.emplace_back(s.substr(start));
    return out;
}

namespace {

std::vector<std::string> withoutEmpty(std::vector<std::string> pieces) {
    std::erase_if(pieces, [](const std::string& p) { return p.empty(); });
    return pieces;
}

}  // namespace

std::vector<std::string> splitDroppingEmpty(std::string_view s, const CharacterSet& separators) {
    return withoutEmpty(components(s, separators));
}

std::vector<std::string> splitDroppingEmpty(std::string_view s, std::string_view separator) {
    return withoutEmpty(components(s, separator));
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

std::string replacingOccurrences(std::string_view s, std::string_view target, std::string_view replacement) {
    if (target.empty()) return std::string(s);
    // Each non-overlapping match is replaced from left to right. For "aXbX" with target "X" and
    // replacement "--", the pieces are "a", "b" and "", which join to "a--b--".
    return joined(components(s, target), replacement);
}

}  // namespace pelko::text
