// The listing of a work file (vok --dump), made from what the passes of
// its conversion recorded of their walks (WalkLog): the blocks they read
// and passed over, and where they stopped.
//
//   ListWrkFile  lists a converted work file, as text or as one line of
//                JSON, through a TextSink
#pragma once

#include <string>
#include <vector>

#include "vok/core.h"
#include "wrk/passes.h"
#include "wrk/walk_log.h"
#include "wrk/wrkfile.h"

// Lists the work file `file`, named `name`, with the header record `header`
// and the file's tempo ratio in `f`, from the logs of the three passes of
// its conversion (`logs`, by pass) and that conversion's places of damage
// (`places`), what it kept (`salvage`) and its notes (mended sysex banks, an
// output over its limit, `notes`).
void ListWrkFile(const FileState &f, WrkFile &file, const WrkHeader &header,
                 const std::string &name, bool json, const TextSink &sink,
                 const WalkLog (&logs)[kPassCount], const std::vector<DamagePlace> &places,
                 const Salvage &salvage, const std::vector<std::string> &notes);
