#pragma once

// Descriptors 0 to 2 that the caller closed are opened on /dev/null, so that
// no file the program opens later takes their place and receives its output.
// False when even that fails.
bool keepStandardDescriptorsOpen();

// Flushes and closes standard output; a write that failed on the way, or
// fails now, is said on standard error. Returns `status`, or 1 (2 for a usage
// error) when the output did not get out whole.
int finishStandardOutput(int status);
