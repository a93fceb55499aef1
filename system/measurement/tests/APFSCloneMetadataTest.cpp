/*
 * Tests the clone-fact code of FileSizeCalculator. It decodes hand-built reply buffers in URL and
 * path forms and maps errno values to probe results. It checks the flags derived from metadata,
 * and runs the probes on a test root whose clone answers come from a scripted override. Reply
 * writes raw fields at fixed offsets, and urlReply and pathReply lay out the two forms that
 * decodeCloneAttributeReply reads.
 */
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/fs/CloneAttributes.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace pelko {
namespace {

using Form = FileSizeCalculator::CloneAttributeReplyForm;
using Metadata = FileSizeCalculator::APFSCloneMetadata;
using Probe = FileSizeCalculator::APFSCloneMetadataProbeResult;

/// A reply buffer written field by field at byte offsets.
class Reply {
public:
    // The vector value-initializes its bytes, so any field a case does not write reads as zero.
    explicit Reply(std::size_t size) : bytes_(size) {}
    template <class T>
    Reply& put(std::size_t offset, T value) {
        // memcpy allows unaligned offsets and writes in host byte order, which the decoder is
        // expected to read back.
        std::memcpy(bytes_.data() + offset, &value, sizeof value);
        return *this;
    }
    std::span<const std::byte> span() const { return bytes_; }

private:
    std::vector<std::byte> bytes_;
};

/// A URL-form reply: length, returned set, three sizes, private size, clone id, flags, count.
Reply urlReply(std::uint64_t privateSize, std::uint64_t cloneID, std::uint64_t flags, std::uint32_t refCount,
               std::uint32_t returnedFile = 0x406, std::uint32_t returnedExtended = 0x1308) {
    Reply reply(256);
    // The declared length 76 is the end of the last field: the count at offset 72 plus its 4
    // bytes. The cases drop bit 0x400 of the file set or bit 0x8 of the extended set to make a
    // field missing, as the case names state.
    reply.put<std::uint32_t>(0, 76).put<std::uint32_t>(4, 0x80000000u).put<std::uint32_t>(16, returnedFile);
    reply.put<std::uint32_t>(20, returnedExtended);
    // The three sizes are fixed, and no expected metadata holds them.
    reply.put<std::uint64_t>(24, 1).put<std::uint64_t>(32, 2).put<std::uint64_t>(40, 3);
    reply.put<std::uint64_t>(48, privateSize).put<std::uint64_t>(56, cloneID).put<std::uint64_t>(64, flags);
    reply.put<std::uint32_t>(72, refCount);
    return reply;
}

// The path form has no sizes and no private size. The clone id sits at 24, so the length is 24 + 8
// + 8 + 4 = 44.
Reply pathReply(std::uint64_t cloneID, std::uint64_t flags, std::uint32_t refCount,
                std::uint32_t returnedExtended = 0x1300) {
    Reply reply(64);
    reply.put<std::uint32_t>(0, 44).put<std::uint32_t>(4, 0x80000000u).put<std::uint32_t>(20, returnedExtended);
    reply.put<std::uint64_t>(24, cloneID).put<std::uint64_t>(32, flags).put<std::uint32_t>(40, refCount);
    return reply;
}

TEST(APFSCloneMetadataTest, DecodesBothReplyForms) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        Form form;
        Reply reply;
        Probe expected;
    };
    // Traced cases: ~0ull as private size clamps to the int64 maximum. Flags 0 with two references
    // still count as shared. Flag 0x2 with one reference does not. A 40-byte reply that declares
    // length 40 is shorter than the 44 the path form needs, so it is unsupportedFilesystem.
    const Case cases[] = {
        {"url, shares all", Form::url, urlReply(4096, 77, 0x40, 2), Probe::shared(Metadata{4096, 77, 2, 0x40})},
        {"url, may share only", Form::url, urlReply(10, 5, 0x1, 1), Probe::shared(Metadata{10, 5, 1, 0x1})},
        {"url, two references", Form::url, urlReply(0, 5, 0, 2), Probe::shared(Metadata{0, 5, 2, 0})},
        {"url, private size clamped", Form::url, urlReply(~0ull, 5, 0x40, 2),
         Probe::shared(Metadata{largest, 5, 2, 0x40})},
        {"url, not shared", Form::url, urlReply(4096, 77, 0x2, 1), Probe::notShared()},
        {"url, file size missing", Form::url, urlReply(0, 77, 0x40, 2, 0x006), Probe::unsupportedFilesystem()},
        {"url, private size missing", Form::url, urlReply(0, 77, 0x40, 2, 0x406, 0x1300),
         Probe::unsupportedFilesystem()},
        {"path, shares all", Form::path, pathReply(9, 0x41, 3), Probe::shared(Metadata{0, 9, 3, 0x41})},
        {"path, not shared", Form::path, pathReply(9, 0, 1), Probe::notShared()},
        {"path, clone id missing", Form::path, pathReply(9, 0x40, 2, 0x1200), Probe::unsupportedFilesystem()},
        {"path, too short", Form::path, Reply(40).put<std::uint32_t>(0, 40), Probe::unsupportedFilesystem()},
    };
    for (const auto& c : cases) {
        // The whole probe result is compared, and the case name labels any failure.
        EXPECT_EQ(FileSizeCalculator::decodeCloneAttributeReply(c.form, c.reply.span()), c.expected) << c.name;
    }
}

