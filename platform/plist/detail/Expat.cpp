#include "platform/plist/detail/Expat.hpp"

namespace pelko::plist::detail {

const Expat& expat() {
    // Most runs of our programs read no XML, and each library loaded with a program costs its start.
    static const Expat loaded = [] {
        const platform::SystemLibrary library("libexpat.so.1");
        Expat table{};
        PELKO_EXPAT_FUNCTIONS(PELKO_SYSTEM_FUNCTION_BIND)
        return table;
    }();
    return loaded;
}

}  // namespace pelko::plist::detail
