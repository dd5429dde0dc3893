// vok: converts WRK work files into Standard MIDI Files of format 1
// (driver/program.h says how a run goes).
#include <cstdio>
#include <new>

#include "batch.h"
#include "console.h"
#include "os.h"
#include "program.h"
#include "run.h"

int main(int argc, char **argv) {
    if (!PrepareStandardStreams()) return 1;
    PrepareStreams();
    InstallCleanup();
    static const char kNoMemory[] = "Memory allocation error.....\n";
    // Memory is held back for reporting that it ran out before anything
    // takes any (RunProgram keeps it from then on).
    if (!KeepMemoryReserve()) {
        std::fwrite(kNoMemory, 1, sizeof kNoMemory - 1, stderr);
        return 1;
    }
    try {
        const SystemOsHolder system = SystemOs();
        Run run(system.os);
        return RunProgram(run, ProgramArguments(argc, argv));
    } catch (const std::bad_alloc &) {
        std::fwrite(kNoMemory, 1, sizeof kNoMemory - 1, stderr);
        return 1;
    }
}
