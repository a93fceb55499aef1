/*
 * Renders a JSON value through the sorted pretty-printer that fixes pelkoctl's one output form.
 */
#include "cli/kit/PelkoCLIJSON.hpp"

#include "platform/json/SortedText.hpp"

namespace pelko {

std::string PelkoCLIJSON::write(const json::Json& value) { return json::sortedPrettyText(value); }

}  // namespace pelko
