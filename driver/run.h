// The record of one run of the program, handed to every part of it that
// does more than compute: the operating system's table it runs on, its
// standard output and error, and the names it met and the outputs it
// reached. There is nothing else of a run's but what a signal handler or
// the new-handler must reach (os_posix.cpp, os_windows.cpp, batch.cpp).
//
//   Run  the record
#pragma once

#include "console.h"
#include "names.h"
#include "os.h"

struct Run {
    explicit Run(const Os &o) : os(o), console(o), names{&o, {}, {}, {}, {}, {}, {}} {}
    const Os &os;
    Console console;  // standard output and error
    Names names;      // the directories met and the outputs reached
};
