// The engine program: everything happens in the engine library.
#include "lib/engine.h"

#if defined(__SANITIZE_ADDRESS__)
// Allocations that system libraries keep for the process's whole life
// (fontconfig's caches, Qt's globals) are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libQt5\nleak:libglib\nleak:libdbus\n";
}
#endif

int main(int argc, char** argv) { return corvane::run_engine(argc, argv); }
