// The two JSON string escapers (the light one for parameter values; the strict one for error
// texts and dataset strings, which writes every character outside a small safe set as a
// \uXXXX escape of its UTF-16 code unit), and the test that says when a text needs one.
#pragma once

#include <string>
#include <string_view>

namespace velmora::formats {

// Backslash, quote, "/" and the control characters \b \t \n \f \r; nothing else.
std::string StringToJsonString(std::string_view text);
// `escape_space` also writes a space as \u0020 (the JSON reader's own writer does).
std::string escape_chars(std::string_view text, bool escape_space = false);

// Whether a text passes for JSON where replies and values are composed: it holds both
// braces or both brackets, anywhere and in any order. Other texts are quoted or escaped.
bool LooksLikeJson(std::string_view text);

}  // namespace velmora::formats
