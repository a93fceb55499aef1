// Screen: where hosts report what a person would see; the presentation log and a recording fake.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelko::ui {

/// One thing put in front of the user: a window, a popover, an alert or a menu.
struct Presentation {
    std::string kind{};  ///< "window", "popover", "alert", "menu"
    std::string title{};
    std::optional<double> width{}, height{};
    std::vector<std::string> texts{};  ///< the visible texts of its tree, in reading order

    bool operator==(const Presentation&) const = default;
};

class Screen {
public:
    virtual ~Screen() = default;
    /// Something was presented.
    virtual void present(const Presentation& presentation) = 0;
    /// Something shown changed what it shows; `presentation` holds its texts after the change.
    virtual void change(const Presentation& presentation) = 0;
    /// Something of that kind and title went away.
    virtual void dismiss(const std::string& kind, const std::string& title) = 0;

    /// The process's screen: the presentation log (PresentationLog).
    static std::shared_ptr<Screen> shared();
};

/// Writes one JSON line per presentation ({"kind","title","width","height","texts"}; sizes only when
/// known), per change of one ({"kind","title","event":"changed","texts"}) and per closing
/// ({"kind","title","event":"closed"}) to the host file that PELKO_PRESENTATION_LOG names when the
/// log is made; without it, nothing is written. End-to-end runs read what a person would have seen
/// from it.
class PresentationLog final : public Screen {
public:
    PresentationLog();
    explicit PresentationLog(std::optional<std::string> hostPath) : path_(std::move(hostPath)) {}

    void present(const Presentation& presentation) override;
    void change(const Presentation& presentation) override;
    void dismiss(const std::string& kind, const std::string& title) override;

    /// The line written for a presentation (without the line feed).
    static std::string line(const Presentation& presentation);

private:
    void write(const std::string& line) const;
    std::optional<std::string> path_{};
};

/// The recording fake: keeps every presentation and dismissal in order.
class RecordingScreen final : public Screen {
public:
    enum class What { presented, changed, dismissed };
    struct Event {
        What what = What::presented;
        Presentation presentation;  ///< of a dismissal, only kind and title
        bool presented() const { return what == What::presented; }
    };

    void present(const Presentation& presentation) override;
    void change(const Presentation& presentation) override;
    void dismiss(const std::string& kind, const std::string& title) override;

    std::vector<Event> events() const;
    /// The presentations only, in order.
    std::vector<Presentation> presentations() const;
    /// The changes only, in order.
    std::vector<Presentation> changes() const;
    /// The presentations of one kind ("alert", ...).
    std::vector<Presentation> presentations(const std::string& kind) const;

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_{};
};

}  // namespace pelko::ui
