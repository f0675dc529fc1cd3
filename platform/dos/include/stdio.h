// The formatted output of the DOS runtime: snprintf and vsnprintf only (the programs
// write through the file services, never through streams).
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Formats as the C library does into `out` (`size` bytes with the NUL; the text is
// cut to fit). Conversions: d i u x X o c s p f F % with the flags - 0 + space #,
// width and precision (also *), and the lengths hh h l z. Returns the length the
// whole text would have, or -1 for a conversion not understood.
int vsnprintf(char* out, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int snprintf(char* out, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif
