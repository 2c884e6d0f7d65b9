#pragma once
// Names the calling thread, so that top -H, ps -L and a debugger show which of
// the engine's threads is which. The kernel keeps at most 15 bytes of a name;
// a longer one is cut there. A new thread starts with the name of the thread
// that started it.

#include <string_view>

namespace corvane {

void name_this_thread(std::string_view name);

// For a callback that a library runs on a thread of its own: names that
// thread on its first call and costs nothing after.
void name_library_thread(std::string_view name);

}  // namespace corvane
