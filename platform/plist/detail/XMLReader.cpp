// The XML form's reader: expat walks the document, given whole in one call and a counted allocator;
// our handlers build the value on a stack of their own.
#include <locale.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/plist/PropertyList.hpp"
#include "platform/plist/detail/Base64.hpp"
#include "platform/plist/detail/Dates.hpp"
#include "platform/plist/detail/Expat.hpp"
#include "platform/plist/detail/Forms.hpp"
#include "platform/plist/detail/TreeBuilder.hpp"

namespace pelko::plist::detail {

bool isOutsideXMLAt(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) return c != '\t' && c != '\n' && c != '\r';
    return c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
           (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE;
}

namespace {

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isXMLSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isXMLSpace(text.back())) text.remove_suffix(1);
    return text;
}

/// "[+-]digits" or "[+-]0x hex digits", white space around: what fits 64 bits, as signed or (above
/// INT64_MAX) unsigned.
std::optional<Value> integerFromXML(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return std::nullopt;
        magnitude = magnitude * base + digit;
    }
    if (!negative) return Value(magnitude);
    if (magnitude > std::uint64_t{1} << 63) return std::nullopt;
    return Value(static_cast<std::int64_t>(0 - magnitude));
}

/// What strtod reads in the C locale ("1.5e3", "nan", "+infinity", "0x1p3"), white space around;
/// a number beyond a double's range reads as infinity or zero, as strtod gives it.
std::optional<double> realFromXML(std::string_view text) {
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(trimmed(text));
    if (copy.empty()) return std::nullopt;
    char* end = nullptr;
    const double d = ::strtod_l(copy.c_str(), &end, cLocale);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return d;
}

bool isOutsideXML(std::uint64_t scalar) {
    if (scalar < 0x20) return scalar != '\t' && scalar != '\n' && scalar != '\r';
    return (scalar >= 0xD800 && scalar <= 0xDFFF) || scalar == 0xFFFE || scalar == 0xFFFF || scalar > 0x10FFFF;
}

/// The length of the character reference at `i` ("&#" digits ";" or "&#x" hex digits ";") when it
/// names a character XML cannot hold; 0 otherwise (expat judges what is no reference at all).
std::size_t outsideXMLReferenceAt(std::string_view text, std::size_t i) {
    if (text[i] != '&' || text.compare(i, 2, "&#") != 0) return 0;
    std::size_t at = i + 2;
    const bool hex = at < text.size() && text[at] == 'x';
    if (hex) ++at;
    const std::size_t digits = at;
    std::uint64_t scalar = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        scalar = std::min<std::uint64_t>(scalar * (hex ? 16 : 10) + digit, 0x110000);
    }
    if (at == digits || at >= text.size() || text[at] != ';') return 0;
    return isOutsideXML(scalar) ? at + 1 - i : 0;
}

// Some writers put characters XML cannot hold in text all the same, raw or as character
// references; the list stays readable with each as U+FFFD.
bool needsMending(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only these bytes can begin what is mended.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '&' && c != 0xEF) continue;
        if (isOutsideXMLAt(text, i) || outsideXMLReferenceAt(text, i) != 0) return true;
    }
    return false;
}

/// Where the comment, CDATA section or processing instruction that starts at `i` ends (its text is
/// not markup, so "&#0;" there is no reference); `i` when none starts there.
std::size_t literalRegionEnd(std::string_view text, std::size_t i) {
    const auto through = [&](std::size_t from, std::string_view close) {
        const std::size_t end = text.find(close, from);
        return end == std::string_view::npos ? text.size() : end + close.size();
    };
    if (text.compare(i, 4, "<!--") == 0) return through(i + 4, "-->");
    if (text.compare(i, 9, "<![CDATA[") == 0) return through(i + 9, "]]>");
    if (text.compare(i, 2, "<?") == 0) return through(i + 2, "?>");
    return i;
}

std::string mendedForXML(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t literalUntil = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i >= literalUntil && text[i] == '<') literalUntil = literalRegionEnd(text, i);
        if (i >= literalUntil) {
            if (const std::size_t length = outsideXMLReferenceAt(text, i)) {
                out += "\xEF\xBF\xBD";
                i += length - 1;
                continue;
            }
        }
        if (!isOutsideXMLAt(text, i)) {
            out += text[i];
            continue;
        }
        if (static_cast<unsigned char>(text[i]) == 0xEF) i += 2;
        out += "\xEF\xBF\xBD";
    }
    return out;
}

