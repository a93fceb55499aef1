// PelkoCLIHelpTexts: the fixed guides of pelkoctl, each line ending in a newline.
#pragma once

#include <string>

namespace pelko {

struct PelkoCLIHelpTexts {
    PelkoCLIHelpTexts() = delete;

    /// The general guide; the runner also prints it, plain, after a usage error.
    static const std::string mainGuideText;
    static const std::string statusHelpText;
    static const std::string doctorHelpText;
    static const std::string openHelpText;
    static const std::string appHelpText;
    static const std::string storageHelpText;
    static const std::string quarantineHelpText;
};

}  // namespace pelko
