// Request bodies, read lazily from the request's buffered reader.
//
// Each body yields its bytes and then ErrEOF(). An error is sticky: every
// later read returns it again.
#pragma once

#include <cstdint>
#include <memory>

#include "pluginlib/plugin/protocol/http/buffered_reader.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::http {

// A body without bytes: the end at once.
std::shared_ptr<stream::Reader> NewEmptyBody();

// NewLengthBody()
//
// The next `length` bytes of `r`. Input that ends before them yields the
// bytes there are and then "unexpected EOF".
std::shared_ptr<stream::Reader> NewLengthBody(std::shared_ptr<BufferedReader> r,
                                              std::uint64_t length);

// NewChunkedBody()
//
// The data of the chunked coding that follows in `r`: hexadecimal size
// lines (an extension after ";" ignored), each chunk's data followed by CR LF,
// a final chunk of size 0, optional trailer lines (read and dropped) and an
// empty line. Errors: "unexpected EOF" (input ends inside a chunk or its
// size line), "malformed chunked encoding" (data not followed by CR LF),
// "header line too long" (a size line of 4096 bytes or more, line feed
// included), "invalid byte in chunk length" (a size that is not hexadecimal,
// or no size at all), "http chunk length too large" (more than 16
// hexadecimal digits), "http: unexpected EOF reading trailer" (input ends
// after the final chunk or inside its trailer), and the header section's
// errors for a malformed trailer line.
std::shared_ptr<stream::Reader> NewChunkedBody(std::shared_ptr<BufferedReader> r);

}  // namespace perfplugin::http