/// Counts what expat allocates for one document and refuses past a limit. Expat's allocator takes
/// no context, and a parser runs on the thread that calls it, so the count is the thread's.
struct Allocations {
    std::size_t used = 0;
    std::size_t limit = 0;
};
thread_local Allocations* currentAllocations = nullptr;
constexpr std::size_t allocationHeader = alignof(std::max_align_t);

void* countedMalloc(std::size_t size) {
    Allocations* counted = currentAllocations;
    if (counted && size > counted->limit - std::min(counted->used, counted->limit)) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + allocationHeader));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    if (counted) counted->used += size;
    return block + allocationHeader;
}

void countedFree(void* pointer) {
    if (!pointer) return;
    auto* block = static_cast<unsigned char*>(pointer) - allocationHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    if (Allocations* counted = currentAllocations) counted->used -= std::min(size, counted->used);
    std::free(block);
}

void* countedRealloc(void* pointer, std::size_t size) {
    if (!pointer) return countedMalloc(size);
    auto* block = static_cast<unsigned char*>(pointer) - allocationHeader;
    std::size_t old = 0;
    std::memcpy(&old, block, sizeof old);
    Allocations* counted = currentAllocations;
    if (counted && size > old && size - old > counted->limit - std::min(counted->used, counted->limit)) return nullptr;
    auto* grown = static_cast<unsigned char*>(std::realloc(block, size + allocationHeader));
    if (!grown) return nullptr;
    std::memcpy(grown, &size, sizeof size);
    if (counted) counted->used = counted->used - std::min(old, counted->used) + size;
    return grown + allocationHeader;
}

const XML_Memory_Handling_Suite countedMemory{countedMalloc, countedRealloc, countedFree};

/// The element whose text is being collected.
enum class Leaf { none, key, string, integer, real, date, data, boolean };

class XMLReader {
public:
    explicit XMLReader(Budget& budget) : builder_(budget) {}

    platform::Result<Value> read(std::string_view text, std::size_t memoryLimit);

private:
    static XMLReader& of(void* user) { return *static_cast<XMLReader*>(user); }
    static void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char**) { of(user).start(name); }
    static void XMLCALL onEnd(void* user, const XML_Char* name) { of(user).end(name); }
    static void XMLCALL onText(void* user, const XML_Char* text, int length) {
        of(user).characters(std::string_view(text, static_cast<std::size_t>(length)));
    }
    static void XMLCALL onEntityDeclaration(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                            const XML_Char*, const XML_Char*, const XML_Char*) {
        // Entities expand text beyond what the file holds; a property list never needs them.
        of(user).fail("XML property list declares an entity");
    }
    static void XMLCALL onSkippedEntity(void* user, const XML_Char*, int) {
        of(user).fail("XML property list refers to an entity it does not declare");
    }

    void fail(std::string reason) {
        if (reason_.empty()) reason_ = std::move(reason);
        detail::expat().XML_StopParser(parser_, XML_FALSE);
    }
    void start(std::string_view name);
    void end(std::string_view name);
    void characters(std::string_view text);
    void finishLeaf();

    TreeBuilder builder_;
    XML_Parser parser_ = nullptr;
    std::string reason_;
    Leaf leaf_ = Leaf::none;
    bool boolean_ = false;
    std::string text_;  ///< the open leaf's text so far
    bool sawPlist_ = false;
};

void XMLReader::start(std::string_view name) {
    if (!reason_.empty()) return;
    if (leaf_ != Leaf::none) return fail("XML property list has an element inside a <" + std::string(name) + "> value");
    if (name == "plist") {
        // The document's element, around its one value.
        if (sawPlist_ || !builder_.empty()) return fail("XML property list has a <plist> element inside another");
        sawPlist_ = true;
        return;
    }
    if (name == "array" || name == "dict") {
        if (!(name == "array" ? builder_.openArray() : builder_.openDictionary())) fail(builder_.reason());
        return;
    }
    text_.clear();
    if (name == "key") {
        // A key outside a dictionary reads as a string.
        leaf_ = builder_.inDictionary() ? Leaf::key : Leaf::string;
    } else if (name == "string") {
        leaf_ = Leaf::string;
    } else if (name == "integer") {
        leaf_ = Leaf::integer;
    } else if (name == "real") {
        leaf_ = Leaf::real;
    } else if (name == "date") {
        leaf_ = Leaf::date;
    } else if (name == "data") {
        leaf_ = Leaf::data;
    } else if (name == "true" || name == "false") {
        leaf_ = Leaf::boolean;
        boolean_ = name == "true";
    } else {
        fail("XML property list has an element of no known kind: <" + std::string(name) + ">");
    }
}

