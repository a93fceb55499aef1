/*
 * Parsing happens in two passes: tokenize turns the whole text into tokens that end with an end
 * token, then a recursive-descent parser builds a tree of immutable shared nodes, with "or" over
 * "and" over primaries. A Requirement keeps the original text and the root, and isSatisfiedBy
 * walks that tree against one SigningInformation. designatedRequirement writes requirement text
 * with quoted values and parses it back. hexString renders bytes as lowercase hex.
 */
#include "platform/codesign/Requirement.hpp"

#include <cerrno>
#include <variant>
#include <vector>

#include "platform/base/HexDigit.hpp"

namespace pelko::platform {

struct Requirement::Node {
    struct AnchorAppleGeneric {};
    struct Identifier {
        std::string value;
    };
    struct LeafOrganizationalUnit {
        std::string value;
    };
    struct CodeHash {
        std::vector<std::uint8_t> bytes;
    };
    struct And {
        std::shared_ptr<const Node> left, right;
    };
    struct Or {
        std::shared_ptr<const Node> left, right;
    };
    std::variant<AnchorAppleGeneric, Identifier, LeafOrganizationalUnit, CodeHash, And, Or> value;

    // And and Or short-circuit, so the right side is only evaluated when the left does not decide.
    // The team and cdhash leaves refuse an empty field, so `certificate leaf[subject.OU] = ""`
    // never holds, and code whose unique is still empty never satisfies a cdhash clause. An
    // identifier leaf has no such guard, so `identifier ""` matches an empty identifier.
    bool holds(const SigningInformation& code) const {
        return std::visit(
            [&](const auto& v) -> bool {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, AnchorAppleGeneric>) return code.anchorTrusted;
                if constexpr (std::is_same_v<T, Identifier>) return code.identifier == v.value;
                if constexpr (std::is_same_v<T, LeafOrganizationalUnit>)
                    return !code.teamIdentifier.empty() && code.teamIdentifier == v.value;
                if constexpr (std::is_same_v<T, CodeHash>) return !code.unique.empty() && code.unique == v.bytes;
                if constexpr (std::is_same_v<T, And>) return v.left->holds(code) && v.right->holds(code);
                if constexpr (std::is_same_v<T, Or>) return v.left->holds(code) || v.right->holds(code);
            },
            value);
    }
};

namespace {

using Node = Requirement::Node;
using NodePtr = std::shared_ptr<const Node>;

// Wraps the node in a Result so primary can return it directly.
fs::Result<NodePtr> make(Node node) { return NodePtr(std::make_shared<const Node>(std::move(node))); }

struct Token {
    enum class Kind { word, string, hex, open, close, openBracket, closeBracket, equals, end } kind;
    std::string text;
    // Byte offset into the requirement text, reported in error messages.
    std::size_t offset;
};

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Only space, tab and newline count as whitespace; any other control character fails as
    // unexpected. H starts a hex string only when a quote follows it at once; otherwise it begins
    // a word.
    std::optional<Error> tokenize() {
        std::size_t i = 0;
        while (i < text_.size()) {
            char c = text_[i];
            if (c == ' ' || c == '\t' || c == '\n') {
                ++i;
            } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == '=') {
                auto kind = c == '(' ? Token::Kind::open
                            : c == ')' ? Token::Kind::close
                            : c == '[' ? Token::Kind::openBracket
                            : c == ']' ? Token::Kind::closeBracket
                                       : Token::Kind::equals;
                tokens_.push_back({kind, std::string(1, c), i++});
            } else if (c == '"' || (c == 'H' && i + 1 < text_.size() && text_[i + 1] == '"')) {
                const bool hex = c == 'H';
                std::size_t start = i;
                i += hex ? 2 : 1;
                std::string value;
                bool closed = false;
                while (i < text_.size()) {
                    char d = text_[i++];
                    if (d == '"') {
                        closed = true;
                        break;
                    }
                    if (d == '\\' && !hex) {
                        if (i >= text_.size() || (text_[i] != '"' && text_[i] != '\\')) return failure(i, "a bad escape");
                        d = text_[i++];
                    }
                    value.push_back(d);
                }
                if (!closed) return failure(start, "an unterminated string");
                tokens_.push_back({hex ? Token::Kind::hex : Token::Kind::string, value, start});
            } else if (isWordChar(c)) {
                std::size_t start = i;
                while (i < text_.size() && isWordChar(text_[i])) ++i;
                tokens_.push_back({Token::Kind::word, std::string(text_.substr(start, i - start)), start});
            } else {
                return failure(i, "an unexpected character");
            }
        }
        // The end token keeps peek inside the vector on every path, because next never moves past
        // it.
        tokens_.push_back({Token::Kind::end, {}, text_.size()});
        return std::nullopt;
    }

    fs::Result<NodePtr> parseAll() {
        auto root = expression(0);
        if (!root) return root;
        if (peek().kind != Token::Kind::end) return *failure(peek().offset, "text after the requirement");
        return root;
    }

