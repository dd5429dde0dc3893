// The passes' shared state between files.
#include "wrk/passes.h"

void InitVar(ConversionState &cs) { cs._file = FileState{}; }
