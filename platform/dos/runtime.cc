// The small C and C++ runtime of the DOS programs: memory and string functions,
// snprintf/vsnprintf (over format_text), and the pieces the compiler's C++ code calls.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform/dos/format.h"

extern "C" {

// gcc would turn these loops back into calls of the functions they implement.
#define RUNTIME_LOOP __attribute__((optimize("no-tree-loop-distribute-patterns")))

RUNTIME_LOOP void* memset(void* d, int c, size_t n) {
  unsigned char* p = static_cast<unsigned char*>(d);
  while (n-- > 0) *p++ = static_cast<unsigned char>(c);
  return d;
}

RUNTIME_LOOP void* memcpy(void* __restrict d, const void* __restrict s, size_t n) {
  unsigned char* p = static_cast<unsigned char*>(d);
  const unsigned char* q = static_cast<const unsigned char*>(s);
  while (n-- > 0) *p++ = *q++;
  return d;
}

RUNTIME_LOOP void* memmove(void* d, const void* s, size_t n) {
  unsigned char* p = static_cast<unsigned char*>(d);
  const unsigned char* q = static_cast<const unsigned char*>(s);
  if (p < q) {
    while (n-- > 0) *p++ = *q++;
  } else {
    while (n-- > 0) p[n] = q[n];
  }
  return d;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(a);
  const unsigned char* q = static_cast<const unsigned char*>(b);
  for (; n > 0; --n, ++p, ++q) {
    if (*p != *q) return *p < *q ? -1 : 1;
  }
  return 0;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

size_t strnlen(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != '\0') ++n;
  return n;
}

int strncmp(const char* a, const char* b, size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == '\0') return 0;
  }
  return 0;
}

int strcmp(const char* a, const char* b) { return strncmp(a, b, static_cast<size_t>(-1)); }

char* strchr(const char* s, int c) {
  for (;; ++s) {
    if (*s == static_cast<char>(c)) return const_cast<char*>(s);
    if (*s == '\0') return nullptr;
  }
}

// --- C++ runtime -------------------------------------------------------------------------

// Static objects' destructors are never run: the programs end through DOS, which
// gives every resource back; what must be restored is restored before exit.
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
void* __dso_handle = nullptr;
void __cxa_pure_virtual() {}

}  // extern "C"

// Referenced by deleting destructors; nothing is ever allocated.
void operator delete(void*) noexcept {}
void operator delete(void*, size_t) noexcept {}

extern "C" int vsnprintf(char* out, size_t size, const char* format, va_list args) {
  return format_text(out, size, format, args);
}

extern "C" int snprintf(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = format_text(out, size, format, args);
  va_end(args);
  return n;
}
