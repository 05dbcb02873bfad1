// The standard streams of the process, made safe before start-up opens
// anything.
#pragma once

namespace perfplugin::main {

// EnsureStandardStreams()
//
// Opens the null device on every standard descriptor (0, 1, 2) that is
// closed, so that no file the program opens later (the log file, the
// configuration) ever takes one: with standard output closed the answer then
// goes nowhere instead of into the log file, and with standard input closed
// the request read meets the end of input instead of reading a file of the
// program. Open descriptors are left as they are. False when a closed one
// cannot be given the null device; the run must then open nothing.
//
// Windows: nothing to do (standard_streams_windows.cpp says why); true.
bool EnsureStandardStreams();

// IgnoreBrokenPipe()
//
// Makes a write to a pipe whose reader has gone fail instead of ending the
// process (Linux: SIGPIPE ignored; Windows: such a write only fails).
void IgnoreBrokenPipe();

}  // namespace perfplugin::main
