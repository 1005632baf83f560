#pragma once

// What every program of ours does first, whatever it was given: descriptors
// 0 to 2 open, memory closed to core files and the user's other processes,
// SIGCHLD at its default, the downloaded copies removed on a terminating
// signal, and outside text read in the locale's character set. False when
// the standard descriptors cannot be kept open.
bool setUpProcess();
