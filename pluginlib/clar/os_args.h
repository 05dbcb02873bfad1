// The program's own argument list, as UTF-8 texts.
//
// On Linux that is argv as given. On Windows argv holds the arguments in the
// ANSI code page, which cannot carry every path; the list is made from the
// wide command line (GetCommandLineW) instead, split by the rules of the
// C runtime (SplitCommandLine).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace perfplugin::clar {

// OsArgs()
//
// The arguments, the program's own path first. `argc` and `argv` are main's.
std::vector<std::string> OsArgs(int argc, char** argv);

// SplitCommandLine()
//
// Splits a Windows command line into arguments the way the C runtime does:
//   - the first argument (the program) runs to the first blank or tab
//     outside quotes; its quotation marks only toggle quoting (no escapes);
//   - further arguments are separated by blanks and tabs outside quotes; a
//     quotation mark toggles quoting and is dropped, and inside quotes a
//     doubled quotation mark stands for one;
//   - 2n backslashes before a quotation mark give n backslashes (the mark
//     quotes), 2n+1 give n and a literal quotation mark; other backslashes
//     are literal.
// A command line that is empty or only blanks gives an empty program name.
std::vector<std::string> SplitCommandLine(std::string_view line);

// QuoteArgument()
//
// Appends `arg` to the command line `line`, quoted where it needs to be so
// that SplitCommandLine gives it back unchanged as a further argument (not
// the first: a program's path holds no quotation mark and needs only quotes
// around blanks, which this gives it too).
void QuoteArgument(std::string& line, std::string_view arg);

}  // namespace perfplugin::clar
