// The old text form's reader: { key = value; }, ( value, value ), "quoted" or bare strings, <hex data>
// and C comments, walked in one loop on the builder's stack.
#include "platform/plist/PropertyList.hpp"
#include "platform/plist/detail/Forms.hpp"
#include "platform/plist/detail/TreeBuilder.hpp"
#include "platform/text/UTF8.hpp"

namespace pelko::plist::detail {

namespace {

// Characters an unquoted string may hold; any other character ends it, so "a=b" reads the key "a"
// and leaves '=' for the caller.
bool isBareCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

// The value 0 to 15 of a hex digit and -1 for anything else; data and the \U escape both stop or
// fail on -1.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Walks the text once with pos_ as its only cursor; each method that meets a broken rule stores
// why in reason_ and returns false, and every caller passes that false straight up.
class TextReader {
public:
    TextReader(std::string_view text, Budget& budget) : text_(text), builder_(budget) {}

    platform::Result<Value> read();

private:
    bool run();
    bool fail(std::string reason) {
        reason_ = std::move(reason);
        return false;
    }
    // The line number is counted only when a read fails, so reads that succeed never scan for it.
    bool failAt(const std::string& what) { return fail(what + " at line " + std::to_string(line())); }
    std::size_t line() const;
    bool atEnd() const { return pos_ >= text_.size(); }
    /// Passes white space and comments; false for a comment left open.
    bool skipSpace();
    bool readString(std::string& out);
    bool readQuoted(std::string& out);
    /// One escape after a backslash, appended to `out` as UTF-8.
    bool readEscape(std::string& out);
    bool readData(Value::Data& out);
    /// A string or data where a value stands.
    bool readScalar();

    std::string_view text_;
    std::size_t pos_ = 0;
    TreeBuilder builder_;
    std::string reason_;
};

// Counts the line ends before pos_: for "a\nb" with pos_ at 'b' (2) the result is 2.
std::size_t TextReader::line() const {
    std::size_t lines = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) lines += text_[i] == '\n';
    return lines;
}

bool TextReader::skipSpace() {
    while (!atEnd()) {
        const char c = text_[pos_];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++pos_;
        } else if (text_.substr(pos_, 2) == "//") {
            const std::size_t end = text_.find('\n', pos_);
            pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        } else if (text_.substr(pos_, 2) == "/*") {
            const std::size_t end = text_.find("*/", pos_ + 2);
            if (end == std::string_view::npos) return failAt("text property list has a comment that never ends");
            pos_ = end + 2;
        } else {
            return true;
        }
    }
    return true;
}

// Called with pos_ just past the backslash.
bool TextReader::readEscape(std::string& out) {
    if (atEnd()) return failAt("text property list has a string that never ends");
    const char c = text_[pos_++];
    switch (c) {
        case 'a': out += '\a'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'v': out += '\v'; return true;
        case 'U':
        case 'u': {
            // Up to four hex digits: a UTF-16 unit; a surrogate pair takes two escapes.
            const auto unit = [this] {
                unsigned value = 0;
                // Stops after four digits or at the first character that is not hex: "\U41x" gives
                // 0x41 and leaves "x"; with no digits at all the value is 0, which is refused
                // below as NUL.
                for (int i = 0; i < 4 && !atEnd() && hexDigit(text_[pos_]) >= 0; ++i) {
                    value = value * 16 + static_cast<unsigned>(hexDigit(text_[pos_++]));
                }
                return value;
            };
            char32_t scalar = unit();
            // Only a high surrogate followed at once by a capital "\U" is paired: \UD83D\UDE00
            // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            if (scalar >= 0xD800 && scalar <= 0xDBFF && text_.substr(pos_, 2) == "\\U") {
                const std::size_t before = pos_;
                pos_ += 2;
                const char32_t low = unit();
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
                } else {
                    // The second escape is not a low surrogate, so it is read again on its own
                    // later.
                    pos_ = before;
                }
            }
            if (scalar == 0) return failAt("text property list has a string with a NUL character");
            out += text::encodeScalar(scalar);  // a lone surrogate reads as U+FFFD
            return true;
        }
        default:
            if (c >= '0' && c <= '7') {
                unsigned value = static_cast<unsigned>(c - '0');
                // At most three octal digits in all, so the largest is 0777 (511): "\101" is 'A',
                // while "\200" (128) becomes U+FFFD.
                for (int i = 0; i < 2 && !atEnd() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++i) {
                    value = value * 8 + static_cast<unsigned>(text_[pos_++] - '0');
                }
                if (value == 0) return failAt("text property list has a string with a NUL character");
                // Octal escapes name bytes of the old NeXT character set; beyond ASCII we hold none.
                out += value < 0x80 ? std::string(1, static_cast<char>(value)) : text::encodeScalar(0xFFFD);
                return true;
            }
            // Any other character stands for itself (\" \' \\ among them).
            out += c;
            return true;
    }
}

