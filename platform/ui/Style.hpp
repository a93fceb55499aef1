// The look properties of view nodes: fonts, colours, alignments, frames, insets, images, shortcuts.
#pragma once

#include <limits>
#include <optional>
#include <string>

namespace pelko::ui {

/// The text styles of the toolkit's type scale; `system` is a plain font of a given size.
enum class TextStyle { largeTitle, title, title2, title3, headline, subheadline, body, callout, footnote, caption, caption2, system };
enum class FontWeight { regular, medium, semibold, bold };

struct Font {
    TextStyle style = TextStyle::body;
    std::optional<FontWeight> weight{};
    double size = 0;  ///< points, only for TextStyle::system

    static Font body() { return {TextStyle::body}; }
    static Font caption() { return {TextStyle::caption}; }
    static Font caption2() { return {TextStyle::caption2}; }
    static Font callout() { return {TextStyle::callout}; }
    static Font headline() { return {TextStyle::headline}; }
    static Font subheadline() { return {TextStyle::subheadline}; }
    static Font title3() { return {TextStyle::title3}; }
    static Font system(double points, std::optional<FontWeight> weight = std::nullopt) {
        return {TextStyle::system, weight, points};
    }
    Font weighted(FontWeight w) const {
        Font f = *this;
        f.weight = w;
        return f;
    }
    bool operator==(const Font&) const = default;
};

/// Foreground styles and the platform's standard named colours.
enum class Color { primary, secondary, green, yellow, red, blue, accent, label };

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };
/// How the lines of a multi-line text align.
enum class TextAlignment { leading, center, trailing };
enum class Truncation { tail, middle, head };
enum class Edge { top, leading, bottom, trailing };

/// A frame: fixed sizes, or flexible bounds; `infinity` stands for "as much as offered".
struct Frame {
    static constexpr double infinity = std::numeric_limits<double>::infinity();

    std::optional<double> width{}, height{};
    std::optional<double> minWidth{}, idealWidth{}, maxWidth{};
    std::optional<double> minHeight{}, maxHeight{};
    HorizontalAlignment horizontal = HorizontalAlignment::center;
    VerticalAlignment vertical = VerticalAlignment::center;

    bool operator==(const Frame&) const = default;
};

struct EdgeInsets {
    double top = 0, leading = 0, bottom = 0, trailing = 0;

    static EdgeInsets all(double v) { return {v, v, v, v}; }
    static EdgeInsets symmetric(double horizontal, double vertical) { return {vertical, horizontal, vertical, horizontal}; }
    bool operator==(const EdgeInsets&) const = default;
};

/// An image handle: what would be drawn, not pixels. Icons of files and content types are resolved
/// by the workspace (WorkspaceServices), symbols by name from the system symbol set.
struct Image {
    enum class Kind { none, systemSymbol, fileIcon, contentTypeIcon, resource };
    Kind kind = Kind::none;
    std::string name{};  ///< symbol name, file path, content type or resource name

    static Image symbol(std::string name) { return {Kind::systemSymbol, std::move(name)}; }
    static Image fileIcon(std::string path) { return {Kind::fileIcon, std::move(path)}; }
    static Image contentTypeIcon(std::string type) { return {Kind::contentTypeIcon, std::move(type)}; }
    static Image resource(std::string name) { return {Kind::resource, std::move(name)}; }
    bool operator==(const Image&) const = default;
};

/// Keys bound to buttons: the Escape key (cancel action), the Return key (default action), or a
/// character with the command key.
struct KeyboardShortcut {
    enum class Kind { cancelAction, defaultAction, command };
    Kind kind = Kind::defaultAction;
    char key = 0;  ///< for Kind::command

    static KeyboardShortcut cancelAction() { return {Kind::cancelAction}; }
    static KeyboardShortcut defaultAction() { return {Kind::defaultAction}; }
    bool operator==(const KeyboardShortcut&) const = default;
};

enum class ButtonRole { none, cancel, destructive };
enum class ControlSize { small, regular, large };

}  // namespace pelko::ui
