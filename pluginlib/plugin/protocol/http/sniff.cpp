/*
 * Guesses a body's media type from at most its first 512 bytes by trying rules in a fixed order,
 * where the first hit wins. HTML openers and an XML declaration are tried after leading
 * whitespace, then byte signatures at offset 0 compared under a mask, then an MP4 file-type box. A
 * final scan for control bytes then decides between binary and plain text. Only DetectContentType
 * is visible outside; the helpers are pure functions of their arguments.
 */
#include "pluginlib/plugin/protocol/http/sniff.h"

#include <array>

namespace perfplugin::http {
namespace {

// Bytes past this count never affect the result, so a zero byte at offset 600 still leaves
// "text/plain; charset=utf-8".
constexpr std::size_t kSniffLen = 512;

bool IsWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// A byte that never occurs in text.
bool IsBinaryByte(unsigned char c) {
  // Tab, line feed, form feed, carriage return and 0x1B fall outside these ranges, so text that
  // uses them still counts as plain text.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// Bytes at offset 0, compared under a mask ("\xFF" compares the byte;
// "\x00" ignores it).
struct MaskedSignature {
  std::string_view pattern;
  std::string_view mask;
  const char* type;
};

using namespace std::string_view_literals;

// Scanned in order, and the first match wins; the entries that share a "RIFF" start differ in
// bytes their masks keep.
const MaskedSignature kSignatures[] = {
    {"%PDF-"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/pdf"},
    {"%!PS-Adobe-"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/postscript"},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
    {"BM"sv, "\xFF\xFF"sv, "image/bmp"},
    {"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"},
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/aiff"},
    {"ID3"sv, "\xFF\xFF\xFF"sv, "audio/mpeg"},
    {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"},
    {"\x00\x01\x00\x00"sv, "\xFF\xFF\xFF\xFF"sv, "font/ttf"},
    {"OTTO"sv, "\xFF\xFF\xFF\xFF"sv, "font/otf"},
    {"ttcf"sv, "\xFF\xFF\xFF\xFF"sv, "font/collection"},
    {"wOFF"sv, "\xFF\xFF\xFF\xFF"sv, "font/woff"},
    {"wOF2"sv, "\xFF\xFF\xFF\xFF"sv, "font/woff2"},
    {"\x1F\x8B\x08"sv, "\xFF\xFF\xFF"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "\xFF\xFF\xFF\xFF"sv, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "application/x-rar-compressed"},
    {"\x00" "asm"sv, "\xFF\xFF\xFF\xFF"sv, "application/wasm"},
};

bool MatchesMasked(std::string_view data, const MaskedSignature& s) {
  // Data shorter than the pattern never matches, even where the missing bytes would be masked out.
  if (data.size() < s.pattern.size()) return false;
  for (std::size_t i = 0; i < s.pattern.size(); ++i) {
    // A 0x00 mask byte turns any data byte into 0x00, which the pattern's 0x00 at that place
    // always equals, so that position is ignored.
    auto byte = static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(s.mask[i]);
    if (byte != static_cast<unsigned char>(s.pattern[i])) return false;
  }
  return true;
}

// HTML openers: matched without regard to letter case after leading
// whitespace, and followed by a blank or ">".
constexpr std::array<std::string_view, 17> kHtmlTags = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};

bool MatchesHtml(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    char c = data[i];
    // Only ASCII lower-case letters are raised; the tags are stored upper-case, so "<html>" and
    // "<HTML>" both match.
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (c != tag[i]) return false;
  }
  char next = data[tag.size()];
  // The terminator keeps short tags from claiming longer ones: "<body>" fails "<B" because 'o'
  // follows, then matches "<BODY" later in the list.
  return next == ' ' || next == '>';
}

// An ISO base media file whose brand (major or compatible) is "mp4".
bool IsMp4(std::string_view d) {
  if (d.size() < 12) return false;
  std::size_t boxSize = static_cast<unsigned char>(d[0]) << 24 |
                        static_cast<unsigned char>(d[1]) << 16 |
                        static_cast<unsigned char>(d[2]) << 8 | static_cast<unsigned char>(d[3]);
  if (d.size() < boxSize || boxSize % 4 != 0 || d.substr(4, 4) != "ftyp") return false;
  // Brands sit every four bytes inside the box: with a box size of 24 the offsets tried are 8, 16
  // and 20, and 24 stops the loop since 24 + 3 exceeds 24.
  for (std::size_t i = 8; i + 3 <= boxSize; i += 4) {
    if (i == 12) continue;  // the minor version
    if (d.substr(i, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  data = data.substr(0, kSniffLen);
  // Whitespace is skipped only for the HTML and XML checks; signatures and the binary scan see
  // data from its first byte.
  std::string_view rest = data;
  while (!rest.empty() && IsWhitespace(static_cast<unsigned char>(rest[0]))) rest.remove_prefix(1);
  for (std::string_view tag : kHtmlTags) {
    if (MatchesHtml(rest, tag)) return "text/html; charset=utf-8";
  }
  if (rest.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";
  for (const MaskedSignature& s : kSignatures) {
    if (MatchesMasked(data, s)) return s.type;
  }
  if (IsMp4(data)) return "video/mp4";
  for (char c : data) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  // Also reached for empty input, since no earlier rule matches zero bytes.
  return "text/plain; charset=utf-8";
}

}  // namespace perfplugin::http
