// text: forms, percent escapes, UTF-8, integers, escaping for HTML and JSON, comparisons.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zs {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool validUtf8(std::string_view s);

// One "application/x-www-form-urlencoded" name/value list, decoded ("+" is a space, "%XX" a byte).
// Empty optional when a "%" is not followed by two hex digits or a pair has no "=".
using Form = std::vector<std::pair<std::string, std::string>>;
std::optional<Form> parseForm(std::string_view s);
// The same into a list kept from an earlier call, so that its strings' storage is reused;
// false where the other returns nothing (the list's contents are then unspecified).
bool parseForm(std::string_view s, Form &form);

// A decimal integer with an optional leading "-" that fits in 64 bits.
std::optional<int64_t> parseInteger(std::string_view s);

// Escapes for HTML text and attribute values, and for JSON string contents.
std::string htmlEscape(std::string_view s);
std::string jsonEscape(std::string_view s);

// Compares without an early exit, so the time taken does not tell how much of a secret matched.
bool constantTimeEquals(std::string_view a, std::string_view b);

bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string_view trim(std::string_view s);

} // namespace zs
