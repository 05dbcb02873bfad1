// The configuration route's lock on Linux: flock, modes, links, processes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "msgl/configuration_route_test_util.h"
#include "pluginlib/exception/exception.h"

namespace perfplugin::msgl {
namespace {

namespace fs = std::filesystem;
using namespace msgl::testing;

// The lock file cannot be opened: the service's error, the file untouched.
TEST_F(ConfigurationRouteTest, LockFailure) {
  ExpectLockFailure("open " + cfg_ + ".lock: Is a directory");
}

// A lock path that is a symbolic link to nothing fails the update at once,
// naming the lock file, and nothing is made where the link points. The
// update runs in a child, so a search that never ends fails the test.
TEST_F(ConfigurationRouteTest, DanglingLinkAtTheLockPath) {
  WriteFile(cfg_, "{}");
  fs::create_symlink(dir_.Join("target.lock"), cfg_ + ".lock");
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
    auto answer = Update(R"({"a":1})");
    std::string why;
    if (!answer.ok()) {
      auto service = exception::AsException(exception::AsException(answer.error())->GetInnerError());
      if (service) why = service->GetInnerError()->Error();
    }
    (void)!::write(report[1], why.data(), why.size());
    _exit(0);
  }
  ::close(report[1]);
  std::string why;
  char buf[512];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) why.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the update never ended";
  EXPECT_EQ(why, "open " + cfg_ + ".lock: a symbolic link whose target is missing");
  EXPECT_EQ(ReadFile(cfg_), "{}");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.Join("target.lock"))));
}

// The lock file is made readable by all whatever the umask, so that another
// user's update can open it for reading.
TEST_F(ConfigurationRouteTest, LockFileIsReadableByAll) {
  WriteFile(cfg_, "{}");
  mode_t old = ::umask(077);
  auto answer = Update(R"({"a":1})");
  ::umask(old);
  ASSERT_TRUE(answer.ok()) << InnerCodeOf(answer.error());
  EXPECT_EQ(fs::status(cfg_ + ".lock").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

// Every name of the file reaches the one resolved file and its one lock file:
// a symbolic link, "./" in front, a path through a linked directory.
TEST_F(ConfigurationRouteTest, EveryNameOfTheFileSharesOneLockAndOneFile) {
  WriteFile(cfg_, "{}");
  fs::create_symlink(cfg_, dir_.Join("link.json"));
  fs::create_directory_symlink(dir_.Join(""), dir_.Join("dirlink"));
  const fs::path old = fs::current_path();
  fs::current_path(dir_.Join(""));
  const std::string names[] = {"link.json", "./cfg.json", "dirlink/link.json", cfg_};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    cfg_ = name;
    auto answer = Update("{\"" + name + "\": true}");
    ASSERT_TRUE(answer.ok()) << InnerCodeOf(answer.error());
  }
  fs::current_path(old);
  cfg_ = dir_.Join("cfg.json");
  json::Object got;
  ASSERT_EQ(json::FactoryJSONImpl().GetDeserializerJSON()->ReadFile(&got, cfg_), nullptr);
  EXPECT_EQ(got.size(), std::size(names));
  EXPECT_TRUE(fs::is_symlink(dir_.Join("link.json"))) << "the link stays a link";
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(dir_.Join(""))) entries.push_back(e.path().filename());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"cfg.json", "cfg.json.lock", "dirlink", "link.json"}));
}

// An update waits while another process holds the configuration file's lock.
TEST_F(ConfigurationRouteTest, WaitsForTheLock) {
  WriteFile(cfg_, "{}");
  int fd = ::open((cfg_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fd);  // the child's copy shares the hold; only the parent keeps it
    _exit(Update(R"({"late":true})").ok() ? 0 : 1);
  }
  // The child cannot finish while the lock is held.
  ::usleep(200 * 1000);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0);
  EXPECT_EQ(ReadFile(cfg_), "{}");
  ::close(fd);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(cfg_), "{\n   \"late\": true\n}\n");
}

// Twenty processes updating at once, each adding its own member: every
// member lands.
TEST_F(ConfigurationRouteTest, OverlappingUpdatesAllLand) {
  constexpr int kProcesses = 20;
  WriteFile(cfg_, R"({"logLevel":"INFO"})");
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);  // returns when the parent opens the gate
      auto answer = Update("{\"k" + std::to_string(i) + "\": " + std::to_string(i) + "}");
      _exit(answer.ok() ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  json::Object got;
  ASSERT_EQ(json::FactoryJSONImpl().GetDeserializerJSON()->ReadFile(&got, cfg_), nullptr);
  EXPECT_EQ(got.size(), static_cast<std::size_t>(kProcesses + 1));
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_EQ(got["k" + std::to_string(i)], json::Value(i)) << i;
  }
  EXPECT_EQ(got["logLevel"], json::Value("INFO"));
}

}  // namespace
}  // namespace perfplugin::msgl
