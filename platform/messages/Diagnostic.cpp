/*
 * Converts the text to the local 8-bit encoding for the C stream.
 */
#include "platform/messages/Diagnostic.h"

#include <cstdio>

namespace ui {

void PrintDiagnostic(const QString& text) {
    std::fprintf(stderr, "kelvara: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace ui
