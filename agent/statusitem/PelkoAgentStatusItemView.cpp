/*
 * Implements the menu-bar icon view. The constructor loads four SVG images from the main bundle,
 * and clicks, drags and busy changes become state flags plus counted redraw requests. While busy,
 * a repeating main-queue timer advances two ring angles; it is cancelled and the angles reset when
 * the view goes idle. draw() turns this state into a Drawing: the whole icon when idle, or outer
 * ring, counter-turning inner ring and dot when busy. Each layer is tinted through a process-wide
 * cache keyed on image identity, colour description and pixel size.
 */
#include "agent/statusitem/PelkoAgentStatusItemView.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

#include "platform/base/Everlasting.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/EventLoop.hpp"

namespace pelko::agent {

namespace {

// One turn in radians; advanceAnimation's fmod keeps both angles in [0, 2π).
constexpr double fullTurn = 2 * std::numbers::pi;

// Shared by every view, so each lookup, insertion and size query takes the mutex.
struct TintCache {
    std::mutex mutex;
    std::map<std::string, TintedImage> images;
};

// Built on first use and returned by reference, so all callers share one map.
TintCache& tintCache() {
    static platform::Everlasting<TintCache> cache;
    return *cache;
}

// Shrinks a rect by d on every side: 28 × 22 bounds inset by 2 give {2, 2, 24, 18}, the drop
// highlight.
IconRect insetBy(const IconRect& r, double d) { return {r.x + d, r.y + d, r.width - 2 * d, r.height - 2 * d}; }

}  // namespace

const StatusIconColor& StatusIconColor::accent() {
    // Components 0, 1 and 65/255 ≈ 0.255 at alpha 1; the cache keys on the description string, not
    // on these numbers.
    static const platform::Everlasting color(StatusIconColor{"NSCalibratedRGBColorSpace 0 1 0.254902 1", 0, 1.0, 65.0 / 255, 1.0});
    return *color;
}

const StatusIconColor& StatusIconColor::label() {
    static const platform::Everlasting color(StatusIconColor{"labelColor", 0, 0, 0, 0.85});
    return *color;
}

// The private Key keeps construction behind make, so every view is owned by a shared_ptr and
// weak_from_this works in startAnimating.
std::shared_ptr<PelkoAgentStatusItemView> PelkoAgentStatusItemView::make(double width, double height,
                                                                        platform::EventLoop& mainQueue) {
    return std::make_shared<PelkoAgentStatusItemView>(Key{}, width, height, mainQueue);
}

std::shared_ptr<PelkoAgentStatusItemView> PelkoAgentStatusItemView::make(double width, double height) {
    return make(width, height, platform::EventLoop::main());
}

// Any of the four images may come back empty; draw then falls back to a glyph layer for it.
PelkoAgentStatusItemView::PelkoAgentStatusItemView(Key, double width, double height, platform::EventLoop& mainQueue)
    : width_(width),
      height_(height),
      mainQueue_(mainQueue),
      fullImage_(loadMenuBarImage("pelko-menubar-full")),
      outerRingImage_(loadMenuBarImage("pelko-menubar-outer-ring")),
      innerRingImage_(loadMenuBarImage("pelko-menubar-inner-ring")),
      dotImage_(loadMenuBarImage("pelko-menubar-dot")) {}

// A tick already queued finds the weak pointer expired and does nothing.
PelkoAgentStatusItemView::~PelkoAgentStatusItemView() {
    if (animationTimer_) animationTimer_->cancel();
}

std::optional<MenuBarImage> PelkoAgentStatusItemView::loadMenuBarImage(const std::string& name) {
    // Atomic and never reset, so every load, even of the same name twice, gets a new identity and
    // therefore its own cache keys.
    static std::atomic<std::uint64_t> nextIdentity{1};
    const auto bundle = platform::Bundle::main();
    if (!bundle) return std::nullopt;
    const auto url = bundle->urlForResource(name, "svg");
    if (!url) return std::nullopt;
    const auto contents = fs::readFile(url->path());
    // Only the file's presence and an "<svg" substring are checked; the image itself refers to the
    // resource by name.
    if (!contents || contents->find("<svg") == std::string::npos) return std::nullopt;
    return MenuBarImage{nextIdentity++, ui::Image::resource(name), true, 20};
}

// Equal values return early, so an unchanged setting requests no redraw.
void PelkoAgentStatusItemView::setUsesColor(bool value) {
    if (value == usesColor_) return;
    usesColor_ = value;
    setNeedsDisplay();
}

void PelkoAgentStatusItemView::setBusy(bool value) {
    // Because of this guard, repeated busy updates neither restart the timer nor reset the angles.
    if (value == isBusy_) return;
    isBusy_ = value;
    if (value) {
        startAnimating();
    } else {
        stopAnimating();
    }
    setNeedsDisplay();
}

void PelkoAgentStatusItemView::startAnimating() {
    // At most one timer; a second start while one runs is ignored.
    if (animationTimer_) return;
    // 1/30 s in the clock's duration type, used as both the first delay and the interval.
    const auto frame = std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(frameDuration));
    animationTimer_ = mainQueue_.queue().scheduleTimer(frame, frame, platform::Clock::Duration::zero(),
                                                       [weak = weak_from_this()] {
                                                           if (auto view = weak.lock()) view->advanceAnimation();
                                                       });
}

