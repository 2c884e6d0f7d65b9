#pragma once
// Under AddressSanitizer: allocations that system libraries keep for the
// process's whole life (fontconfig's caches, Qt's globals) are not leaks of
// ours. Include this in one source file of each program (the one with main):
// it defines the sanitizer's hook, so a second copy fails to link.

// GCC says so with __SANITIZE_ADDRESS__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(CORVANE_ADDRESS_SANITIZER)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libQt5\nleak:libglib\nleak:libdbus\n";
}
#endif
