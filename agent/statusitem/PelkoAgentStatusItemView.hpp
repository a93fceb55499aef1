// PelkoAgentStatusItemView: the agent's icon in the menu bar: idle or spinning rings, tinted green
// or in the label colour, highlighted under a file drag; it reports clicks and dropped file URLs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/QueueTimer.hpp"
#include "platform/ui/StatusBarHost.hpp"
#include "platform/ui/Style.hpp"
#include "platform/url/URL.hpp"

namespace pelko::platform {
class EventLoop;
}

namespace pelko::agent {

/// A tint colour: its components and the description the tint cache keys on.
struct StatusIconColor {
    std::string description{};
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const StatusIconColor&) const = default;

    /// The calibrated green of the coloured icon.
    static const StatusIconColor& accent();
    /// The system label colour.
    static const StatusIconColor& label();
};

struct IconRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const IconRect&) const = default;
};

/// One menu-bar image as loaded from the bundle: a template image of 20 × 20 points. Its identity
/// is unique in the process, so the tint cache never mistakes one image for another.
struct MenuBarImage {
    std::uint64_t identity = 0;
    ui::Image image{};
    bool isTemplate = true;
    double side = 20;
};

/// A tinted copy of a menu-bar image: the colour kept where the source is opaque.
struct TintedImage {
    ui::Image source{};
    std::string colorDescription{};
    int width = 0, height = 0;
    bool isTemplate = false;
    bool operator==(const TintedImage&) const = default;
};

/// Lives on the main queue, like its owner. The animation timer exists only while busy.
class PelkoAgentStatusItemView final : public ui::CustomView,
                                       public std::enable_shared_from_this<PelkoAgentStatusItemView> {
public:
    static constexpr double itemWidth = 28;
    static constexpr double frameDuration = 1.0 / 30;
    static constexpr double outerStep = 0.06981317007977318;  ///< 4 degrees per frame
    static constexpr double innerStep = 0.05235987755982988;  ///< 3 degrees per frame
    static constexpr std::size_t tintCacheLimit = 33;
    static constexpr double dropHighlightAlpha = 0.22;

    /// A view of the given frame (origin 0, 0) whose timer runs on `mainQueue`; loads the four
    /// images from the main bundle.
    static std::shared_ptr<PelkoAgentStatusItemView> make(double width, double height, platform::EventLoop& mainQueue);
    static std::shared_ptr<PelkoAgentStatusItemView> make(double width, double height);
    ~PelkoAgentStatusItemView() override;

    std::function<void()> onClick{};
    /// Every non-empty list of dropped file URLs, in pasteboard order, unchecked.
    std::function<void(const std::vector<URL>&)> onDrop{};

    bool usesColor() const { return usesColor_; }
    /// A change requests a redraw.
    void setUsesColor(bool value);
    bool isBusy() const { return isBusy_; }
    /// A change starts or stops the animation and requests a redraw.
    void setBusy(bool value);
    bool isDropTargeted() const { return isDropTargeted_; }
    double outerAngle() const { return outerAngle_; }
    double innerAngle() const { return innerAngle_; }
    /// The running animation timer, none while idle.
    const std::shared_ptr<platform::QueueTimer>& animationTimer() const { return animationTimer_; }
    /// The owner's teardown: stops and forgets the timer, leaving the busy flag and angles as they are.
    void invalidateAnimationTimer();

    IconRect bounds() const { return {0, 0, width_, height_}; }
    /// Width 28, the height of the frame (the status bar's thickness).
    std::pair<double, double> intrinsicContentSize() const { return {itemWidth, height_}; }
    static std::string toolTip() { return "Pelko"; }
    /// How many redraws were requested.
    std::uint64_t displayRequests() const { return displayRequests_; }

    void mouseDown() override;
    bool draggingEntered(const std::vector<URL>& urls) override;
    void draggingExited() override;
    bool prepareForDragOperation(const std::vector<URL>& urls) const;
    bool performDragOperation(const std::vector<URL>& urls) override;

    /// What one redraw puts on screen.
    struct Layer {
        std::optional<TintedImage> image{};  ///< none: the fallback glyph (a ring and a centre dot)
        double angle = 0;                    ///< radians, counter-clockwise
        IconRect square{};
    };
    struct Drawing {
        StatusIconColor color{};
        std::optional<IconRect> dropHighlight{};  ///< the bounds inset by 2, corner radius 5, colour at alpha 0.22
        std::vector<Layer> layers{};
    };
    Drawing draw() const;

    /// The side of the icon square: 20 when the frame leaves 8 × 4 points of margin around it,
    /// else the smaller of width − 8 and height − 4, never less than 1.
    static double iconSide(double width, double height);
    /// The tinted copy from the process-wide cache (emptied when it holds 33 before an addition).
    static TintedImage tintedImage(const MenuBarImage& image, const StatusIconColor& color, double side);
    static std::size_t tintCacheSize();
    /// "<name>.svg" from the main bundle's resources; none when missing or not an SVG document.
    static std::optional<MenuBarImage> loadMenuBarImage(const std::string& name);

    /// One animation frame: both rings advance by their step, modulo a full turn.
    void advanceAnimation();

private:
    struct Key {};

public:
    PelkoAgentStatusItemView(Key, double width, double height, platform::EventLoop& mainQueue);

private:
    void startAnimating();
    void stopAnimating();
    void setNeedsDisplay() { ++displayRequests_; }

    double width_;
    double height_;
    platform::EventLoop& mainQueue_;
    bool usesColor_ = true;
    bool isBusy_ = false;
    bool isDropTargeted_ = false;
    std::optional<MenuBarImage> fullImage_;
    std::optional<MenuBarImage> outerRingImage_;
    std::optional<MenuBarImage> innerRingImage_;
    std::optional<MenuBarImage> dotImage_;
    std::shared_ptr<platform::QueueTimer> animationTimer_;
    double outerAngle_ = 0;
    double innerAngle_ = 0;
    std::uint64_t displayRequests_ = 0;
};

}  // namespace pelko::agent
