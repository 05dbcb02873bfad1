// Content sniffing for response bodies sent without a "Content-Type".
#pragma once

#include <string>
#include <string_view>

namespace perfplugin::http {

// DetectContentType()
//
// The content type of a body judged from its first bytes (at most 512 are
// looked at), by the rules for unknown content of the WHATWG MIME Sniffing
// standard: HTML and XML documents, PDF, PostScript, text with a byte order
// mark, common image, audio, video, font and archive signatures; otherwise
// "text/plain; charset=utf-8" when no binary control byte occurs and
// "application/octet-stream" when one does. Text types carry a charset.
std::string DetectContentType(std::string_view data);

}  // namespace perfplugin::http
