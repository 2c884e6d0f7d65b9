#include "lib/common/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace corvane {

void name_this_thread(std::string_view name) {
  char cut[16] = {};  // the kernel's limit, with the terminating zero
  std::memcpy(cut, name.data(), std::min(name.size(), sizeof cut - 1));
  // A name is a help for people; a thread runs the same without one.
  (void)pthread_setname_np(pthread_self(), cut);
}

void name_library_thread(std::string_view name) {
  static thread_local bool named = false;
  if (named) return;
  name_this_thread(name);
  named = true;
}

}  // namespace corvane
