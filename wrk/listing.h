// The listing of a work file (vok --dump).
//
//   ListWrkFile  lists a work file whose header has been read, as text or as
//                one line of JSON, through a TextSink
#pragma once

#include <string>
#include <vector>

#include "vok/core.h"
#include "wrk/passes.h"
#include "wrk/stops.h"
#include "wrk/wrkfile.h"

// Lists the work file `file`, named `name` in the listing, with the header
// record `header` and the file's tempo ratio in `f`, read from the first
// data block on through the same readers, framing and decoders as a
// conversion, so that damage is found and described as there. `notes` are
// what the conversion says beyond that damage (mended sysex banks, an
// output over its limit), shown before the summary; `salvage` is what the
// conversion kept, so that each place is worded as the conversion words
// it. Returns every place of damage shown, in file order; `stops` gets
// where each pass of a conversion would stop.
std::vector<DamagePlace> ListWrkFile(const FileState &f, WrkFile &file, const WrkHeader &header,
                                     const std::string &name, bool json, const TextSink &sink,
                                     Damage (&stops)[kPassCount],
                                     const std::vector<std::string> &notes,
                                     const Salvage &salvage);
