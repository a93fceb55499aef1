/*
 * Two Screen implementations. PresentationLog writes each present, change and dismiss as one JSON
 * line to a file named by an environment variable. RecordingScreen keeps the same events in memory
 * under a mutex for tests to read back, unfiltered or filtered by event and kind. shared() hands
 * out one PresentationLog for the process.
 */
#include "platform/ui/Screen.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/base/Everlasting.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/json/Fwd.hpp"

namespace pelko::ui {

std::shared_ptr<Screen> Screen::shared() {
    // Built on the first call; every later call returns the same shared pointer.
    static const platform::Everlasting<std::shared_ptr<Screen>> screen(std::make_shared<PresentationLog>());
    return *screen;
}

PresentationLog::PresentationLog() {
    // With the variable unset or empty, path_ stays empty and write() drops every line.
    if (const char* path = std::getenv("PELKO_PRESENTATION_LOG"); path && *path) path_ = path;
}

std::string PresentationLog::line(const Presentation& p) {
    // ordered_json keeps keys in insertion order, so a line reads kind, title, width, height,
    // texts; width and height appear only when set, so a present with no size has just kind, title
    // and texts.
    nlohmann::ordered_json j;
    j["kind"] = p.kind;
    j["title"] = p.title;
    if (p.width) j["width"] = *p.width;
    if (p.height) j["height"] = *p.height;
    j["texts"] = p.texts;
    return json::textOf(j);
}

void PresentationLog::present(const Presentation& presentation) { write(line(presentation)); }

void PresentationLog::change(const Presentation& presentation) {
    // A change line carries an "event" of "changed" and no size; present lines have no event key
    // at all.
    write(json::textOf({{"kind", presentation.kind}, {"title", presentation.title}, {"event", "changed"}, {"texts", presentation.texts}}));
}

void PresentationLog::dismiss(const std::string& kind, const std::string& title) {
    write(json::textOf({{"kind", kind}, {"title", title}, {"event", "closed"}}));
}

void PresentationLog::write(const std::string& text) const {
    if (!path_) return;
    // The log is a diagnostic side channel: a write that fails must not break the screen it reports.
    (void)fs::appendToHostFile(*path_, text + "\n");
}

void RecordingScreen::present(const Presentation& presentation) {
    std::lock_guard lock(mutex_);
    events_.push_back({What::presented, presentation});
}

void RecordingScreen::change(const Presentation& presentation) {
    std::lock_guard lock(mutex_);
    events_.push_back({What::changed, presentation});
}

void RecordingScreen::dismiss(const std::string& kind, const std::string& title) {
    std::lock_guard lock(mutex_);
    // A dismissal is stored as a Presentation with only kind and title: no size and no texts.
    events_.push_back({What::dismissed, Presentation{kind, title, std::nullopt, std::nullopt, {}}});
}

std::vector<RecordingScreen::Event> RecordingScreen::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<Presentation> RecordingScreen::presentations() const {
    std::vector<Presentation> out;
    // Filters a copy of the events taken under the lock, so recording may go on while this loop
    // runs.
    for (const auto& e : events()) {
        if (e.presented()) out.push_back(e.presentation);
    }
    return out;
}

std::vector<Presentation> RecordingScreen::changes() const {
    std::vector<Presentation> out;
    for (const auto& e : events()) {
        if (e.what == What::changed) out.push_back(e.presentation);
    }
    return out;
}

std::vector<Presentation> RecordingScreen::presentations(const std::string& kind) const {
    std::vector<Presentation> out;
    // Filters the local copy from presentations(), so moving items out of it touches nothing
    // stored.
    for (auto& p : presentations()) {
        if (p.kind == kind) out.push_back(std::move(p));
    }
    return out;
}

}  // namespace pelko::ui
