/*
 * Shapes the text of a hover card and lays it out. The static helpers trim the title and drop a
 * detail that is blank or repeats the title, and indicatorSymbol reuses them so a screen reader
 * reads what the card shows. body stacks a semibold title of at most two lines over the detail.
 * The detail is either one compact text or one text per paragraph, chosen by detailPresentation,
 * and the card is then padded and bounded in width.
 */
#include "ui/PelkoTooltipContent.hpp"

#include "platform/text/CharacterSet.hpp"
#include "platform/text/Comparison.hpp"

namespace pelko {

std::string PelkoTooltipContent::shownTitle(std::string_view title) {
    std::string trimmed = text::trimmed(title);
    // For example, "  Low Risk " becomes "Low Risk". An all-blank title such as "   " is kept as
    // given instead of becoming empty.
    return trimmed.empty() ? std::string(title) : trimmed;
}

std::optional<std::string> PelkoTooltipContent::normalizedDetail(std::string_view title,
                                                                 const std::optional<std::string>& detail) {
    if (!detail) return std::nullopt;
    std::string trimmedDetail = text::trimmed(*detail);
    if (trimmedDetail.empty()) return std::nullopt;
    // The comparison is against the trimmed title and ignores case, so a title " Critical " with
    // the detail "critical" yields no detail.
    if (text::caseInsensitiveCompare(trimmedDetail, text::trimmed(title)) == text::ComparisonResult::orderedSame) {
        return std::nullopt;
    }
    return trimmedDetail;
}

std::vector<std::string> PelkoTooltipContent::detailSections(std::string_view title,
                                                             const std::optional<std::string>& detail) {
    std::vector<std::string> paragraphs;
    const auto shown = normalizedDetail(title, detail);
    if (!shown) return paragraphs;
    // A single "\n" stays inside a paragraph. "A.\n\n\n\nB." splits into "A.", "" and "B.", and
    // the empty middle piece is dropped.
    for (const auto& piece : text::components(*shown, "\n\n")) {
        std::string trimmed = text::trimmed(piece);
        if (!trimmed.empty()) paragraphs.push_back(std::move(trimmed));
    }
    return paragraphs;
}

ui::Node PelkoTooltipContent::body() const {
    const std::string titleText = shownTitle(title);
    // Both are derived from the shown title, so the repeat test uses the same trimmed text the
    // card displays.
    const auto shownDetail = normalizedDetail(titleText, detail);
    const auto paragraphs = detailSections(titleText, detail);

    auto detailText = [&](std::string content, std::int64_t lineLimit) {
        ui::Node n = ui::text(std::move(content));
        n.withFont(ui::Font::caption2())
            .foregroundStyle(ui::Color::secondary)
            .withLineLimit(static_cast<int>(lineLimit))
            .truncationMode(ui::Truncation::tail)
            .multilineAlignment(textAlignment)
            .fixedSizeVertically();
        return n;
    };

    std::vector<ui::Node> children;
    ui::Node titleNode = ui::text(titleText);
    titleNode.withFont(ui::Font::caption().weighted(ui::FontWeight::semibold))
        .foregroundStyle(ui::Color::primary)
        .withLineLimit(2)
        .truncationMode(ui::Truncation::tail)
        .multilineAlignment(textAlignment)
        .fixedSizeVertically();
    children.push_back(std::move(titleNode));

    // The compact form keeps this spacing of 2 between title and detail, and only the sectioned
    // form replaces it.
    double spacing = 2;
    if (const auto* compact = std::get_if<PelkoTooltipDetailPresentation::Compact>(&detailPresentation.value)) {
        if (shownDetail) children.push_back(detailText(*shownDetail, compact->lineLimit));
    } else {
        const auto& sections = std::get<PelkoTooltipDetailPresentation::Sections>(detailPresentation.value);
        spacing = sections.spacing;
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
            // Paragraphs are identified by their index, starting at 0 for the first paragraph.
            children.push_back(detailText(paragraphs[i], sections.lineLimit).identified(std::to_string(i)));
        }
    }

    ui::Node card = ui::vstack(std::move(children), alignment, spacing);
    // Padding lies inside the frame, so the width bounds include the margin.
    card.withPadding({10, 12, 10, 12})
        .withFrame({.minWidth = minWidth, .maxWidth = maxWidth, .horizontal = alignment, .vertical = ui::VerticalAlignment::center});
    return card;
}

}  // namespace pelko
