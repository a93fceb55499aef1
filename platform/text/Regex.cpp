/*
 * Compiles ICU regular expressions once and runs them over UTF-8 text. make() builds the pattern
 * from UTF-16 and wraps it in a shared Compiled, so copies of a Regex share one pattern, which is
 * closed with the last copy. Each match call builds a Matching, which clones that pattern and
 * attaches it to a UTF-8 UText. A failed clone or attach leaves its matcher null, and callers then
 * report no match. Replacements instead clone the pattern over UTF-16 and convert the result back.
 */
#include "platform/text/Regex.hpp"

#include "platform/text/detail/ICU.hpp"

namespace pelko::text {

struct Regex::Compiled {
    URegularExpression* pattern = nullptr;
    ~Compiled() {
        if (pattern) detail::icu().uregex_close(pattern);
    }
};

namespace {

constexpr const char* regexDomain = "PelkoRegexErrorDomain";

/// A matcher of its own (a clone of the compiled pattern, which may be cloned on any thread) over
/// UTF-8 text held in a UText, so offsets come out as byte offsets.
class Matching {
public:
    Matching(const URegularExpression* pattern, std::string_view text) : icu_(detail::icu()) {
        icu_.utext_openUTF8(&text_, text.data(), static_cast<std::int64_t>(text.size()), &status_);
        // After any failure, matcher_ is null, and get() reports that to the caller.
        if (U_FAILURE(status_)) return;
        matcher_ = icu_.uregex_clone(pattern, &status_);
        if (U_FAILURE(status_) || !matcher_) {
            close();
            return;
        }
        icu_.uregex_setUText(matcher_, &text_, &status_);
        if (U_FAILURE(status_)) close();
    }
    // The matcher is closed before the UText it reads from.
    ~Matching() {
        close();
        icu_.utext_close(&text_);
    }
    Matching(const Matching&) = delete;
    Matching& operator=(const Matching&) = delete;

    URegularExpression* get() { return matcher_; }

    // Each call continues after the previous match, so repeated calls walk the matches from left
    // to right.
    bool find() {
        UErrorCode status = U_ZERO_ERROR;
        return icu_.uregex_findNext(matcher_, &status) && U_SUCCESS(status);
    }

    RegexMatch current(std::string_view text) {
        RegexMatch m;
        UErrorCode status = U_ZERO_ERROR;
        m.begin = static_cast<std::size_t>(icu_.uregex_start64(matcher_, 0, &status));
        m.end = static_cast<std::size_t>(icu_.uregex_end64(matcher_, 0, &status));
        // groupCount leaves out the whole match, so the loop runs up to count inclusive: "(a)|(b)"
        // on "b" gives the groups "b", absent and "b".
        const std::int32_t count = icu_.uregex_groupCount(matcher_, &status);
        for (std::int32_t g = 0; g <= count; ++g) {
            status = U_ZERO_ERROR;
            const std::int64_t start = icu_.uregex_start64(matcher_, g, &status);
            const std::int64_t end = icu_.uregex_end64(matcher_, g, &status);
            // An unmatched group reports a start of -1. Such a group, and any failed query, is
            // recorded as absent, so the group indices stay aligned.
            if (U_FAILURE(status) || start < 0 || end < start) {
                m.groups.emplace_back(std::nullopt);
            } else {
                m.groups.emplace_back(
                    std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))));
            }
        }
        return m;
    }

private:
    void close() {
        if (matcher_) icu_.uregex_close(matcher_);
        matcher_ = nullptr;
    }

    const detail::ICU& icu_;
    UErrorCode status_ = U_ZERO_ERROR;
    UText text_ = UTEXT_INITIALIZER;
    URegularExpression* matcher_ = nullptr;
};

/// The text with the first or every match replaced, through uregex_replaceFirst or uregex_replaceAll;
/// the text unchanged when the replacement fails.
template <typename Replace>
std::string replaced(const URegularExpression* pattern, std::string_view text, std::string_view replacement,
                     Replace replace) {
    const auto& icu = detail::icu();
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* matcher = icu.uregex_clone(pattern, &status);
    if (U_FAILURE(status) || !matcher) return std::string(text);
    const std::u16string source = detail::toUTF16(text);
    const std::u16string with = detail::toUTF16(replacement);
    icu.uregex_setText(matcher, source.data(), static_cast<std::int32_t>(source.size()), &status);
    std::optional<std::u16string> result;
    if (U_SUCCESS(status)) {
        result = detail::writtenUTF16(
            source.size() + with.size(), [&](char16_t* out, std::int32_t capacity, UErrorCode& error) {
                // replace is uregex_replaceFirst or uregex_replaceAll, taken from the ICU table.
                return replace(matcher, with.data(), static_cast<std::int32_t>(with.size()), out, capacity, &error);
            });
    }
    icu.uregex_close(matcher);
    return result ? detail::toUTF8(*result) : std::string(text);
}

}  // namespace

platform::Result<Regex> Regex::make(std::string_view pattern, RegexOptions options) {
    // Each option sets one ICU flag; an option left false adds nothing.
    std::uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.anchorsMatchLines) flags |= UREGEX_MULTILINE;
    if (options.dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    const auto& icu = detail::icu();
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    // On the error path compiled is dropped, and its destructor closes any pattern ICU returned.
    auto compiled = std::make_shared<Compiled>();
    const std::u16string source = detail::toUTF16(pattern);
    compiled->pattern =
        icu.uregex_open(source.data(), static_cast<std::int32_t>(source.size()), flags, &parseError, &status);
    if (U_FAILURE(status) || !compiled->pattern) {
        // The error's code is the ICU status, and its message names that status and the offset in
        // the pattern where parsing stopped.
        return platform::Error{regexDomain, static_cast<long>(status),
                               "The pattern “" + std::string(pattern) + "” is not a valid regular expression (" +
                                   icu.u_errorName(status) + " at offset " + std::to_string(parseError.offset) + ").",
                               nullptr};
    }
    Regex regex;
    // pattern_ keeps the caller's UTF-8 text for pattern(); the compiled form was built from its
    // UTF-16 conversion.
    regex.pattern_ = std::string(pattern);
    regex.compiled_ = std::move(compiled);
    return regex;
}

Regex::Regex(std::string_view pattern, RegexOptions options) {
    *this = make(pattern, options).value();  // throws the reason of a malformed pattern
}

bool Regex::matches(std::string_view text) const {
    Matching m(compiled_->pattern, text);
    // A null matcher means the text or the clone could not be set up, and that counts as no match.
    if (!m.get()) return false;
    UErrorCode status = U_ZERO_ERROR;
    // -1: the whole text, from its start.
    const bool found = detail::icu().uregex_matches(m.get(), -1, &status);
    return U_SUCCESS(status) && found;
}

bool Regex::search(std::string_view text) const {
    Matching m(compiled_->pattern, text);
    return m.get() && m.find();
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
    Matching m(compiled_->pattern, text);
    if (!m.get() || !m.find()) return std::nullopt;
    return m.current(text);
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    std::vector<RegexMatch> out;
    Matching m(compiled_->pattern, text);
    if (!m.get()) return out;
    while (m.find()) out.push_back(m.current(text));
    return out;
}

std::string Regex::replacingFirst(std::string_view text, std::string_view replacement) const {
    return replaced(compiled_->pattern, text, replacement, detail::icu().uregex_replaceFirst);
}

std::string Regex::replacingAll(std::string_view text, std::string_view replacement) const {
    return replaced(compiled_->pattern, text, replacement, detail::icu().uregex_replaceAll);
}

}  // namespace pelko::text
