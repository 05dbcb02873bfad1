// The header section of a request (and the trailer of a chunked body).
#pragma once

#include <string>
#include <string_view>

#include "pluginlib/exception/error.h"
#include "pluginlib/plugin/protocol/http/buffered_reader.h"
#include "pluginlib/plugin/protocol/protocol.h"

namespace perfplugin::http {

// CanonicalHeaderKey()
//
// The first letter and every letter after a "-" in upper case, the others in
// lower case ("content-type" gives "Content-Type"). A name holding any byte
// that is not an HTTP token character comes back unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// ReadHeaderSection()
//
// Reads "name: value" lines up to and including the first empty line into
// `fields`, names canonical, several values of one name kept in order.
// A line beginning with a blank or a tab continues the previous field (joined
// with one blank); blanks and tabs around each line and blanks before the
// colon are dropped; a field with an empty name is skipped. A carriage
// return other than the one before a line feed stays in the value.
//
// Fails with ErrEOF() when the input ends between lines before the empty
// line, ErrUnexpectedEOF() when it ends inside a line (or the stream's error), with "malformed MIME header line: <line>" for a line without a
// colon, and with "malformed MIME header initial line: <line>" when the first
// line begins with a blank or a tab (there is no field to continue).
[[nodiscard]] Error ReadHeaderSection(BufferedReader& r, protocol::Headers& fields);

}  // namespace perfplugin::http
