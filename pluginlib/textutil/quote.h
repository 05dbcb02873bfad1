// Quoted texts inside error messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace perfplugin::textutil {

// Quote()
//
// `s` in double quotes, with double quotes and backslashes escaped by a
// backslash, the usual control characters as \a \b \f \n \r \t \v, other
// control bytes and bytes that are not UTF-8 as \xNN, and unprintable
// characters (C1 controls, format characters, private use, non-characters)
// as \uNNNN or \UNNNNNNNN. Printable UTF-8 stays as it is.
std::string Quote(std::string_view s);

// QuoteList()
//
// The values, each quoted, separated by one blank, inside "[" and "]".
std::string QuoteList(const std::vector<std::string>& values);

}  // namespace perfplugin::textutil
