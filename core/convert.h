// The record behind the public interface's Converter (vok/core.h), and the
// words of the outcomes that the conversion's sequence knows.
//
//   Converter       the passes' state and the work file being converted
//   kTooLargeWords, kNoBlockWords
//                   the words of an output over the file limit and of a file
//                   of which no block could be read
#pragma once

#include "vok/core.h"
#include "wrk/passes.h"
#include "wrk/wrkfile.h"

struct Converter {
    ConversionState cs;     // what the passes read and write
    WrkFile file = {};      // the work file between StartWork and its conversion or listing
    WrkHeader header = {};  // its header record
};

// What a warning says of a file whose output would pass kFileOutputLimit.
constexpr char kTooLargeWords[] = "the output would exceed 4 GiB; no file written";
// What the warning says of a file of which not one block could be read.
constexpr char kNoBlockWords[] =
    "no block could be read: this does not look like a work file; an empty song was written";
