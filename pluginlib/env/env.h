// Environment helpers: the host operations that the collectors and services
// may use through their dependency views (GetEnv).
//
// Env offers the directory of the running program, a reader over a file, the
// captured standard output of a program, a text listing the entry counts of
// directories, and the trimmed output of a bash command line. FactoryEnvImpl
// hands out the one implementation.
//
// No state and no locks: an Env may be used from several threads at once.
// The command runners block the calling thread until the child program ends.
//
// Child programs are started directly from an argument vector, never through
// a shell (except ExecuteBash, whose job is to run bash). The child gets the
// caller's environment and working directory, an empty standard input and
// the null device as standard error, so it can never write into the
// plugin's own standard streams.
//   Linux: posix_spawnp; a name without "/" is looked up in PATH.
//   Windows: CreateProcessW with the arguments quoted for the C runtime's
//     split (clar::QuoteArgument), so each arrives unchanged; the system's
//     search for the program (its directory, the current one, the system
//     directories, PATH; ".exe" added); only the three standard handles are
//     inherited. An exit code other than 0 is "exit status <n>".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pluginlib/exception/error.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::env {

// The code of the error GetExeDir returns.
inline constexpr char kErrUnableToGetExeDirectory[] = "EnvUnableToGetExeDirectory";

// A closable reader together with an error: a command's output comes back
// also when the command failed.
struct [[nodiscard]] ReaderWithError {
  std::unique_ptr<stream::ReadCloser> reader;  // never null
  Error err;
};

class Env {
 public:
  virtual ~Env() = default;

  // ExecuteBash()
  //
  // Runs "bash" with the two arguments "-c" and `cmd`, as GetCommandReader
  // runs a program, and returns its standard output without the Unicode
  // white space at its start and end. If the run fails: the error of
  // GetCommandReader, and no text.
  [[nodiscard]] virtual Result<std::string> ExecuteBash(const std::string& cmd) const = 0;

  // GetCommandReader()
  //
  // Runs the program `command` with the arguments `arg`, each passed
  // unchanged as one argument, waits until it ends and returns a reader over
  // its whole standard output. The reader is there also when the run fails,
  // holding whatever was captured (possibly nothing). Closing it does nothing.
  //
  // The error is null when the program ended with exit status 0, else the
  // platform's error, without a code of this module:
  //   "exec <command>: <reason>"  the program could not be started (not
  //                               found, not executable, ...);
  //   "exit status <n>"           it ended with exit status n != 0;
  //   "signal: <name>"            a signal ended it;
  //   "read: <reason>"            its output could not be read (the child is
  //                               still waited for).
  [[nodiscard]] virtual ReaderWithError GetCommandReader(
      const std::string& command, const std::vector<std::string>& arg) const = 0;

  // GetDirectoryFileCount()
  //
  // A reader over lines of "<path> [<value> ]...<count>\n", where count is
  // the number of entries of the directory at path (files, directories and
  // any other kind, not descending; "." and ".." do not count; 0 for a path
  // that cannot be opened or listed).
  //
  // Without lists (`args` empty) the text is the one line for `dirPathExpr`
  // itself, used unchanged as the path. With lists, the first list sets the
  // rows: row i takes the i-th value of every list in list order, its path is
  // `dirPathExpr` used as a format text (pluginlib/fmtverbs) with those
  // values as text arguments, and its line carries the path, each value
  // followed by a blank, and the count. A first list without values gives an
  // empty text. Example: "/data/%s/items" with the one list {"12", "7"}, the
  // first directory holding 3 entries and the second missing, gives
  // "/data/12/items 12 3\n/data/7/items 7 0\n".
  //
  // Every further list must hold at least as many values as the first;
  // a shorter one fails the call with the plain error
  // "list <k> holds <m> values, fewer than the <n> of the first list".
  // Values beyond the first list's length are not used. Nothing else fails.
  // Closing the reader does nothing.
  [[nodiscard]] virtual Result<std::unique_ptr<stream::ReadCloser>> GetDirectoryFileCount(
      const std::string& dirPathExpr, const std::vector<std::vector<std::string>>& args) const = 0;

  // GetExeDir()
  //
  // The absolute form of the directory part of the path by which the program
  // was started (the first word of its command line: /proc/self/cmdline on
  // Linux, GetCommandLineW on Windows), by the platform's rules (ExeDirOf in
  // env_internal.h). A path without a directory part (a bare program name)
  // gives the working directory. When the command line has no first word,
  // the directory of the program file (/proc/self/exe, GetModuleFileNameW)
  // is used.
  //
  // Fails with the coded error "EnvUnableToGetExeDirectory" whose inner error
  // is the platform's error (the command line or the working directory
  // cannot be read), and no text.
  [[nodiscard]] virtual Result<std::string> GetExeDir() const = 0;

  // GetFileReader()
  //
  // Opens the file `filePath` for reading only and returns a reader over it;
  // the caller owns it, and closing it closes the file (a second Close and a
  // Read after Close fail with "... file already closed"; a reader never
  // closed closes the file when destroyed). On failure the platform's error
  // "open <filePath>: <reason>" and no reader.
  [[nodiscard]] virtual Result<std::unique_ptr<stream::ReadCloser>> GetFileReader(
      const std::string& filePath) const = 0;
};

// GetVariable()
//
// The value of the environment variable `name` as UTF-8 text (on Windows
// read as UTF-16, so no code page takes part); nullopt when it is not set.
std::optional<std::string> GetVariable(const std::string& name);

// FactoryEnvImpl
//
// Stateless. GetEnv returns a new Env.
class FactoryEnvImpl {
 public:
  std::unique_ptr<Env> GetEnv() const;
};

}  // namespace perfplugin::env