private:
    static constexpr int maxDepth = 64;

    const Token& peek() const { return tokens_[pos_]; }
    const Token& next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
    bool acceptWord(std::string_view word) {
        if (peek().kind == Token::Kind::word && peek().text == word) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Returns an optional so tokenize can hand it back as is; the parse functions dereference it
    // into a failed Result with code EINVAL.
    std::optional<Error> failure(std::size_t offset, const std::string& what) const {
        Error e;
        e.domain = "PelkoCodeSigningErrorDomain";
        e.code = EINVAL;
        e.description = "The requirement has " + what + " at offset " + std::to_string(offset) + ".";
        return e;
    }

    // Depth grows only at parentheses, so long flat chains of and/or do not count. Sixty-four
    // nested parentheses parse, and the sixty-fifth fails.
    fs::Result<NodePtr> expression(int depth) {
        if (depth > maxDepth) return *failure(peek().offset, "too deep a nesting");
        auto left = term(depth);
        if (!left) return left;
        NodePtr node = *left;
        // Left-associative: "a or b or c" becomes Or{Or{a,b},c}.
        while (acceptWord("or")) {
            auto right = term(depth);
            if (!right) return right;
            node = std::make_shared<Node>(Node{Node::Or{node, *right}});
        }
        return node;
    }

    fs::Result<NodePtr> term(int depth) {
        auto left = primary(depth);
        if (!left) return left;
        NodePtr node = *left;
        while (acceptWord("and")) {
            auto right = primary(depth);
            if (!right) return right;
            node = std::make_shared<Node>(Node{Node::And{node, *right}});
        }
        return node;
    }

    // A bare word other than "and" or "or" also counts as a string, so a keyword such as "anchor"
    // can serve as an identifier value. Hex tokens are not strings.
    std::optional<std::string> string() {
        const auto& t = peek();
        if (t.kind == Token::Kind::string || (t.kind == Token::Kind::word && t.text != "and" && t.text != "or")) {
            return next().text;
        }
        return std::nullopt;
    }

    fs::Result<NodePtr> primary(int depth) {
        const Token& t = peek();
        if (t.kind == Token::Kind::open) {
            next();
            auto inner = expression(depth + 1);
            if (!inner) return inner;
            // t is still valid here because tokens_ does not change after tokenize. A missing
            // close reports the offset of the opening parenthesis.
            if (next().kind != Token::Kind::close) return *failure(t.offset, "an unclosed parenthesis");
            return inner;
        }
        if (acceptWord("anchor")) {
            if (!acceptWord("apple") || !acceptWord("generic")) return *failure(t.offset, "an unknown anchor");
            return make(Node{Node::AnchorAppleGeneric{}});
        }
        if (acceptWord("identifier")) {
            // The "=" after identifier is optional, so `identifier x` and `identifier = x` both
            // parse.
            if (peek().kind == Token::Kind::equals) next();
            auto value = string();
            if (!value) return *failure(peek().offset, "no identifier");
            return make(Node{Node::Identifier{*value}});
        }
        if (acceptWord("certificate")) {
            // "subject.OU" arrives as a single word token because '.' is a word character. The
            // field must be exactly leaf, [, subject.OU, ], =.
            if (!acceptWord("leaf") || next().kind != Token::Kind::openBracket || !acceptWord("subject.OU") ||
                next().kind != Token::Kind::closeBracket || next().kind != Token::Kind::equals) {
                return *failure(t.offset, "an unknown certificate field");
            }
            auto value = string();
            if (!value) return *failure(peek().offset, "no team");
            return make(Node{Node::LeafOrganizationalUnit{*value}});
        }
        if (acceptWord("cdhash")) {
            const Token& h = next();
            // The hex token must be non-empty and of even length. H"0a1f" becomes bytes {0x0a,
            // 0x1f}, high digit first, and any digit that hexDigitValue rejects fails.
            if (h.kind != Token::Kind::hex || h.text.empty() || h.text.size() % 2 != 0) {
                return *failure(h.offset, "no code hash");
            }
            std::vector<std::uint8_t> bytes;
            for (std::size_t i = 0; i < h.text.size(); i += 2) {
                int hi = hexDigitValue(h.text[i]), lo = hexDigitValue(h.text[i + 1]);
                if (hi < 0 || lo < 0) return *failure(h.offset, "a code hash that is not hexadecimal");
                bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
            }
            return make(Node{Node::CodeHash{std::move(bytes)}});
        }
        return *failure(t.offset, "no requirement");
    }

    std::string_view text_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
};

// Escapes only " and \, matching the two escapes the tokenizer accepts, so any value reads back
// unchanged.
std::string quoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

fs::Result<Requirement> Requirement::parse(std::string_view text) {
    Parser parser(text);
    // A tokenizing error stops parsing before any tree is built.
    if (auto error = parser.tokenize()) return *error;
    auto root = parser.parseAll();
    if (!root) return root.error();
    return Requirement(std::string(text), *root);
}

bool Requirement::isSatisfiedBy(const SigningInformation& code) const { return root_->holds(code); }

// For identifier com.x and team T, the text is `identifier "com.x" and anchor apple generic and
// certificate leaf[subject.OU] = "T"`, which parses to And{And{identifier, anchor}, team}. Code
// without a team omits the last clause.
Requirement designatedRequirement(const SigningInformation& code) {
    std::string text = "identifier " + quoted(code.identifier) + " and anchor apple generic";
    if (!code.teamIdentifier.empty()) text += " and certificate leaf[subject.OU] = " + quoted(code.teamIdentifier);
    return Requirement::parse(text).value();
}

// Each byte becomes two digits, high nibble first: 0x0a gives "0a", and an empty vector gives an
// empty string.
std::string hexString(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xf]);
    }
    return out;
}

}  // namespace pelko::platform
