// The writing of the --dump listing, as text or as one line of JSON: the
// header fields that a conversion uses, each block with its decoded fields,
// the notes where the passes part ways, the damage where they stopped, and
// the summary.
//
//   Field, TempoLine, BlockDump  one block as it is shown
//   ListingText    the listing being written, in front of its TextSink
//   WriteHead, WriteBlock, WriteDamage, WriteEndBlock, WriteEnd
//                  the parts of a listing, in the order they come
//   Flush          hands what is written to the sink
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "events/event.h"
#include "vok/core.h"
#include "wrk/blocks.h"
#include "wrk/wrkfile.h"

// One plain field of a block: a number, or a name of raw bytes.
struct Field {
    const char *key;    // JSON key
    const char *label;  // the words of the text listing
    int64_t number;
    bool isName;        // the value is `name`, not `number`
    bool withSign;      // the text shows the sign: key +12
    std::string name;
};

struct TempoLine {
    int32_t tick;
    int16_t tempo;         // stored: beats per minute x 100
    int32_t usPerQuarter;  // as the conversion writes it, ratio applied
};

struct BlockDump {
    BlockHeader header;
    size_t body;        // offset of the first body byte
    size_t fieldsSize;  // bytes that the fields took
    bool fits;          // the size field fits in the file
    bool whole;         // every field was read
    std::vector<Field> fields;
    std::vector<TempoLine> tempos;  // tempo map
    std::vector<WorkEvent> events;  // event block
    bool hasData;                   // sysex bank
    std::vector<uint8_t> data;
    unsigned with;      // the passes that read this block on the listing's path
    unsigned parted;    // the pass that read its fields and went on elsewhere
    unsigned stopped;   // the passes on the listing's path that stopped here
};

struct ListingText {
    const TextSink &sink;
    bool json;
    const std::vector<DamagePlace> &places;  // every place of damage, in file order
    const Salvage &salvage;                  // what the conversion kept, for their words
    std::string text = std::string();        // what is not yet handed to the sink
    size_t blocks = 0;                       // blocks shown before the end block
    bool ended = false;                      // the end block was reached
    size_t endAt = 0;
};

// The block kind's name, as the listing shows it.
const char *BlockName(uint8_t id);

// The file's name, size and header fields.
void WriteHead(ListingText &l, const WrkHeader &h, const std::string &name, size_t size);
// A block, with the place of damage at its start, if any (`here`).
void WriteBlock(ListingText &l, const BlockDump &b, const DamagePlace *here);
// A place of damage that is no block's (text only).
void WriteDamage(ListingText &l, const DamagePlace &d);
void WriteEndBlock(ListingText &l, size_t at);
// The notes of the conversion, the places of damage (JSON) and the summary.
void WriteEnd(ListingText &l, const std::vector<std::string> &notes);
void Flush(ListingText &l);
