#include "platform/base/ByteCountFormatter.hpp"

namespace pelko::platform {

namespace {

// Exact arithmetic: a count times 10^digits can exceed 64 bits.
__extension__ typedef unsigned __int128 Wide;

constexpr const char* unitNames[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
constexpr int unitCount = 7;

bool allowed(unsigned units, int unit) { return (units & (1u << unit)) != 0; }

std::uint64_t power(std::uint64_t base, int exponent) {
    std::uint64_t out = 1;
    for (int i = 0; i < exponent; ++i) out *= base;
    return out;
}

int digitCount(Wide v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

std::string grouped(Wide whole) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
        whole /= 10;
    } while (whole != 0);
    std::string out;
    const auto n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

/// magnitude / unitSize in units of 10^-digits, rounded half away from zero.
Wide scaledValue(std::uint64_t magnitude, std::uint64_t unitSize, int digits) {
    const Wide numerator = static_cast<Wide>(magnitude) * power(10, digits);
    Wide q = numerator / unitSize;
    if ((numerator % unitSize) * 2 >= unitSize) ++q;
    return q;
}

}  // namespace

std::string ByteCountFormatter::string(std::int64_t bytes, CountStyle style) {
    ByteCountFormatter f;
    f.setCountStyle(style);
    return f.string(bytes);
}

std::string ByteCountFormatter::string(std::int64_t bytes) const {
    if (bytes == 0) return "Zero KB";
    const bool binary = style_ == CountStyle::memory || style_ == CountStyle::binary;
    const std::uint64_t base = binary ? 1024 : 1000;
    // INT64_MIN has no positive int64 twin, so the magnitude is unsigned.
    const std::uint64_t magnitude = bytes < 0 ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    const unsigned units = (units_ & ((1u << unitCount) - 1)) != 0 ? units_ : static_cast<unsigned>(useAll);
    int lowest = 0;
    while (!allowed(units, lowest)) ++lowest;
    int highest = unitCount - 1;
    while (!allowed(units, highest)) --highest;

    // The largest allowed unit the count reaches, else the smallest allowed one.
    int unit = lowest;
    for (int u = lowest; u <= highest; ++u) {
        if (allowed(units, u) && magnitude >= power(base, u)) unit = u;
    }

    int digits = 0;
    Wide scaled = 0;
    for (;;) {
        const std::uint64_t unitSize = power(base, unit);
        if (unit == 0) {
            digits = 0;
        } else if (adaptive_) {
            digits = unit == 1 ? 0 : unit == 2 ? 1 : 2;
        } else {
            // Three significant digits; more whole digits are all shown.
            const int whole = digitCount(magnitude / unitSize);
            digits = whole >= 3 ? 0 : 3 - whole;
        }
        scaled = scaledValue(magnitude, unitSize, digits);
        // Rounding can add a whole digit (99.95 → 100.0); keep three significant digits then.
        if (!adaptive_ && unit != 0 && digits > 0 && digitCount(scaled) > 3) {
            --digits;
            scaled = scaledValue(magnitude, unitSize, digits);
        }
        // A value that rounds up to a whole next unit (999,999 bytes → 1,000 KB) moves to that unit.
        int next = unit + 1;
        while (next <= highest && !allowed(units, next)) ++next;
        if (next <= highest && scaled >= static_cast<Wide>(base) * power(10, digits)) {
            unit = next;
            continue;
        }
        break;
    }

    const std::uint64_t fractionScale = power(10, digits);
    std::string text = bytes < 0 ? "-" : "";
    text += grouped(scaled / fractionScale);
    if (digits > 0) {
        std::string fraction = grouped(scaled % fractionScale);
        fraction.insert(0, static_cast<std::size_t>(digits) - fraction.size(), '0');
        if (!zeroPads_) {
            while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        }
        if (!fraction.empty()) text += "." + fraction;
    }
    text += ' ';
    text += unit == 0 && magnitude == 1 ? "byte" : unitNames[unit];
    return text;
}

}  // namespace pelko::platform
