// The listing of a work file (vok --dump).
//
//   ListWrkFile  lists a work file whose header has been read, as text or as
//                one line of JSON, through a TextSink
#pragma once

#include <string>
#include <vector>

#include "state/io.h"
#include "state/state.h"
#include "wrk/wrkfile.h"

// Lists the work file `file`, named `name` in the listing, with the header
// record `header`, read from the first data block on through the same
// readers, framing and decoders as a conversion, so that damage is found
// and described as there. Every damage met goes to `damages`, in file
// order.
void ListWrkFile(ConversionState &cs, WrkFile &file, const WrkHeader &header,
                 const std::string &name, bool json, const TextSink &sink,
                 std::vector<Damage> &damages);