void XMLReader::characters(std::string_view text) {
    if (!reason_.empty()) return;
    if (leaf_ != Leaf::none && leaf_ != Leaf::boolean) {
        text_ += text;
        return;
    }
    // White space between elements is layout; anything else there is not a value.
    for (char c : text) {
        if (!isXMLSpace(c)) return fail("XML property list has text outside of a value");
    }
}

void XMLReader::finishLeaf() {
    const Leaf leaf = std::exchange(leaf_, Leaf::none);
    const auto add = [this](std::optional<Value> value, const char* what, std::uint64_t bytes = 0) {
        if (!value) return fail(std::string("XML property list has a malformed ") + what);
        if (!builder_.add(std::move(*value), bytes)) fail(builder_.reason());
    };
    switch (leaf) {
        case Leaf::none: return;
        case Leaf::boolean: return add(Value(boolean_), "boolean");
        case Leaf::key:
            if (!builder_.addKey(std::move(text_))) fail(builder_.reason());
            return;
        case Leaf::string:
            if (!builder_.addString(std::move(text_))) fail(builder_.reason());
            return;
        case Leaf::integer: return add(integerFromXML(text_), "integer");
        case Leaf::real: {
            const auto real = realFromXML(text_);
            return add(real ? std::optional<Value>(*real) : std::nullopt, "real");
        }
        case Leaf::date: {
            const auto date = dateFromXML(trimmed(text_));
            return add(date ? std::optional<Value>(Value::date(*date)) : std::nullopt, "date");
        }
        case Leaf::data: {
            auto bytes = base64Decoded(text_);
            const std::uint64_t size = bytes ? bytes->size() : 0;
            return add(bytes ? std::optional<Value>(Value::data(std::move(*bytes))) : std::nullopt, "data", size);
        }
    }
}

void XMLReader::end(std::string_view name) {
    if (!reason_.empty()) return;
    if (leaf_ != Leaf::none) return finishLeaf();
    // Expat matches every end tag to its start tag, and the start handler took only these.
    if (name == "plist") {
        if (!builder_.complete()) fail("XML property list holds no value");
        return;
    }
    if (!builder_.close()) fail(builder_.reason());
}

platform::Result<Value> XMLReader::read(std::string_view text, std::size_t memoryLimit) {
    const auto& xml = detail::expat();
    Allocations allocations{0, memoryLimit};
    Allocations* outer = std::exchange(currentAllocations, &allocations);
    // The document is read as UTF-8 whatever it declares: decodeText made it so.
    parser_ = xml.XML_ParserCreate_MM("UTF-8", &countedMemory, nullptr);
    if (!parser_) {
        currentAllocations = outer;
        return readError("XML property list is too large to read");
    }
    xml.XML_SetUserData(parser_, this);
    xml.XML_SetElementHandler(parser_, &XMLReader::onStart, &XMLReader::onEnd);
    xml.XML_SetCharacterDataHandler(parser_, &XMLReader::onText);
    xml.XML_SetEntityDeclHandler(parser_, &XMLReader::onEntityDeclaration);
    xml.XML_SetSkippedEntityHandler(parser_, &XMLReader::onSkippedEntity);
    // One call with the whole document: expat rescans a token cut across calls from its start.
    const XML_Status status = xml.XML_Parse(parser_, text.data(), static_cast<int>(text.size()), XML_TRUE);
    std::string expatError;
    if (status != XML_STATUS_OK && reason_.empty()) {
        const XML_Error code = xml.XML_GetErrorCode(parser_);
        expatError = code == XML_ERROR_NO_MEMORY
                         ? std::string("XML property list is too large to read")
                         : "malformed XML property list: " + std::string(xml.XML_ErrorString(code)) + " at line " +
                               std::to_string(xml.XML_GetCurrentLineNumber(parser_));
    }
    xml.XML_ParserFree(parser_);
    currentAllocations = outer;
    if (!reason_.empty()) return readError(reason_);
    if (!expatError.empty()) return readError(expatError);
    if (!builder_.complete()) return readError("XML property list holds no value");
    return builder_.take();
}

}  // namespace

platform::Result<Value> readXML(std::string_view text, Budget& budget) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return readError("property list is too large");
    }
    if (text.find('\0') != std::string_view::npos) return readError("XML property list contains a NUL character");
    std::string mended;
    if (needsMending(text)) {
        mended = mendedForXML(text);
        text = mended;
    }
    // Expat holds a copy of the document and little beyond it; what a list may stand for bounds the rest.
    return XMLReader(budget).read(text, text.size() + budget.maxBytes());
}

}  // namespace pelko::plist::detail
