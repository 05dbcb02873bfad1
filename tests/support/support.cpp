/*
 * Makes a fresh scratch directory under TEST_TMPDIR, or under the system's temporary directory
 * when that is unset or empty, by trying random numbered names.
 */
#include "tests/support/support.h"

#include <cstdlib>
#include <random>
#include <system_error>

namespace perfplugin::testsupport {

std::string MakeTempDir(const std::string& prefix) {
  namespace fs = std::filesystem;
  const char* root = std::getenv("TEST_TMPDIR");
  std::error_code ec;
  const fs::path base = root != nullptr && *root != '\0' ? fs::path(root) : fs::temp_directory_path(ec);
  if (ec) return {};
  std::random_device seed;
  std::mt19937_64 rng(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = base / (prefix + "." + std::to_string(rng() % 1'000'000'000));
    // This is false when the name already exists, so a clash just costs one of the 100 tries.
    if (fs::create_directory(dir, ec)) return dir.generic_string();
  }
  return {};
}

}  // namespace perfplugin::testsupport
