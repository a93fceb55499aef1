#include "platform/text/Comparison.hpp"

#include <memory>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include "platform/text/Folding.hpp"
#include "platform/text/detail/ICU.hpp"
#include "platform/text/Normalization.hpp"

namespace pelko::text {

namespace {

ComparisonResult fromOrder(int order) {
    if (order < 0) return ComparisonResult::orderedAscending;
    if (order > 0) return ComparisonResult::orderedDescending;
    return ComparisonResult::orderedSame;
}

/// Byte order of UTF-8 is code-point order.
ComparisonResult compareBytes(std::string_view a, std::string_view b) { return fromOrder(a.compare(b)); }

enum class CollatorKind { caseInsensitive, standard, standardTieBreak };

/// Collators are costly to open and not safe to share while comparing, so each thread keeps its own,
/// reopened only when the default locale changes.
class ThreadCollators {
public:
    icu::Collator* get(CollatorKind kind) {
        const char* locale = icu::Locale::getDefault().getName();
        if (locale_ != locale) {
            for (auto& c : collators_) c.reset();
            locale_ = locale;
        }
        auto& slot = collators_[static_cast<int>(kind)];
        if (!slot) slot = open(kind);
        return slot.get();
    }

private:
    std::unique_ptr<icu::Collator> open(CollatorKind kind) const {
        UErrorCode status = U_ZERO_ERROR;
        // The POSIX locale (what ICU derives from LANG=C) tailors collation to plain ASCII order, which
        // would sort "Z" before "a"; people's names want the root order there.
        const icu::Locale locale = locale_ == "en_US_POSIX" ? icu::Locale::getRoot() : icu::Locale(locale_.c_str());
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !collator) {
            status = U_ZERO_ERROR;
            collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status) || !collator) return nullptr;
        }
        collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
        switch (kind) {
            case CollatorKind::caseInsensitive:
                collator->setStrength(icu::Collator::SECONDARY);
                break;
            case CollatorKind::standard:
                collator->setStrength(icu::Collator::SECONDARY);
                collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
                break;
            case CollatorKind::standardTieBreak:
                collator->setStrength(icu::Collator::TERTIARY);
                collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
                break;
        }
        return collator;
    }

    std::string locale_;
    std::unique_ptr<icu::Collator> collators_[3];
};

ThreadCollators& collators() {
    thread_local ThreadCollators instance;
    return instance;
}

ComparisonResult collate(CollatorKind kind, std::string_view a, std::string_view b) {
    icu::Collator* collator = collators().get(kind);
    if (!collator) return compare(a, b);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                                                     icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())),
                                                     status);
    if (U_FAILURE(status)) return compare(a, b);
    return fromOrder(static_cast<int>(r));
}

}  // namespace

ComparisonResult compare(std::string_view a, std::string_view b) {
    if (detail::isASCII(a) && detail::isASCII(b)) return compareBytes(a, b);
    return compareBytes(nfc(a), nfc(b));
}

ComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    return collate(CollatorKind::caseInsensitive, a, b);
}

ComparisonResult localizedStandardCompare(std::string_view a, std::string_view b) {
    // Names that differ only in case still get a fixed order, so listings never shuffle.
    ComparisonResult r = collate(CollatorKind::standard, a, b);
    if (r != ComparisonResult::orderedSame) return r;
    r = collate(CollatorKind::standardTieBreak, a, b);
    if (r != ComparisonResult::orderedSame) return r;
    return compare(a, b);
}

ComparisonResult caseInsensitiveCompare(std::string_view a, std::string_view b) {
    return compareBytes(folding(nfc(a), FoldingOptions{.caseInsensitive = true}),
                        folding(nfc(b), FoldingOptions{.caseInsensitive = true}));
}

std::string currentLocaleIdentifier() { return icu::Locale::getDefault().getName(); }

}  // namespace pelko::text
