// Standard Base64 (RFC 4648): the alphabet A-Z a-z 0-9 + /, "=" padding,
// no line breaks. Error responses carry a previous body in this form.
#pragma once

#include <string>
#include <string_view>

namespace perfplugin::protocol {

// Base64Encode()
//
// Appends the Base64 text of `data` to `out`, the last group completed and
// padded.
void Base64Encode(std::string_view data, std::string& out);

}  // namespace perfplugin::protocol
