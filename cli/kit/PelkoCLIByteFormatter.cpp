/*
 * Turns an optional byte count into display text: a dash when there is none, else a platform
 * byte-count formatter set to file style with KB through TB allowed.
 */
#include "cli/kit/PelkoCLIByteFormatter.hpp"

#include "platform/base/ByteCountFormatter.hpp"

namespace pelko {

std::string PelkoCLIByteFormatter::string(std::optional<std::int64_t> bytes) {
    if (!bytes) return "-";
    using Formatter = platform::ByteCountFormatter;
    Formatter formatter;
    formatter.setCountStyle(Formatter::CountStyle::file);
    formatter.setAllowedUnits(Formatter::useKB | Formatter::useMB | Formatter::useGB | Formatter::useTB);
    return formatter.string(*bytes);
}

}  // namespace pelko