void PelkoAgentStatusItemView::stopAnimating() {
    invalidateAnimationTimer();
    // The next busy period starts upright.
    outerAngle_ = 0;
    innerAngle_ = 0;
}

void PelkoAgentStatusItemView::invalidateAnimationTimer() {
    if (animationTimer_) animationTimer_->cancel();
    // Resetting lets a later startAnimating pass its guard and create a fresh timer.
    animationTimer_.reset();
}

void PelkoAgentStatusItemView::advanceAnimation() {
    // Outer ring 4° per frame (120°/s, one turn in 3 s), inner 3° (90°/s, 4 s); e.g. 6.25 + 0.0698
    // wraps to about 0.0366.
    outerAngle_ = std::fmod(outerAngle_ + outerStep, fullTurn);
    innerAngle_ = std::fmod(innerAngle_ + innerStep, fullTurn);
    setNeedsDisplay();
}

void PelkoAgentStatusItemView::mouseDown() {
    if (onClick) onClick();
}

bool PelkoAgentStatusItemView::draggingEntered(const std::vector<URL>& urls) {
    // An empty drag is refused and draws no highlight.
    if (urls.empty()) return false;
    isDropTargeted_ = true;
    setNeedsDisplay();
    return true;
}

void PelkoAgentStatusItemView::draggingExited() {
    isDropTargeted_ = false;
    setNeedsDisplay();
}

bool PelkoAgentStatusItemView::prepareForDragOperation(const std::vector<URL>& urls) const { return !urls.empty(); }

bool PelkoAgentStatusItemView::performDragOperation(const std::vector<URL>& urls) {
    // Cleared before the empty check, so a refused drop also drops the highlight.
    isDropTargeted_ = false;
    setNeedsDisplay();
    if (urls.empty()) return false;
    if (onDrop) onDrop(urls);
    return true;
}

double PelkoAgentStatusItemView::iconSide(double width, double height) {
    // E.g. 28 × 22 gives w 20, h 18, so side 18; 28 × 30 gives 20; 6 × 4 gives −2, raised to 1.
    const double w = width - 8, h = height - 4;
    const double side = w >= 20 && h >= 20 ? 20 : std::min(w, h);
    return std::max(side, 1.0);
}

TintedImage PelkoAgentStatusItemView::tintedImage(const MenuBarImage& image, const StatusIconColor& color, double side) {
    // Truncated, so sides 18 and 18.7 share one entry.
    const int extent = static_cast<int>(side);
    const std::string key = std::to_string(image.identity) + "-" + color.description + "-" + std::to_string(extent) +
                            "x" + std::to_string(extent);
    auto& cache = tintCache();
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.images.find(key); it != cache.images.end()) return it->second;
    TintedImage tinted{image.image, color.description, extent, extent, false};
    // A full cache is emptied whole rather than evicting one entry, so it never holds more than
    // 33.
    if (cache.images.size() >= tintCacheLimit) cache.images.clear();
    cache.images.emplace(key, tinted);
    return tinted;
}

std::size_t PelkoAgentStatusItemView::tintCacheSize() {
    auto& cache = tintCache();
    std::lock_guard lock(cache.mutex);
    return cache.images.size();
}

PelkoAgentStatusItemView::Drawing PelkoAgentStatusItemView::draw() const {
    Drawing drawing;
    drawing.color = usesColor_ ? StatusIconColor::accent() : StatusIconColor::label();
    const IconRect b = bounds();
    const double side = iconSide(b.width, b.height);
    // Centred: bounds 28 × 22 with side 18 give x 5, y 2.
    const IconRect square{b.x + (b.width - side) / 2, b.y + (b.height - side) / 2, side, side};
    if (isDropTargeted_) drawing.dropHighlight = insetBy(b, 2);

    const auto layer = [&](const std::optional<MenuBarImage>& image, double angle) {
        // A missing image leaves a ring and a dot, so the item is never blank.
        if (!image) return Layer{std::nullopt, 0, square};
        return Layer{tintedImage(*image, drawing.color, side), angle, square};
    };
    if (isBusy_) {
        // The inner angle is negated so the inner ring turns opposite to the outer one.
        drawing.layers = {layer(outerRingImage_, outerAngle_), layer(innerRingImage_, -innerAngle_), layer(dotImage_, 0)};
    } else {
        drawing.layers = {layer(fullImage_, 0)};
    }
    return drawing;
}

}  // namespace pelko::agent
