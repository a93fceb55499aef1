#include "platform/fs/CloneAttributes.hpp"

#include "platform/fs/FileSystem.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace pelko::fs {
namespace {

template <class T>
T at(const std::array<std::byte, 256>& reply, std::size_t offset) {
    T value;
    std::memcpy(&value, reply.data() + offset, sizeof value);
    return value;
}

constexpr AttributeListRequest fullRequest{
    .commonAttributes = attr::commonReturnedAttributes,
    .fileAttributes = attr::fileTotalSize | attr::fileAllocatedSize | attr::fileDataAllocatedSize,
    .extendedAttributes =
        attr::extendedPrivateSize | attr::extendedCloneID | attr::extendedFlags | attr::extendedCloneRefCount,
    .options = attr::optionCommonExtended | attr::optionPackInvalid,
};

class CloneAttributesTest : public ::testing::Test {
protected:
    void SetUp() override { root.createFileOfSize("/d/file", 5000); }
    testing::MacRoot root;
    std::array<std::byte, 256> reply{};
};

TEST_F(CloneAttributesTest, LinuxReturnsSizesButNoCloneFacts) {
    ASSERT_EQ(readCloneAttributes("/d/file", fullRequest, reply), 0);
    const auto allocated = lstat("/d/file")->allocatedSize;
    EXPECT_EQ(at<std::uint32_t>(reply, 0), 76u);
    EXPECT_EQ(at<std::uint32_t>(reply, 4), attr::commonReturnedAttributes);
    EXPECT_EQ(at<std::uint32_t>(reply, 16), fullRequest.fileAttributes);
    EXPECT_EQ(at<std::uint32_t>(reply, 20), 0u);  // no extended attribute returned
    EXPECT_EQ(at<std::uint64_t>(reply, 24), 5000u);
    EXPECT_EQ(at<std::uint64_t>(reply, 32), allocated);
    EXPECT_EQ(at<std::uint64_t>(reply, 40), allocated);
    // Packed as zeros because the request asks for invalid attributes to be packed.
    EXPECT_EQ(at<std::uint64_t>(reply, 56), 0u);
}

TEST_F(CloneAttributesTest, ScriptedAnswersArePackedInBitOrder) {
    ScopedCloneAttributeOverride scripted(
        {{"/d/./file", {.privateSize = 7, .cloneID = 99, .extendedFlags = 0x41, .cloneRefCount = 3}}});
    ASSERT_EQ(readCloneAttributes("/d/file", fullRequest, reply), 0);
    EXPECT_EQ(at<std::uint32_t>(reply, 20), fullRequest.extendedAttributes);
    EXPECT_EQ(at<std::uint64_t>(reply, 48), 7u);
    EXPECT_EQ(at<std::uint64_t>(reply, 56), 99u);
    EXPECT_EQ(at<std::uint64_t>(reply, 64), 0x41u);
    EXPECT_EQ(at<std::uint32_t>(reply, 72), 3u);

    // The lighter request: the clone facts right after the returned set.
    AttributeListRequest light = fullRequest;
    light.fileAttributes = 0;
    light.extendedAttributes = attr::extendedCloneID | attr::extendedFlags | attr::extendedCloneRefCount;
    reply = {};
    ASSERT_EQ(readCloneAttributes("/d/file", light, reply), 0);
    EXPECT_EQ(at<std::uint32_t>(reply, 0), 44u);
    EXPECT_EQ(at<std::uint64_t>(reply, 24), 99u);
    EXPECT_EQ(at<std::uint64_t>(reply, 32), 0x41u);
    EXPECT_EQ(at<std::uint32_t>(reply, 40), 3u);
}

TEST_F(CloneAttributesTest, FailuresAndNesting) {
    EXPECT_EQ(readCloneAttributes("/d/missing", fullRequest, reply), ENOENT);
    EXPECT_EQ(readCloneAttributes("/d/file/below", fullRequest, reply), ENOTDIR);
    AttributeListRequest unknown = fullRequest;
    unknown.fileAttributes |= 0x1;
    EXPECT_EQ(readCloneAttributes("/d/file", unknown, reply), EINVAL);

    ScopedCloneAttributeOverride outer({{"/d/file", {.errorNumber = EACCES}}, {"/d/other", {.cloneID = 5}}});
    EXPECT_EQ(readCloneAttributes("/d/file", fullRequest, reply), EACCES);
    {
        ScopedCloneAttributeOverride inner({{"/d/file", {.returnsExtendedAttributes = false}}});
        EXPECT_EQ(readCloneAttributes("/d/file", fullRequest, reply), 0);
        EXPECT_EQ(at<std::uint32_t>(reply, 20), 0u);
        // A scripted path needs no file; the outer override still answers for paths it lists.
        EXPECT_EQ(readCloneAttributes("/d/other", fullRequest, reply), 0);
        EXPECT_EQ(at<std::uint64_t>(reply, 56), 5u);
    }
    EXPECT_EQ(readCloneAttributes("/d/file", fullRequest, reply), EACCES);
}

TEST_F(CloneAttributesTest, ShortBufferIsCutButTellsTheFullLength) {
    std::array<std::byte, 256> guard{};
    guard.fill(std::byte{0xAB});
    ASSERT_EQ(readCloneAttributes("/d/file", fullRequest, std::span<std::byte>(guard.data(), 8)), 0);
    EXPECT_EQ(at<std::uint32_t>(guard, 0), 76u);
    EXPECT_EQ(guard[8], std::byte{0xAB});
}

/// Walks /d until the entry of `name`, which stays the walker's current entry.
const TreeWalkEntry* walkTo(TreeWalker& walker, std::string_view name) {
    while (const TreeWalkEntry* entry = walker.read()) {
        if (entry->name == name) return entry;
    }
    return nullptr;
}

TEST_F(CloneAttributesTest, AWalkEntryIsAskedInTheFolderTheWalkHoldsOpen) {
    root.createFileOfSize("/d/sub/kept", 3000);
    root.createFileOfSize("/d/sub/scripted", 10);
    root.createFileOfSize("/d/sub/vanishing", 10);
    ScopedCloneAttributeOverride scripted({{"/d/sub/scripted", {.cloneID = 42, .cloneRefCount = 2}}});
    auto walker = TreeWalker::open("/d");
    ASSERT_TRUE(walker.ok());

    const TreeWalkEntry* kept = walkTo(*walker, "kept");
    ASSERT_NE(kept, nullptr);
    ASSERT_GE(kept->folderDescriptor, 0);
    // Renaming a folder above does not lose the entry: the query does not go by the path, which
    // now names nothing.
    ASSERT_TRUE(move("/d/sub", "/d/moved").ok());
    EXPECT_EQ(readCloneAttributes(kept->path, fullRequest, reply), ENOENT);
    ASSERT_EQ(readCloneAttributes(*kept, fullRequest, reply), 0);
    EXPECT_EQ(at<std::uint32_t>(reply, 0), 76u);
    EXPECT_EQ(at<std::uint32_t>(reply, 20), 0u);
    EXPECT_EQ(at<std::uint64_t>(reply, 24), 3000u);
    EXPECT_EQ(at<std::uint64_t>(reply, 32), lstat("/d/moved/kept")->allocatedSize);

    // A scripted answer is still found by the entry's Mac path.
    const TreeWalkEntry* scriptedEntry = walkTo(*walker, "scripted");
    ASSERT_NE(scriptedEntry, nullptr);
    ASSERT_EQ(readCloneAttributes(*scriptedEntry, fullRequest, reply), 0);
    EXPECT_EQ(at<std::uint32_t>(reply, 20), fullRequest.extendedAttributes);
    EXPECT_EQ(at<std::uint64_t>(reply, 56), 42u);

    // The status the walk read is the answer, with no further call: a file removed since then
    // is answered as the walk saw it. A bad request is refused, as by path.
    const TreeWalkEntry* vanishing = walkTo(*walker, "vanishing");
    ASSERT_NE(vanishing, nullptr);
    ASSERT_TRUE(remove("/d/moved/vanishing").ok());
    ASSERT_EQ(readCloneAttributes(*vanishing, fullRequest, reply), 0);
    EXPECT_EQ(at<std::uint32_t>(reply, 20), 0u);
    EXPECT_EQ(at<std::uint64_t>(reply, 24), 10u);
    EXPECT_EQ(at<std::uint64_t>(reply, 32), vanishing->status.allocatedSize);
    AttributeListRequest unknown = fullRequest;
    unknown.fileAttributes |= 0x1;
    EXPECT_EQ(readCloneAttributes(*vanishing, unknown, reply), EINVAL);
}

}  // namespace
}  // namespace pelko::fs
