// Started by the Windows tests of the command runner: prints each argument
// in brackets, the number of bytes on its standard input and a word on its
// standard error; "exit=N" as the first argument ends it with status N after
// that, "big=N" prints N more bytes "x".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pluginlib/clar/os_args.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = perfplugin::clar::OsArgs(argc, argv);
  std::string out;
  int status = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (i == 1 && args[i].starts_with("exit=")) status = std::atoi(args[i].c_str() + 5);
    if (i == 1 && args[i].starts_with("big=")) out.append(std::atoi(args[i].c_str() + 4), 'x');
    out += "[" + args[i] + "]";
  }
  long long in = 0;
  while (std::fgetc(stdin) != EOF) ++in;
  out += "stdin=" + std::to_string(in);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputs("noise", stderr);
  return status;
}
