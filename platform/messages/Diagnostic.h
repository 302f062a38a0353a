// Diagnostic lines: what the program tells the user on standard error when something fails.
#pragma once

#include <QString>

namespace messages {

// Writes `text` as one line on standard error, after the program's name ("kelvara: ...") as
// every diagnostic of the program begins, and flushes it. Any thread.
void PrintDiagnostic(const QString& text);

} // namespace messages
