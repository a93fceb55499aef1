#include "platform/plist/detail/TreeBuilder.hpp"

#include "platform/base/StringSet.hpp"
#include "platform/plist/PropertyList.hpp"

namespace pelko::plist::detail {

bool TreeBuilder::fail(std::string reason) {
    reason_ = std::move(reason);
    return false;
}

bool TreeBuilder::nestsTooDeeply() const {
    // Every value counts, not only containers: a list the binary form and the writers take.
    return frames_.size() >= static_cast<std::size_t>(maxNestingDepth);
}

bool TreeBuilder::fill() {
    if (frames_.empty() || frames_.back().holds) return true;
    frames_.back().holds = true;
    return budget_.spend(containerWeight - 1, 0) || fail(budget_.reason());
}

bool TreeBuilder::open(bool dictionary) {
    if (nestsTooDeeply()) return fail("property list nests too deeply");
    // Each container is counted as it opens, and its parent as it begins to hold something, so a
    // list of containers nested in containers is refused before it is made.
    if (!budget_.spend(1, 0)) return fail(budget_.reason());
    if (root_) return fail("property list holds more than one value at its top");
    if (inDictionary() && !frames_.back().key) return fail("a dictionary value has no key");
    if (inArray() && !fill()) return false;
    frames_.push_back(Frame{dictionary, {}, {}, std::nullopt});
    return true;
}

bool TreeBuilder::addKey(std::string key) {
    if (!inDictionary()) return fail("a key stands outside a dictionary");
    if (frames_.back().key) return fail("a dictionary key has no value");
    if (nestsTooDeeply()) return fail("property list nests too deeply");
    if (!budget_.spend(1, key.size())) return fail(budget_.reason());
    if (!fill()) return false;
    frames_.back().key = std::move(key);
    return true;
}

bool TreeBuilder::add(Value value, std::uint64_t bytes) {
    if (nestsTooDeeply()) return fail("property list nests too deeply");
    if (!budget_.spend(1, bytes)) return fail(budget_.reason());
    if (inArray() && !fill()) return false;
    return attach(std::move(value));
}

bool TreeBuilder::addString(std::string text) {
    const std::uint64_t bytes = text.size();
    if (text.size() > maxSharedStringSize) return add(Value(std::move(text)), bytes);
    Value& recent = recentStrings_[TransparentStringHash{}(text) & (recentSlots - 1)];
    if (const auto* held = recent.stringPointer(); !held || *held != text) recent = Value(std::move(text));
    return add(recent, bytes);
}

bool TreeBuilder::attach(Value value) {
    if (frames_.empty()) {
        if (root_) return fail("property list holds more than one value at its top");
        root_ = std::move(value);
        return true;
    }
    Frame& frame = frames_.back();
    if (!frame.dictionary) {
        frame.items.push_back(std::move(value));
        return true;
    }
    if (!frame.key) return fail("a dictionary value has no key");
    // A key repeated thousands of times would keep an entry each until the dictionary is made:
    // a large dictionary merges them before it grows, so it holds about its distinct keys.
    if (frame.entries.size() == frame.entries.capacity() && frame.entries.size() >= mergedFrom) {
        Value::mergeRepeatedKeys(frame.entries);
        // Room for as many entries again as it keeps before the next merge: a dictionary whose
        // distinct keys nearly fill it, and then repeats one, would otherwise merge at every entry.
        if (frame.entries.size() > frame.entries.capacity() / 2) frame.entries.reserve(2 * frame.entries.capacity());
    }
    frame.entries.emplace_back(std::move(*frame.key), std::move(value));
    frame.key.reset();
    return true;
}

bool TreeBuilder::close() {
    if (frames_.empty()) return fail("a container closes that was never opened");
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.key) return fail("a dictionary key has no value");
    // A repeated key keeps the later value in the first key's place (the dictionary's own rule).
    return attach(frame.dictionary ? Value(std::move(frame.entries)) : Value(std::move(frame.items)));
}

}  // namespace pelko::plist::detail
