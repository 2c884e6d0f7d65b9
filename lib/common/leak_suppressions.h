#pragma once
// Under AddressSanitizer: allocations that system libraries keep for the
// process's whole life (fontconfig's caches, Qt's globals) are not leaks of
// ours. Include this in one source file of each program (the one with main):
// it defines the sanitizer's hook, so a second copy fails to link.

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libQt5\nleak:libglib\nleak:libdbus\n";
}
#endif
