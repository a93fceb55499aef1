#include "platform/text/Regex.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include "platform/text/detail/ICU.hpp"

namespace pelko::text {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

constexpr const char* regexDomain = "PelkoRegexErrorDomain";

/// A matcher over UTF-8 text held in a UText, so offsets come out as byte offsets.
class Matching {
public:
    Matching(const icu::RegexPattern& pattern, std::string_view text) {
        utext_openUTF8(&text_, text.data(), static_cast<std::int64_t>(text.size()), &status_);
        if (U_FAILURE(status_)) return;
        matcher_.reset(pattern.matcher(status_));
        if (U_FAILURE(status_) || !matcher_) {
            matcher_.reset();
            return;
        }
        matcher_->reset(&text_);
    }
    ~Matching() {
        matcher_.reset();
        utext_close(&text_);
    }
    Matching(const Matching&) = delete;
    Matching& operator=(const Matching&) = delete;

    icu::RegexMatcher* get() { return matcher_.get(); }

    RegexMatch current(std::string_view text) {
        RegexMatch m;
        UErrorCode status = U_ZERO_ERROR;
        m.begin = static_cast<std::size_t>(matcher_->start64(status));
        m.end = static_cast<std::size_t>(matcher_->end64(status));
        const std::int32_t count = matcher_->groupCount();
        for (std::int32_t g = 0; g <= count; ++g) {
            status = U_ZERO_ERROR;
            const std::int64_t start = matcher_->start64(g, status);
            const std::int64_t end = matcher_->end64(g, status);
            if (U_FAILURE(status) || start < 0 || end < start) {
                m.groups.emplace_back(std::nullopt);
            } else {
                m.groups.emplace_back(std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))));
            }
        }
        return m;
    }

private:
    UErrorCode status_ = U_ZERO_ERROR;
    UText text_ = UTEXT_INITIALIZER;
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

}  // namespace

platform::Result<Regex> Regex::make(std::string_view pattern, RegexOptions options) {
    std::uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.anchorsMatchLines) flags |= UREGEX_MULTILINE;
    if (options.dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern.reset(icu::RegexPattern::compile(detail::toICU(pattern), flags, parseError, status));
    if (U_FAILURE(status) || !compiled->pattern) {
        return platform::Error{regexDomain, static_cast<long>(status),
                               "The pattern “" + std::string(pattern) + "” is not a valid regular expression (" +
                                   u_errorName(status) + " at offset " + std::to_string(parseError.offset) + ").",
                               nullptr};
    }
    Regex regex;
    regex.pattern_ = std::string(pattern);
    regex.compiled_ = std::move(compiled);
    return regex;
}

Regex::Regex(std::string_view pattern, RegexOptions options) {
    *this = make(pattern, options).value();  // throws the reason of a malformed pattern
}

bool Regex::matches(std::string_view text) const {
    Matching m(*compiled_->pattern, text);
    if (!m.get()) return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool found = m.get()->matches(status);
    return U_SUCCESS(status) && found;
}

bool Regex::search(std::string_view text) const {
    Matching m(*compiled_->pattern, text);
    return m.get() && m.get()->find();
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
    Matching m(*compiled_->pattern, text);
    if (!m.get() || !m.get()->find()) return std::nullopt;
    return m.current(text);
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    std::vector<RegexMatch> out;
    Matching m(*compiled_->pattern, text);
    if (!m.get()) return out;
    while (m.get()->find()) out.push_back(m.current(text));
    return out;
}

std::string Regex::replacingFirst(std::string_view text, std::string_view replacement) const {
    Matching m(*compiled_->pattern, text);
    if (!m.get()) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString result = m.get()->replaceFirst(detail::toICU(replacement), status);
    return U_SUCCESS(status) ? detail::toUTF8(result) : std::string(text);
}

std::string Regex::replacingAll(std::string_view text, std::string_view replacement) const {
    Matching m(*compiled_->pattern, text);
    if (!m.get()) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString result = m.get()->replaceAll(detail::toICU(replacement), status);
    return U_SUCCESS(status) ? detail::toUTF8(result) : std::string(text);
}

}  // namespace pelko::text
