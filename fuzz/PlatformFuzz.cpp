// Entry points for the platform's decoders: property lists, helper and control-socket frames,
// distributed notification messages and code requirements.
#include "fuzz/FuzzEntry.hpp"
#include "platform/codesign/Requirement.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/xpc/XPCMessage.hpp"

using namespace pelko;
using fuzz::require;

// What reads, writes in the binary form and reads back as the same value, a NaN as itself.
PELKO_FUZZ_ENTRY(PropertyList) {
    auto value = plist::parse(bytes);
    if (!value) return;
    auto binary = plist::writeBinary(*value);
    if (!binary) return;  // a value the binary form cannot hold is refused, not mangled
    auto again = plist::parse(*binary);
    require(again.ok(), "a written property list reads again");
    require(again->isSameValue(*value), "a property list reads back as the value written");
}

// Helper and agent-control frames: a decoded message encodes and decodes to the same message.
PELKO_FUZZ_ENTRY(XPCMessage) {
    auto message = platform::XPCMessage::decode(bytes);
    if (!message) return;
    auto payload = message->encode();
    require(payload.has_value(), "a decoded message encodes");
    auto again = platform::XPCMessage::decode(*payload);
    require(again.has_value() && *again == *message, "a message decodes back as encoded");
}

PELKO_FUZZ_ENTRY(NotificationMessage) {
    auto notification = platform::DistributedNotificationCenter::decode(bytes);
    if (!notification) return;
    auto encoded = platform::DistributedNotificationCenter::encode(*notification);
    if (!encoded) return;
    auto again = platform::DistributedNotificationCenter::decode(*encoded);
    require(again.has_value() && again->name == notification->name && again->userInfo.isSameValue(notification->userInfo),
            "a notification decodes back as encoded");
}

PELKO_FUZZ_ENTRY(CodeRequirement) {
    auto requirement = platform::Requirement::parse(bytes);
    if (!requirement) return;
    auto again = platform::Requirement::parse(requirement->text());
    require(again.ok(), "a requirement's own text parses");
}
