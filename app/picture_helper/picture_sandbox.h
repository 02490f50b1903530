#pragma once
// How the picture helper shuts itself in before it reads a picture: its address space limited to
// what it holds now plus `memoryBytes`, `cpuSeconds` of CPU time (then SIGXCPU, a second later
// SIGKILL), no new descriptors, no file written, no core; then a seccomp filter that allows
// reading, writing, memory, time and exit and answers every other system call (opening a file,
// a socket, starting a program, ...) with EPERM. False when any of it could not be put in place:
// the helper then reads nothing.

namespace kestrune {

bool shutInForDecoding(unsigned long long memoryBytes, unsigned long long cpuSeconds);

}  // namespace kestrune
