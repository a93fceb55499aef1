#include "platform/text/Graphemes.hpp"

#include <memory>

#include "platform/text/detail/ICU.hpp"

namespace pelko::text {

namespace {

struct BreakIteratorClose {
    void operator()(UBreakIterator* it) const { detail::icu().ubrk_close(it); }
};

/// Opening a break iterator loads rule data, so each thread keeps one.
UBreakIterator* characterIterator() {
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorClose> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UBreakIterator, BreakIteratorClose> it(
            detail::icu().ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

/// Calls fn(start, end) with the byte range of each cluster until it returns false.
template <typename Fn>
void forEachCluster(std::string_view s, Fn&& fn) {
    if (s.empty()) return;
    const auto& icu = detail::icu();
    UBreakIterator* it = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    icu.utext_openUTF8(&text, s.data(), static_cast<std::int64_t>(s.size()), &status);
    if (!it || U_FAILURE(status)) {
        // Without ICU data, fall back to one cluster per byte rather than failing.
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (!fn(i, i + 1)) break;
        }
        icu.utext_close(&text);
        return;
    }
    icu.ubrk_setUText(it, &text, &status);
    std::int32_t start = icu.ubrk_first(it);
    for (std::int32_t end = icu.ubrk_next(it); end != UBRK_DONE; start = end, end = icu.ubrk_next(it)) {
        if (!fn(static_cast<std::size_t>(start), static_cast<std::size_t>(end))) break;
    }
    // Detach the iterator from the local UText before it goes away.
    status = U_ZERO_ERROR;
    icu.ubrk_setText(it, u"", 0, &status);
    icu.utext_close(&text);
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
