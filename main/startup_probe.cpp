// A test program for start-up: one run whose listener throws, or answers,
// chosen by name. Only main_lib_test starts it, one fresh process per
// case, since what the catch looks at (whether standard output was written,
// the logger factory, the settings object) is process-wide.
//
//   startup_probe <case> <configuration path> <log path>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "main/factory.h"
#include "main/startup.h"

namespace perfplugin::main {
namespace {

// Writes `first` through the provider's standard output, then throws.
class throwingListener final : public model::PerformanceListener {
 public:
  throwingListener(std::string first, std::function<void()> raise)
      : first_(std::move(first)), raise_(std::move(raise)) {}
  Error Process() override {
    if (!first_.empty()) (void)factory().GetWriter()->Write(first_);
    raise_();
    return nullptr;
  }

 private:
  std::string first_;
  std::function<void()> raise_;
};

// Writes a whole response through the provider's standard output, then
// returns `err` as the listener does after answering it.
class answeringListener final : public model::PerformanceListener {
 public:
  explicit answeringListener(Error err) : err_(std::move(err)) {}
  Error Process() override {
    (void)factory().GetWriter()->Write(
        "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\nErrInvalidPluginPath");
    return err_;
  }

 private:
  Error err_;
};

ListenerMaker Answers(Error err) {
  return [err] { return std::make_shared<answeringListener>(err); };
}

ListenerMaker Throws(std::string first, std::function<void()> raise) {
  return [first, raise] { return std::make_shared<throwingListener>(first, raise); };
}

const std::map<std::string, ListenerMaker>& Cases() {
  static const std::map<std::string, ListenerMaker> cases = {
      {"std-before", Throws("", [] { throw std::runtime_error("listener blew up"); })},
      {"other-before", Throws("", [] { throw 42; })},
      {"maker-throws",
       []() -> std::shared_ptr<model::PerformanceListener> {
         throw std::length_error("no listener");
       }},
      {"std-after-status-line",
       Throws("HTTP/1.1 200 OK\r\nConnection: close\r\n",
              [] { throw std::runtime_error("late"); })},
      {"other-after-response",
       Throws("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n\r\n{}\n",
              [] { throw 42; })},
      {"answers-ok", Answers(nullptr)},
      {"answers-error", Answers(NewError("ErrInvalidPluginPath"))},
  };
  return cases;
}

}  // namespace
}  // namespace perfplugin::main

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const auto& cases = perfplugin::main::Cases();
  auto it = cases.find(argv[1]);
  if (it == cases.end()) return 2;
  perfplugin::main::Run({"plugin", argv[2], argv[3]}, it->second);
  return EXIT_SUCCESS;
}
