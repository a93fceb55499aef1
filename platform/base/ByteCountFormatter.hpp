// ByteCountFormatter: byte counts as display text ("1 byte", "12 KB", "1.5 MB", "2.00 TB").
#pragma once

#include <cstdint>
#include <string>

namespace pelko::platform {

class ByteCountFormatter {
public:
    enum class CountStyle {
        file,     ///< decimal units (1 KB = 1000 bytes), as file sizes are shown
        memory,   ///< binary units (1 KB = 1024 bytes)
        decimal,  ///< always 1000
        binary,   ///< always 1024
    };

    /// Bit mask of the units the formatter may choose from.
    enum Units : unsigned {
        useBytes = 1u << 0,
        useKB = 1u << 1,
        useMB = 1u << 2,
        useGB = 1u << 3,
        useTB = 1u << 4,
        usePB = 1u << 5,
        useEB = 1u << 6,
        useAll = 0xFFFFu,
    };

    /// The text with automatic unit choice and adaptive fraction digits.
    static std::string string(std::int64_t bytes, CountStyle style);

    void setCountStyle(CountStyle style) { style_ = style; }
    void setAllowedUnits(unsigned units) { units_ = units; }
    /// Adaptive: KB with no fraction digits, MB with one, GB and above with two. Otherwise three
    /// significant digits.
    void setAdaptive(bool adaptive) { adaptive_ = adaptive; }
    /// Keep trailing zeros in the fraction ("2.00 TB" rather than "2 TB").
    void setZeroPadsFractionDigits(bool pads) { zeroPads_ = pads; }

    std::string string(std::int64_t bytes) const;

private:
    CountStyle style_ = CountStyle::file;
    unsigned units_ = useAll;
    bool adaptive_ = true;
    bool zeroPads_ = false;
};

}  // namespace pelko::platform
