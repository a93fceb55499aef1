// plist::detail::TreeBuilder: builds a Value from the events of a reader that walks a list's text
// (XML, the text form), on a stack of its own, so that no nesting of the input reaches the C++ stack.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/plist/Value.hpp"
#include "platform/plist/detail/Budget.hpp"

namespace pelko::plist::detail {

class TreeBuilder {
public:
    explicit TreeBuilder(Budget& budget) : budget_(budget) {}

    /// Each call below gives false, with the reason, when the list breaks a rule: a value nested
    /// deeper than maxNestingDepth, a dictionary value without its key (or a key without its value),
    /// more than one value at the top, or more than the budget allows.
    bool openArray() { return open(false); }
    bool openDictionary() { return open(true); }
    /// The key of the open dictionary's next entry.
    bool addKey(std::string key);
    /// A value that holds no other (text and data count their bytes).
    bool add(Value value, std::uint64_t bytes = 0);
    /// A string value: a short one equal to one made shortly before shares its value, so a list
    /// repeating a word holds one string, not one per place.
    bool addString(std::string text);
    /// Closes the innermost open container.
    bool close();

    bool inDictionary() const { return !frames_.empty() && frames_.back().dictionary; }
    bool inArray() const { return !frames_.empty() && !frames_.back().dictionary; }
    /// True inside a dictionary whose next entry has no key yet.
    bool awaitsKey() const { return inDictionary() && !frames_.back().key; }
    /// True before anything was added or opened.
    bool empty() const { return !root_.has_value() && frames_.empty(); }
    /// True when one value is complete and no container is open.
    bool complete() const { return root_.has_value() && frames_.empty(); }
    /// The complete value.
    Value take() { return std::move(*root_); }
    const std::string& reason() const { return reason_; }

private:
    struct Frame {
        bool dictionary;
        Value::Array items;
        Value::Dictionary entries;
        std::optional<std::string> key;
        bool holds = false;  ///< charged as a container that holds something
    };
    bool open(bool dictionary);
    /// Charges the open container, at its first content, for holding something; false past the budget.
    bool fill();
    bool nestsTooDeeply() const;
    bool attach(Value value);
    bool fail(std::string reason);

    /// Short strings made lately, by their hash: a cache, so its size bounds what it keeps.
    static constexpr std::size_t recentSlots = 1024;
    static constexpr std::size_t maxSharedStringSize = 64;
    /// Entries a dictionary being built holds before it merges repeated keys as it grows.
    static constexpr std::size_t mergedFrom = 4096;

    Budget& budget_;
    std::vector<Value> recentStrings_ = std::vector<Value>(recentSlots);
    std::vector<Frame> frames_;
    std::optional<Value> root_;
    std::string reason_;
};

}  // namespace pelko::plist::detail
