// BucketIDList: the bucket identifiers of one file, in storage the partitioned walk reuses from
// file to file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

/// The walk clears the list before each file and hands it to the bucket callback; the strings
/// keep their capacity between files, so naming a file's buckets allocates nothing once the walk
/// has seen a few files.
class BucketIDList {
public:
    /// An empty identifier at the end of the list, to be written in place.
    std::string& append() {
        if (size_ == slots_.size()) slots_.emplace_back();
        std::string& slot = slots_[size_++];
        slot.clear();
        return slot;
    }
    void add(std::string_view id) { append().assign(id); }
    void clear() noexcept { size_ = 0; }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    auto begin() const noexcept { return slots_.cbegin(); }
    auto end() const noexcept { return slots_.cbegin() + static_cast<std::ptrdiff_t>(size_); }

    /// Sorts the identifiers and drops repeats.
    void sortUnique() {
        const auto first = slots_.begin();
        const auto last = first + static_cast<std::ptrdiff_t>(size_);
        std::sort(first, last);
        size_ = static_cast<std::size_t>(std::unique(first, last) - first);
    }
    /// After sortUnique().
    bool contains(std::string_view id) const { return std::binary_search(begin(), end(), id, std::less<>()); }
    std::vector<std::string> toVector() const { return {begin(), end()}; }

private:
    std::vector<std::string> slots_;
    std::size_t size_ = 0;
};

}  // namespace pelko
