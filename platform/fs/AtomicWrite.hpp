// fs::isAtomicWriteLeftover: recognising what an atomic writeFile cut short leaves beside its target.
#pragma once

#include <string_view>

namespace pelko::fs {

/// Whether `name` is a temporary file that an atomic writeFile of the file named `targetName` leaves
/// behind when its process ends mid-write; such a file is never the target's content.
bool isAtomicWriteLeftover(std::string_view name, std::string_view targetName);

}  // namespace pelko::fs