// Called with pos_ on the opening quote. It jumps to the next matching quote or backslash and
// copies the run before it in one append, so the other kind of quote stands for itself inside.
bool TextReader::readQuoted(std::string& out) {
    const char quote = text_[pos_++];
    while (true) {
        const std::size_t stop = text_.find_first_of(quote == '"' ? "\"\\" : "'\\", pos_);
        if (stop == std::string_view::npos) return failAt("text property list has a string that never ends");
        out.append(text_.substr(pos_, stop - pos_));
        pos_ = stop + 1;
        if (text_[stop] == quote) return true;
        if (!readEscape(out)) return false;
    }
}

// `out` is cleared first; a bare string that would be empty means the character at pos_ begins no
// value, and that character is named in the error.
bool TextReader::readString(std::string& out) {
    out.clear();
    if (atEnd()) return failAt("text property list ends before its value");
    const char c = text_[pos_];
    if (c == '"' || c == '\'') return readQuoted(out);
    const std::size_t start = pos_;
    while (!atEnd() && isBareCharacter(text_[pos_])) ++pos_;
    if (pos_ == start) return failAt(std::string("text property list has an unexpected character '") + c + "'");
    out.assign(text_.substr(start, pos_ - start));
    return true;
}

// Pairs digits high nibble first, so "<0a1 b>" gives 0x0A 0x1B: white space may fall even between
// the two digits of a byte, and "<>" is empty data.
bool TextReader::readData(Value::Data& out) {
    ++pos_;  // '<'
    int high = -1;
    while (!atEnd()) {
        const char c = text_[pos_++];
        if (c == '>') {
            if (high >= 0) return failAt("text property list has data with an odd number of hex digits");
            return true;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        const int digit = hexDigit(c);
        if (digit < 0) return failAt("text property list has data that is not hex digits");
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    return failAt("text property list has data that never ends");
}

// Called only when pos_ is not at the end. Data is charged by its byte count, while strings go
// through addString so that short repeats share one value.
bool TextReader::readScalar() {
    if (text_[pos_] == '<') {
        Value::Data data;
        if (!readData(data)) return false;
        const std::uint64_t bytes = data.size();
        return builder_.add(Value::data(std::move(data)), bytes) || fail(builder_.reason());
    }
    std::string text;
    if (!readString(text)) return false;
    return builder_.addString(std::move(text)) || fail(builder_.reason());
}

// One loop for the whole list: nesting lives on the builder's stack, so deep input never recurses
// here.
bool TextReader::run() {
    // After a value inside a container: the ';' or ',' that must follow it.
    bool needSeparator = false;
    while (true) {
        if (!skipSpace()) return false;
        // Once the top value is complete, only white space and comments may follow it.
        if (builder_.complete()) return atEnd() || failAt("text property list has more after its value");
        if (atEnd()) {
            return failAt(builder_.empty() ? "text property list holds no value" : "text property list ends before its value does");
        }
        const char c = text_[pos_];
        if (needSeparator) {
            needSeparator = false;
            // In a dictionary every value, the last one too, needs ';'. In an array ',' separates
            // values, and since ')' is also accepted, "(a, b,)" reads as two values.
            if (builder_.inDictionary() ? c != ';' : c != ',' && c != ')') {
                return failAt(builder_.inDictionary() ? "text property list misses a ';' after a dictionary value"
                                                      : "text property list misses a ',' between array values");
            }
            // A ')' is left in place so that the close branch below consumes it.
            if (c != ')') {
                ++pos_;
                continue;
            }
        }
        if ((builder_.awaitsKey() && c == '}') || (builder_.inArray() && c == ')')) {
            ++pos_;
            if (!builder_.close()) return fail(builder_.reason());
            // A container closed inside another needs its separator like any value; at the top it
            // needs none.
            needSeparator = !builder_.complete();
            continue;
        }
        // The key and its '=' are taken here, and the value is read on a later pass.
        if (builder_.awaitsKey()) {
            std::string key;
            if (!readString(key)) return false;
            if (!builder_.addKey(std::move(key))) return fail(builder_.reason());
            if (!skipSpace()) return false;
            if (atEnd() || text_[pos_] != '=') return failAt("text property list misses a '=' after a key");
            ++pos_;
            continue;
        }
        if (c == '{' || c == '(') {
            ++pos_;
            if (!(c == '{' ? builder_.openDictionary() : builder_.openArray())) return fail(builder_.reason());
            continue;
        }
        if (!readScalar()) return false;
        needSeparator = !builder_.complete();
    }
}

// Every false from run has set reason_, either directly or from the builder's reason.
platform::Result<Value> TextReader::read() {
    if (!run()) return readError(reason_);
    return builder_.take();
}

}  // namespace

// A fresh reader for each call; only the budget is shared with the caller.
platform::Result<Value> readText(std::string_view text, Budget& budget) { return TextReader(text, budget).read(); }

}  // namespace pelko::plist::detail
