// The listing of a work file (vok --dump), and how every line of vok shows
// a file's name.
//
//   ListWrkFile  lists a work file whose header has been read, as text or as
//                one line of JSON, through a TextSink
//   ShownName    a name as the program's lines and the text listing show it
#pragma once

#include <string>
#include <vector>

#include "state/io.h"
#include "state/state.h"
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

// A file's name as every line of vok shows it (the program's lines and
// messages, the text listing's "file" line): each control character as
// \xHH, one for each of its bytes (C0, DEL, and C1, whether as the UTF-8
// character U+0080 to U+009F or as a lone byte 80 to 9F outside a UTF-8
// character, which an 8-bit terminal takes as one), and every other byte
// as it is, so that no name can break a line or reach the terminal as a
// command.
std::string ShownName(const std::string &name);
// Appends ShownName(name) to `out`.
void AppendShownName(std::string &out, const char *name, size_t length);
