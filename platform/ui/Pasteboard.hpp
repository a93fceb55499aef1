// Pasteboard: the general pasteboard, holding typed strings (copying a path puts plain text there).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelko::ui {

class Pasteboard {
public:
    static constexpr const char* plainTextType = "public.utf8-plain-text";

    /// The process's general pasteboard.
    static Pasteboard& general();

    void clearContents();
    void setString(std::string value, std::string type = plainTextType);
    /// The string of a type, if one is on the pasteboard.
    std::optional<std::string> string(const std::string& type = plainTextType) const;
    /// Every (type, value) item, in the order put there.
    std::vector<std::pair<std::string, std::string>> items() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace pelko::ui
