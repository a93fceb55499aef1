/*
 * Writes vendor profiles to a flat byte string and reads them back. Writer appends a magic line,
 * then each field in a fixed order: counts as 4-byte unsigned integers in host byte order, text as
 * a count followed by its bytes, flags as one 0 or 1 byte, numbers as raw doubles, and enum cases
 * by name. Reader walks the same order. It latches failure at the first short read, bad flag byte
 * or unknown case name, and after that every read gives an empty value. For this reason, write and
 * readDefinition must list the fields in the same order.
 */
#include "core/vendors/VendorCatalogCompactForm.hpp"

#include "platform/base/EnumText.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

namespace pelko {

namespace {

// Names the layout: a change to it changes this line, so an older file is refused, not misread.
constexpr std::string_view kMagic = "pelko vendor catalog, compact form 1\n";

class Writer {
public:
    void count(std::size_t n) { raw(static_cast<std::uint32_t>(n)); }
    void text(std::string_view s) {
        count(s.size());
        out_.append(s);
    }
    void texts(const std::vector<std::string>& items) {
        count(items.size());
        for (const auto& item : items) text(item);
    }
    void optionalText(const std::optional<std::string>& s) {
        flag(s.has_value());
        if (s) text(*s);
    }
    void flag(bool value) { out_.push_back(value ? '\1' : '\0'); }
    void number(double value) { raw(value); }
    template <class E>
    void caseName(E value) {
        // Enum cases are stored by name, so reordering an enum's values leaves the bytes readable,
        // while renaming a case makes them unreadable.
        text(toString(value));
    }
    void magic() { out_.append(kMagic); }
    std::string take() { return std::move(out_); }

private:
    template <class T>
    void raw(T value) {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        out_.append(bytes, sizeof(T));
    }
    std::string out_;
};

/// Reads what Writer wrote; the first shortfall or unknown value makes every later read fail.
class Reader {
public:
    explicit Reader(std::string_view bytes) : in_(bytes) {}

    bool ok() const { return ok_; }
    bool atEnd() const { return in_.empty(); }
    bool magic() { return take(kMagic.size()) == kMagic && ok_; }
    std::size_t count() {
        std::uint32_t n = 0;
        raw(n);
        // Each item takes at least one byte, so a count beyond what is left is a damaged file.
        if (n > in_.size()) ok_ = false;
        return ok_ ? n : 0;
    }
    std::string text() {
        const std::size_t n = count();
        return std::string(take(n));
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out(count());
        for (auto& item : out) item = text();
        return out;
    }
    std::optional<std::string> optionalText() {
        if (!flag()) return std::nullopt;
        return text();
    }
    bool flag() {
        const auto byte = take(1);
        if (!ok_) return false;
        // Any byte other than 0 or 1 fails the reader; such a byte reads as false.
        if (byte[0] != '\0' && byte[0] != '\1') ok_ = false;
        return byte[0] == '\1';
    }
    double number() {
        double value = 0;
        raw(value);
        return value;
    }
    template <class E>
    E caseName() {
        const auto name = text();
        const auto value = fromString<E>(name);
        if (!value) ok_ = false;
        // A failed lookup gives a default value, which is never used because the decode is then
        // refused.
        return value.value_or(E{});
    }

private:
    std::string_view take(std::size_t n) {
        // Once failed, take consumes nothing more, so the later reads cannot go out of step.
        if (!ok_ || n > in_.size()) {
            ok_ = false;
            return {};
        }
        const auto out = in_.substr(0, n);
        in_.remove_prefix(n);
        return out;
    }
    template <class T>
    void raw(T& value) {
        const auto bytes = take(sizeof(T));
        if (ok_) std::memcpy(&value, bytes.data(), sizeof(T));
    }
    std::string_view in_;
    bool ok_ = true;
};

void write(Writer& w, const VendorProfile::ArtifactDefinition& d) {
    w.caseName(d.kind);
    w.caseName(d.dataClass);
    w.caseName(d.scope);
    w.caseName(d.riskLevel);
    w.flag(d.riskMetadata.has_value());
    if (d.riskMetadata) {
        const auto& m = *d.riskMetadata;
        w.optionalText(m.userImpact);
        w.optionalText(m.userImpactKey);
        // reversible takes two flags: one for whether it is present, then one for its value.
        w.flag(m.reversible.has_value());
        if (m.reversible) w.flag(*m.reversible);
        w.optionalText(m.recommendedAction);
        w.optionalText(m.recommendedActionKey);
    }
    w.number(d.confidence);
    w.text(d.title);
    w.optionalText(d.explanation);
    w.texts(d.paths);
}

VendorProfile::ArtifactDefinition readDefinition(Reader& r) {
    VendorProfile::ArtifactDefinition d;
    d.kind = r.caseName<ArtifactKind>();
    d.dataClass = r.caseName<ArtifactDataClass>();
    d.scope = r.caseName<ArtifactScope>();
    d.riskLevel = r.caseName<RiskLevel>();
    if (r.flag()) {
        ArtifactRiskMetadata m;
        m.userImpact = r.optionalText();
        m.userImpactKey = r.optionalText();
        if (r.flag()) m.reversible = r.flag();
        m.recommendedAction = r.optionalText();
        m.recommendedActionKey = r.optionalText();
        d.riskMetadata = std::move(m);
    }
    d.confidence = r.number();
    d.title = r.text();
    d.explanation = r.optionalText();
    d.paths = r.texts();
    return d;
}

}  // namespace

std::string encodeCompactVendorCatalog(const std::vector<VendorProfile>& profiles) {
    Writer w;
    w.magic();
    w.count(profiles.size());
    for (const auto& p : profiles) {
        w.text(p.id);
        w.text(p.displayName);
        w.texts(p.match.bundleIDs);
        w.texts(p.match.bundleIDPrefixes);
        w.texts(p.match.nameContains);
        w.count(p.artifacts.size());
        for (const auto& d : p.artifacts) write(w, d);
        w.count(p.carveOuts.size());
        for (const auto& c : p.carveOuts) {
            w.text(c.title);
            w.texts(c.paths);
            w.text(c.reason);
        }
    }
    return w.take();
}

std::optional<std::vector<VendorProfile>> decodeCompactVendorCatalog(std::string_view bytes) {
    Reader r(bytes);
    if (!r.magic()) return std::nullopt;
    // The profile count is bounded by the bytes left, through count's check.
    std::vector<VendorProfile> profiles(r.count());
    for (auto& p : profiles) {
        p.id = r.text();
        p.displayName = r.text();
        p.match.bundleIDs = r.texts();
        p.match.bundleIDPrefixes = r.texts();
        p.match.nameContains = r.texts();
        p.artifacts.resize(r.count());
        for (auto& d : p.artifacts) d = readDefinition(r);
        p.carveOuts.resize(r.count());
        for (auto& c : p.carveOuts) {
            c.title = r.text();
            c.paths = r.texts();
            c.reason = r.text();
        }
        // Checked after each profile, so a damaged file stops early and does not fill the
        // remaining profiles with empty values.
        if (!r.ok()) return std::nullopt;
    }
    // Bytes left over after the last profile also make the decode fail.
    if (!r.ok() || !r.atEnd()) return std::nullopt;
    return profiles;
}

}  // namespace pelko
