// The program of one run: the command line read, every name's work files
// converted or listed, and the run's closing lines, all through the run's
// record (driver/run.h). main() only prepares the process and the system's
// table; the tests run the same program on a table in memory.
//
// Every argument that is not an option is a work-file name or a wildcard
// pattern; its matches are converted in turn, each into base.mid beside its
// work file (or into the directory of -o). Standard output reports each file,
// with one mark per track written when it is a terminal, standard error gets
// the messages, and every run that gets to its end closes with a banner.
// With --dump nothing is converted: each work file is listed on standard
// output. A write to standard output that fails is reported once, at the
// end, and makes the exit status 1.
//
//   RunProgram  one run: its exit status
#pragma once

#include <string>
#include <vector>

#include "run.h"

// Runs the program with the arguments `args` (args[0] the program's name).
int RunProgram(Run &run, const std::vector<std::string> &args);
