#pragma once

// Qt ends its event-queue and D-Bus threads without joining them (they are
// detached), the D-Bus one only in its own exit handler. LeakSanitizer's
// check at exit crashes now and then on a thread that is still ending, so a
// sanitizer build waits, briefly, until they are gone; any other build does
// nothing. Called before the application object is made, so that this runs
// after Qt's exit handlers and before the leak check.
void awaitQtThreadsAtExit();
