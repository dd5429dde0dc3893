// Google Benchmark figures for the inner pieces of a conversion, each on one
// event block of 65535 events held in memory:
//
//   build-bench/bench/vok_inner [--benchmark_filter=REGEX]
//
// Order/*       the events of a block unpacked and put in order for the
//               writer (ConvertEvents), rising or falling
// NoteOffs/*    the note-off list of such a block sorted on its own
//               (SortNoteOffs), and those of short blocks of 40 to 160
//               notes; each time from a copy of the list as unpacked
// Convert/*     a whole work file of one such block converted in memory
//               (ConvertBytes): reading, event conversion, ordering, writing
// VarLen        the variable-length encoder over a spread of delta times
//
// Built by bench/CMakeLists.txt when Debian's libbenchmark-dev is installed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "events/event.h"
#include "smf/midout.h"
#include "vok/core.h"
#include "wrk/passes.h"
#include "wrk_builder.h"

namespace {

constexpr uint32_t kEvents = 65535;

std::vector<WrkEv> BlockEvents(bool falling) {
    std::vector<WrkEv> events(kEvents);
    uint32_t x = 1;
    for (uint32_t e = 0; e < kEvents; ++e) {
        x = x * 1103515245u + 12345u;
        const uint32_t t = (falling ? kEvents - e : e) * 8;
        events[e] = e % 3 ? WrkEv{t, 0x90, static_cast<uint8_t>((x >> 8) % 128), 100,
                                  static_cast<uint16_t>((x >> 16) % 241)}
                          : WrkEv{t, 0xB0, 7, static_cast<uint8_t>((x >> 8) % 128), 0};
    }
    return events;
}

// The events of one block unpacked into the two lists and put in order, as
// the track pass does before the writer merges them.
void Order(benchmark::State &state) {
    const std::vector<uint8_t> body = WrkBuilder::EventsBody(0, BlockEvents(state.range(0) != 0));
    static ConversionState cs;
    InitVar(cs);
    cs._file._trackInfo.channel = 255;
    ReserveEventRecords(cs._events, kEvents);
    for (auto _ : state) {
        WrkFile file{body.data() + 4, body.size() - 4, 0, false};
        benchmark::DoNotOptimize(ConvertEvents(cs, file, kEvents));
        benchmark::DoNotOptimize(cs._events._midEvent.data());
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(Order)->ArgName("falling")->Arg(0)->Arg(1);

// The note-off list that the unpacking leaves for `notes` notes of
// BlockEvents: in the order of the notes, each its duration after its
// note-on.
std::vector<EventRecord> NoteOffList(uint32_t notes) {
    std::vector<EventRecord> list;
    const std::vector<WrkEv> events = BlockEvents(false);
    for (uint32_t e = 0; e < kEvents && list.size() < notes; ++e)
        if (events[e].status == 0x90 && events[e].duration > 0)
            list.push_back(MakeRecord(events[e].time + events[e].duration, 0x90, events[e].data1, 0, e) |
                           kNoteOffRecord);
    return list;
}

// Sorts copies of the note-off lists of `notes` notes each, as many lists
// as make up about one block.
void NoteOffs(benchmark::State &state) {
    const uint32_t notes = static_cast<uint32_t>(state.range(0));
    const std::vector<EventRecord> list = NoteOffList(notes);
    const uint32_t n = static_cast<uint32_t>(list.size());
    const uint32_t lists = (kEvents * 2 / 3 + n - 1) / n;
    const uint32_t latest = RecordTime(*std::max_element(list.begin(), list.end()));
    std::vector<EventRecord> r(n), scratch(2 * n);
    for (auto _ : state) {
        for (uint32_t l = 0; l < lists; ++l) {
            std::copy(list.begin(), list.end(), r.begin());
            SortNoteOffs(r.data(), n, scratch.data(), latest);
            benchmark::DoNotOptimize(r.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * lists * n);
}
BENCHMARK(NoteOffs)->ArgName("notes")->Arg(40)->Arg(160)->Arg(kEvents);

std::vector<uint8_t> OneBlockFile(bool falling) {
    WrkBuilder w(480);
    w.Track(0, "Block", "", 0);
    w.Events(0, BlockEvents(falling)).End();
    return w.bytes;
}

void Convert(benchmark::State &state) {
    const std::vector<uint8_t> file = OneBlockFile(state.range(0) != 0);
    ConverterPtr converter = NewConverter();
    Converter &cs = *converter;
    std::vector<uint8_t> mid;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ConvertBytes(cs, file.data(), file.size(), mid).outcome);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}
BENCHMARK(Convert)->ArgName("falling")->Arg(0)->Arg(1);

void VarLen(benchmark::State &state) {
    MidOut out;
    for (auto _ : state) {
        OpenMemoryMidOut(out);
        for (uint32_t t = 0; t < 100000; ++t) WriteVarLen(out, (t * 2654435761u) >> (t % 28));
        benchmark::DoNotOptimize(out.buf.data());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(VarLen);

}  // namespace

BENCHMARK_MAIN();
