/*
 * Encodes bytes as standard Base64, turning each three input bytes into four characters and
 * padding a short final group.
 */
#include "pluginlib/plugin/protocol/base64.h"

#include <cstdint>

namespace perfplugin::protocol {

void Base64Encode(std::string_view data, std::string& out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Reserves four characters for each started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 =
  // 8.
  out.reserve(out.size() + (data.size() + 2) / 3 * 4);
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = data.size() - i;
  if (rest == 0) return;
  // A tail of one byte gives two characters plus "==", and a tail of two bytes gives three
  // characters plus "=".
  std::uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
  out += kAlphabet[v >> 18 & 63];
  out += kAlphabet[v >> 12 & 63];
  out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
  out += '=';
}

}  // namespace perfplugin::protocol
