/*
 * Tests the removal helper support code: delete and Trash failure texts that begin with a marker
 * and may end with a trimmed reason, a sanitizer that strips that marker, permission-error
 * detection through wrapped errors, and HelperBoolWaiter, which keeps the first answer or gives up
 * after a time limit.
 */
#include "system/removal/HelperBoolWaiter.hpp"
#include "system/removal/RemovalHelperSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <thread>

namespace pelko {
namespace {

const std::string deleteSentence =
    "Deleting requires admin access for /p. Install or repair PelkoHelper in Settings → Permissions and try again.";
const std::string trashSentence =
    "Move to Trash requires admin access for /p. Install or repair PelkoHelper in Settings → Permissions and try again.";

TEST(RemovalHelperSupportTest, HelperRequiredTextsCarryTheMarkerAndATrimmedReason) {
    // The marker must be exactly 23 bytes, since the other tests build expected strings from it.
    EXPECT_EQ(helperRequiredMarker.size(), 23u);
    const std::string marker(helperRequiredMarker);
    struct Case {
        std::optional<std::string> reason;
        std::string suffix;
    };
    // A missing or all-whitespace reason adds nothing, while any other reason is trimmed and
    // joined with one space, e.g. "disk on fire " becomes " disk on fire".
    const Case cases[] = {
        {std::nullopt, ""},
        {" \n ", ""},
        {"  Path not allowed\n", " Path not allowed"},
        {"Helper connection unavailable", " Helper connection unavailable"},
        {"disk on fire ", " disk on fire"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.value_or("(none)"));
        EXPECT_EQ(helperRequiredDeleteMessage("/p", c.reason), marker + deleteSentence + c.suffix);
        EXPECT_EQ(helperRequiredTrashMessage("/p", c.reason), marker + trashSentence + c.suffix);
    }
}

TEST(RemovalHelperSupportTest, SanitizerRemovesOnlyALeadingMarker) {
    const std::string marker(helperRequiredMarker);
    // Whitespace around the rest is trimmed only when a leading marker was removed, so "  plain
    // text  " and a marker in mid-text are left as they are.
    const std::pair<std::string, std::string> cases[] = {
        {marker + "  " + deleteSentence + "\n", deleteSentence},
        {"  plain text  ", "  plain text  "},
        {"x" + marker + "y", "x" + marker + "y"},
        {marker, ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(pelkoSanitizedRemovalFailureMessage(input), expected);
    EXPECT_TRUE(pelkoSanitizedRemovalFailureMessages({}).empty());
    // The list form sanitizes each entry in order and keeps entries that have no marker.
    EXPECT_EQ(pelkoSanitizedRemovalFailureMessages({marker + "a", "b"}), (std::vector<std::string>{"a", "b"}));
}

TEST(RemovalHelperSupportTest, PermissionErrorsAreFoundDownTheChain) {
    const auto cocoa = [](long code) {
        return platform::Error{.domain = platform::Error::cocoaDomain, .code = code, .description = "c", .underlying = {}};
    };
    // Code 4 alone is not a permission error, but wrapping a POSIX EACCES beneath it makes it one,
    // which shows the check follows the underlying chain.
    auto wrapped = cocoa(4);
    wrapped.underlying = std::make_shared<const platform::Error>(platform::Error::posix(EACCES));
    const std::pair<platform::Error, bool> cases[] = {
        {cocoa(642), true}, {cocoa(257), true}, {cocoa(513), true},
        {platform::Error::posix(EROFS), true}, {platform::Error::posix(EPERM), true},
        {wrapped, true}, {cocoa(4), false}, {platform::Error::posix(ENOENT), false},
        {platform::Error{.domain = platform::Error::posixDomain, .code = (1L << 32) + EPERM, .description = "", .underlying = {}}, false},
    };
    for (const auto& [error, expected] : cases) {
        SCOPED_TRACE(error.domain + " " + std::to_string(error.code));
        EXPECT_EQ(isPermissionError(error), expected);
    }
}

TEST(HelperBoolWaiterTest, FirstAnswerOrTheTimeOutWins) {
    {
        // A second finish after the first is ignored, so the early true result stands.
        HelperBoolWaiter waiter;
        waiter.finish(true, std::nullopt);
        waiter.finish(false, std::string("late"));
        EXPECT_EQ(waiter.wait(1.0), (HelperBoolWaiter::Outcome{true, std::nullopt, false}));
    }
    {
        // Shared ownership keeps the waiter alive for the answering thread, while wait blocks
        // until that thread's finish arrives.
        auto waiter = std::make_shared<HelperBoolWaiter>();
        std::thread answer([waiter] { waiter->finish(false, std::string("Path not allowed")); });
        EXPECT_EQ(waiter->wait(30.0), (HelperBoolWaiter::Outcome{false, std::string("Path not allowed"), false}));
        answer.join();
    }
    {
        HelperBoolWaiter waiter;
        EXPECT_EQ(waiter.wait(0), (HelperBoolWaiter::Outcome{false, std::string("PelkoHelper isn’t responding."), true}))
            << "a zero limit still waits 0.1 s, then gives up";
        // After a time-out the waiter keeps its failed outcome, so a later finish cannot change
        // it.
        waiter.finish(true, std::nullopt);
        EXPECT_FALSE(waiter.wait(0).success) << "the late answer is dropped";
    }
}

}  // namespace
}  // namespace pelko
