#include "platform/text/Graphemes.hpp"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include "platform/text/detail/ICU.hpp"

namespace pelko::text {

namespace {

/// Opening a break iterator loads rule data, so each thread keeps one.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

/// Calls fn(start, end) with the byte range of each cluster until it returns false.
template <typename Fn>
void forEachCluster(std::string_view s, Fn&& fn) {
    if (s.empty()) return;
    icu::BreakIterator* it = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    utext_openUTF8(&text, s.data(), static_cast<std::int64_t>(s.size()), &status);
    if (!it || U_FAILURE(status)) {
        // Without ICU data, fall back to one cluster per byte rather than failing.
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (!fn(i, i + 1)) break;
        }
        utext_close(&text);
        return;
    }
    it->setText(&text, status);
    std::int32_t start = it->first();
    for (std::int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        if (!fn(static_cast<std::size_t>(start), static_cast<std::size_t>(end))) break;
    }
    // Detach the iterator from the local UText before it goes away.
    icu::UnicodeString empty;
    it->setText(empty);
    utext_close(&text);
}

}  // namespace

std::size_t graphemeCount(std::string_view s) {
    std::size_t n = 0;
    forEachCluster(s, [&](std::size_t, std::size_t) {
        ++n;
        return true;
    });
    return n;
}

std::vector<std::string> graphemes(std::string_view s) {
    std::vector<std::string> out;
    forEachCluster(s, [&](std::size_t start, std::size_t end) {
        out.emplace_back(s.substr(start, end - start));
        return true;
    });
    return out;
}

std::string graphemePrefix(std::string_view s, std::size_t count) {
    if (count == 0) return {};
    std::size_t n = 0;
    std::size_t cut = s.size();
    forEachCluster(s, [&](std::size_t, std::size_t end) {
        if (++n < count) return true;
        cut = end;
        return false;
    });
    return std::string(s.substr(0, cut));
}

std::string truncatedToGraphemes(std::string_view s, std::size_t maxCount, std::string_view ellipsis) {
    if (maxCount == 0) return {};
    if (graphemeCount(s) <= maxCount) return std::string(s);
    return graphemePrefix(s, maxCount - 1) + std::string(ellipsis);
}

}  // namespace pelko::text
