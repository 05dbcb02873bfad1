#include "pluginlib/plugin/protocol/http/response_writer.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "pluginlib/fmtverbs/fmtverbs.h"
#include "pluginlib/plugin/protocol/http/sniff.h"

namespace perfplugin::http {
namespace {

constexpr std::size_t kPiece = 32 * 1024;
constexpr std::size_t kSniffLen = 512;

struct Reason {
  int code;
  const char* text;
};

// The registered reason phrases, by code.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

bool BodyAllowedForStatus(int code) {
  return !((code >= 100 && code <= 199) || code == 204 || code == 304);
}

const std::vector<std::string>* Field(const protocol::Headers& h, std::string_view name) {
  auto it = h.find(std::string(name));
  return it == h.end() ? nullptr : &it->second;
}

std::string FirstValue(const protocol::Headers& h, std::string_view name) {
  const auto* v = Field(h, name);
  return v == nullptr || v->empty() ? std::string() : v->front();
}

// A handler-set "Content-Length": a decimal number of zero or more, or
// nothing.
std::optional<std::int64_t> DeclaredLength(const protocol::Headers& h) {
  std::string v = FirstValue(h, "Content-Length");
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::string_view s = v;
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    if (s[0] == '-') return std::nullopt;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string CleanValue(std::string v) {
  std::replace(v.begin(), v.end(), '\r', ' ');
  std::replace(v.begin(), v.end(), '\n', ' ');
  std::size_t b = v.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return v.substr(b, v.find_last_not_of(" \t") - b + 1);
}

std::string StatusLine(int code) {
  std::string digits = std::to_string(code < 0 ? -static_cast<long long>(code) : code);
  std::size_t width = code < 0 ? 2 : 3;  // the sign takes one place of three
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return "HTTP/1.1 " + std::string(code < 0 ? "-" : "") + digits + " " + StatusText(code) + "\r\n";
}

Error WriteBody(stream::Writer& dst, std::string_view body) {
  while (!body.empty()) {
    std::size_t n = std::min(body.size(), kPiece);
    if (Error err = dst.Write(body.substr(0, n))) return err;
    body.remove_prefix(n);
  }
  return nullptr;
}

}  // namespace

std::string StatusText(int code) {
  for (const Reason& r : kReasons) {
    if (r.code == code) return r.text;
  }
  return "status code " + std::to_string(code);
}

Error responseSerializeRaw(const protocol::Response& res, stream::Writer& dst) {
  protocol::Headers fields = res.Headers;
  int status = res.Status;

  std::string body;
  std::size_t firstPiece = 0;
  if (res.Body != nullptr) {
    char buf[kPiece];
    for (;;) {
      stream::ReadResult r = res.Body->Read(buf, sizeof buf);
      if (firstPiece == 0) firstPiece = r.n;
      body.append(buf, r.n);
      if (r.err == stream::ErrEOF()) break;
      if (r.err) return r.err;
    }
  }

  // Only a 200 answer's fields are still open when its first body piece
  // arrives; any other status fixed them before.
  if (status == 200 && firstPiece > 0 && Field(fields, "Content-Type") == nullptr &&
      FirstValue(fields, "Transfer-Encoding").empty()) {
    fields["Content-Type"] = {
        DetectContentType(std::string_view(body).substr(0, std::min(firstPiece, kSniffLen)))};
  }
  if (status == 0) status = 200;

  std::optional<std::int64_t> length = DeclaredLength(fields);
  if (length && *length == 0 && !body.empty()) length.reset();

  if (Error err = dst.Write(StatusLine(status))) return err;
  if (length && *length > 0) {
    if (Error err = dst.Write("Content-Length: ")) return err;
    if (Error err = dst.Write(std::to_string(*length) + "\r\n")) return err;
  } else if (!length) {
    if (Error err = dst.Write("Connection: close\r\n")) return err;
  }
  for (const auto& [name, values] : fields) {
    if (name == "Content-Length" || name == "Transfer-Encoding" || name == "Trailer") continue;
    for (const std::string& v : values) {
      std::string clean = CleanValue(v);
      for (std::string_view piece : {std::string_view(name), std::string_view(": "),
                                     std::string_view(clean), std::string_view("\r\n")}) {
        if (Error err = dst.Write(piece)) return err;
      }
    }
  }
  if (length && *length == 0 && BodyAllowedForStatus(status)) {
    if (Error err = dst.Write("Content-Length: 0\r\n")) return err;
  }
  if (Error err = dst.Write("\r\n")) return err;

  if (!length) return WriteBody(dst, body);
  auto n = static_cast<std::size_t>(std::min<std::int64_t>(*length, body.size()));
  if (Error err = WriteBody(dst, std::string_view(body).substr(0, n))) return err;
  if (static_cast<std::size_t>(*length) != body.size()) {
    return fmtverbs::Errorf("http: ContentLength=%d with Body length %d", *length, body.size());
  }
  return nullptr;
}

}  // namespace perfplugin::http
