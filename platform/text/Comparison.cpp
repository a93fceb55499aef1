/*
 * Orders UTF-8 text either by code point or through ICU collators tuned for case-insensitive and
 * numeric sorting. The localized comparisons take a collator from a per-thread cache indexed by
 * kind. The cache opens each collator lazily and discards all of them once ICU's default locale
 * name changes. When no collator opens, or collation reports an error, the comparison falls back
 * to compare, so every call still yields an order.
 */
#include "platform/text/Comparison.hpp"

#include <memory>

#include "platform/text/Folding.hpp"
#include "platform/text/Normalization.hpp"
#include "platform/text/detail/ICU.hpp"

namespace pelko::text {

namespace {

// Only the sign matters, so any negative or positive result from string_view::compare or ICU maps
// onto the three cases.
ComparisonResult fromOrder(int order) {
    if (order < 0) return ComparisonResult::orderedAscending;
    if (order > 0) return ComparisonResult::orderedDescending;
    return ComparisonResult::orderedSame;
}

/// Byte order of UTF-8 is code-point order.
ComparisonResult compareBytes(std::string_view a, std::string_view b) { return fromOrder(a.compare(b)); }

// The values index collators_, so there must be exactly as many kinds as slots.
enum class CollatorKind { caseInsensitive, standard, standardTieBreak };

struct CollatorClose {
    void operator()(UCollator* c) const { detail::icu().ucol_close(c); }
};
using Collator = std::unique_ptr<UCollator, CollatorClose>;

/// Collators are costly to open and not safe to share while comparing, so each thread keeps its own,
/// reopened only when the default locale changes.
class ThreadCollators {
public:
    UCollator* get(CollatorKind kind) {
        const char* locale = detail::icu().uloc_getDefault();
        // This compares the cached string's content with the name ICU reports now. A changed
        // default locale therefore closes every cached collator before the next one opens.
        if (locale_ != locale) {
            for (auto& c : collators_) c.reset();
            locale_ = locale;
        }
        auto& slot = collators_[static_cast<int>(kind)];
        // A failed open leaves the slot empty, so the open is tried again on each later call.
        if (!slot) slot = open(kind);
        return slot.get();
    }

private:
    Collator open(CollatorKind kind) const {
        const auto& icu = detail::icu();
        UErrorCode status = U_ZERO_ERROR;
        // The POSIX locale (what ICU derives from LANG=C) tailors collation to plain ASCII order, which
        // would sort "Z" before "a"; people's names want the root order there ("" is the root).
        Collator collator(icu.ucol_open(locale_ == "en_US_POSIX" ? "" : locale_.c_str(), &status));
        if (U_FAILURE(status) || !collator) {
            status = U_ZERO_ERROR;
            collator.reset(icu.ucol_open("", &status));
            // Null here makes collate fall back to code-point order.
            if (U_FAILURE(status) || !collator) return nullptr;
        }
        icu.ucol_setAttribute(collator.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
        switch (kind) {
            case CollatorKind::caseInsensitive:
                // Secondary strength tells accents apart but not case; the tertiary strength of
                // the tie-break kind also tells case apart.
                icu.ucol_setStrength(collator.get(), UCOL_SECONDARY);
                break;
            case CollatorKind::standard:
                icu.ucol_setStrength(collator.get(), UCOL_SECONDARY);
                // Numeric collation compares digit runs by value, so "file9" sorts before
                // "file10".
                icu.ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
                break;
            case CollatorKind::standardTieBreak:
                icu.ucol_setStrength(collator.get(), UCOL_TERTIARY);
                icu.ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
                break;
        }
        return collator;
    }

    std::string locale_;
    Collator collators_[3];
};

ThreadCollators& collators() {
    thread_local ThreadCollators instance;
    return instance;
}

ComparisonResult collate(CollatorKind kind, std::string_view a, std::string_view b) {
    UCollator* collator = collators().get(kind);
    if (!collator) return compare(a, b);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = detail::icu().ucol_strcollUTF8(collator, a.data(), static_cast<std::int32_t>(a.size()),
                                                              b.data(), static_cast<std::int32_t>(b.size()), &status);
    if (U_FAILURE(status)) return compare(a, b);
    return fromOrder(static_cast<int>(r));
}

}  // namespace

ComparisonResult compare(std::string_view a, std::string_view b) {
    // ASCII text is already in NFC, so the normalizing copies are skipped.
    if (detail::isASCII(a) && detail::isASCII(b)) return compareBytes(a, b);
    return compareBytes(nfc(a), nfc(b));
}

ComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    return collate(CollatorKind::caseInsensitive, a, b);
}

ComparisonResult localizedStandardCompare(std::string_view a, std::string_view b) {
    // Names that differ only in case still get a fixed order, so listings never shuffle.
    ComparisonResult r = collate(CollatorKind::standard, a, b);
    // Three steps decide in turn. "abc" and "ABC" tie at secondary strength and are split at
    // tertiary; strings still equal after that are ordered by code point.
    if (r != ComparisonResult::orderedSame) return r;
    r = collate(CollatorKind::standardTieBreak, a, b);
    if (r != ComparisonResult::orderedSame) return r;
    return compare(a, b);
}

ComparisonResult caseInsensitiveCompare(std::string_view a, std::string_view b) {
    return compareBytes(folding(nfc(a), FoldingOptions{.caseInsensitive = true}),
                        folding(nfc(b), FoldingOptions{.caseInsensitive = true}));
}

std::string currentLocaleIdentifier() { return detail::icu().uloc_getDefault(); }

}  // namespace pelko::text
