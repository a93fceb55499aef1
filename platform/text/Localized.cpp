#include "platform/text/Localized.hpp"

#include <vector>

namespace pelko::text {

std::string LocalizedArgument::text() const {
    if (const auto* s = std::get_if<std::string>(&value_)) return *s;
    return std::to_string(std::get<std::int64_t>(value_));
}

std::string localized(std::string_view source, std::initializer_list<LocalizedArgument> arguments) {
    const std::vector<LocalizedArgument> args(arguments);
    std::size_t next = 0;
    std::string out;
    out.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c != '%' || i + 1 >= source.size()) {
            out += c;
            continue;
        }
        const std::string_view rest = source.substr(i + 1);
        if (rest.front() == '%') {
            out += '%';
            i += 1;
        } else if (rest.front() == '@' || rest.substr(0, 2) == "ld") {
            if (next < args.size()) out += args[next].text();
            ++next;
            i += rest.front() == '@' ? 1 : 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace pelko::text
