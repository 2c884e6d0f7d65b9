// The engine program: everything happens in the engine library.
#include "lib/common/leak_suppressions.h"
#include "lib/engine.h"

int main(int argc, char** argv) { return corvane::run_engine(argc, argv); }
