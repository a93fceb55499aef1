/*
 * Checks that caseNamePrecedes orders enumeration cases by the text of their names, using a local
 * enumeration with its own toString.
 */
#include "platform/base/EnumText.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace pelko {
namespace {

enum class Shade { zinc, amber, moss };

const char* toString(Shade shade) {
    static constexpr const char* names[] = {"zinc", "amber", "moss"};
    return names[static_cast<int>(shade)];
}

TEST(EnumTextTest, CaseNameOrderIsTheOrderOfTheNamesNotOfTheDeclaration) {
    // Declaration order (zinc, amber, moss) differs from name order (amber, moss, zinc), so a sort
    // by raw value would fail the check.
    std::vector<Shade> shades{Shade::zinc, Shade::moss, Shade::amber};
    std::sort(shades.begin(), shades.end(), caseNamePrecedes<Shade>);
    EXPECT_EQ(shades, (std::vector<Shade>{Shade::amber, Shade::moss, Shade::zinc}));
    EXPECT_FALSE(caseNamePrecedes(Shade::moss, Shade::moss));
}

}  // namespace
}  // namespace pelko
