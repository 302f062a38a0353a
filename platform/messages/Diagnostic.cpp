/*
 * Turns the text into the locale's 8-bit bytes, which live until fprintf returns.
 */
#include "platform/messages/Diagnostic.h"

#include <cstdio>

namespace messages {

void PrintDiagnostic(const QString& text) {
    std::fprintf(stderr, "kelvara: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace messages