TEST(APFSCloneMetadataTest, ErrnoMapsToResults) {
    struct Case {
        int error;
        Probe expected;
    };
    // Three errno values read as vanished or changed, and three as an unsupported file system.
    // Every other value is kept inside a failure result.
    const Case cases[] = {
        {ENOENT, Probe::vanishedOrChanged()},   {ENOTDIR, Probe::vanishedOrChanged()},
        {ESTALE, Probe::vanishedOrChanged()},   {EINVAL, Probe::unsupportedFilesystem()},
        {ENOTSUP, Probe::unsupportedFilesystem()}, {ENOSYS, Probe::unsupportedFilesystem()},
        {EACCES, Probe::failure(EACCES)},       {EPERM, Probe::failure(EPERM)},
        {EIO, Probe::failure(EIO)},
    };
    for (const auto& c : cases) EXPECT_EQ(FileSizeCalculator::cloneMetadataProbeResult(c.error), c.expected) << c.error;
}

TEST(APFSCloneMetadataTest, ComputedFlags) {
    // Flag 0x1 alone allows sharing but not full sharing. Either flag 0x40 or more than one
    // reference gives a shared-block risk, and flag 0x2 with one reference gives none.
    EXPECT_TRUE((Metadata{0, 1, 1, 0x1}).mayShareBlocks());
    EXPECT_FALSE((Metadata{0, 1, 1, 0x1}).sharesAllBlocks());
    EXPECT_TRUE((Metadata{0, 1, 1, 0x40}).hasSharedBlockRisk());
    EXPECT_TRUE((Metadata{0, 1, 2, 0}).hasSharedBlockRisk());
    EXPECT_FALSE((Metadata{0, 1, 1, 0x2}).hasSharedBlockRisk());
}

TEST(APFSCloneMetadataTest, ProbesAskTheCloneAttributeSource) {
    testing::MacRoot root;
    root.createFileOfSize("/d/plain", 100);
    root.createFileOfSize("/d/clone", 100);
    root.createFileOfSize("/d/locked", 100);
    // Only the scripted paths get answers. /d/plain is left to the host, and /d/locked fails with
    // EACCES.
    fs::ScopedCloneAttributeOverride scripted({
        {"/d/clone", {.privateSize = 12, .cloneID = 4, .extendedFlags = 0x40, .cloneRefCount = 2}},
        {"/d/locked", {.errorNumber = EACCES}},
    });
    // Linux keeps no clone facts: an existing file is on an unsupported file system.
    EXPECT_EQ(FileSizeCalculator::apfsCloneMetadataProbe(URL("/d/plain", false)), Probe::unsupportedFilesystem());
    // /d/gone was never created.
    EXPECT_EQ(FileSizeCalculator::apfsCloneMetadataProbe(URL("/d/gone", false)), Probe::vanishedOrChanged());
    EXPECT_EQ(FileSizeCalculator::apfsCloneMetadataProbe(URL("/d/locked", false)), Probe::failure(EACCES));
    EXPECT_EQ(FileSizeCalculator::apfsCloneMetadataProbe(URL("/d/clone", false)), Probe::shared(Metadata{12, 4, 2, 0x40}));
    // apfsCloneMetadata yields metadata only for a shared answer and nullopt otherwise.
    EXPECT_EQ(FileSizeCalculator::apfsCloneMetadata(URL("/d/clone", false)), (Metadata{12, 4, 2, 0x40}));
    EXPECT_EQ(FileSizeCalculator::apfsCloneMetadata(URL("/d/plain", false)), std::nullopt);
    // The path form does not ask for the private size.
    EXPECT_EQ(FileSizeCalculator::apfsCloneMetadataPathProbe("/d/clone"), Probe::shared(Metadata{0, 4, 2, 0x40}));
    EXPECT_EQ(FileSizeCalculator::apfsCloneMetadataPathProbe("/d/plain"), Probe::unsupportedFilesystem());
    // A walk's entries get the path form's answers, asked in the folder the walk holds open.
    auto walker = fs::TreeWalker::open("/d");
    ASSERT_TRUE(walker.ok());
    int files = 0;
    // The entry overload must agree with the path overload for every file. Folder entries are
    // skipped, so only the three created files count.
    while (const fs::TreeWalkEntry* entry = walker->read()) {
        if (entry->info != fs::TreeWalkInfo::file) continue;
        ++files;
        EXPECT_EQ(FileSizeCalculator::apfsCloneMetadataPathProbe(*entry),
                  FileSizeCalculator::apfsCloneMetadataPathProbe(entry->path))
            << entry->path;
    }
    EXPECT_EQ(files, 3);
}

}  // namespace
}  // namespace pelko
