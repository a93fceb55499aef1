// Requirement: a code requirement in text form ("anchor apple generic and identifier \"x\"…"),
// parsed into a tree and evaluated against the signing information of some code.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Error.hpp"
#include "platform/codesign/SigningInformation.hpp"
#include "platform/fs/Result.hpp"

namespace pelko::platform {

/// The grammar, "and" binding tighter than "or":
///   expr    := term ("or" term)*
///   term    := primary ("and" primary)*
///   primary := "(" expr ")" | "anchor apple generic" | "identifier" ["="] string
///            | "certificate leaf[subject.OU]" "=" string | "cdhash" H"<hex>"
///   string  := "quoted text" (\" and \\ escape) | a bare word of letters, digits, "." "_" "-"
/// "anchor apple generic" holds for code signed by the configured anchor key.
class Requirement {
public:
    /// The requirement, or an error naming where the text leaves the grammar.
    static fs::Result<Requirement> parse(std::string_view text);

    /// Whether the code with this signing information satisfies the requirement.
    bool isSatisfiedBy(const SigningInformation& code) const;

    /// The text it was parsed from.
    const std::string& text() const { return text_; }

    struct Node;

private:
    Requirement(std::string text, std::shared_ptr<const Node> root) : text_(std::move(text)), root_(std::move(root)) {}
    std::string text_;
    std::shared_ptr<const Node> root_;
};

/// The requirement a signature designates for its own code: its identifier, the anchor and, when
/// it has one, its team.
Requirement designatedRequirement(const SigningInformation& code);

}  // namespace pelko::platform
