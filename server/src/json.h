// json: a strict JSON reader, enough to check the version documents.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zs {

// A JSON text whose top level is an object: each member's name with its string value, or no
// value when the member is not a string. Nested values are checked for well-formedness only.
struct JsonObject {
    std::map<std::string, std::optional<std::string>> members;
};

// Parses a whole JSON text; on failure returns nothing and sets error to a short description.
std::optional<JsonObject> parseJsonObject(std::string_view text, std::string &error);

} // namespace zs
