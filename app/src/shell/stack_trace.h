// Stack traces for uncaught errors: every C++ throw records the thrower's stack (per thread), so the
// handler that finally catches the exception can show where it came from.
#pragma once

#include <QString>

namespace koravent::shell {

// The stack recorded by the most recent throw on this thread, one frame per line; empty when none.
QString lastThrowStackTrace();
// The current stack, one frame per line.
QString currentStackTrace(int skipFrames = 0);

} // namespace koravent::shell
