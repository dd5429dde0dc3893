// Google Benchmark figures for the inner pieces of a conversion, each on one
// event block of 65535 events held in memory:
//
//   build-bench/bench/vok_inner [--benchmark_filter=REGEX]
//
// Order/*       the records of a block put in time order (SortOneEvent per
//               record, then FinishEventOrder), rising or falling; announced:1
//               gives the block's event count first, as the track pass does,
//               so the block is sorted at its end, announced:0 keeps the
//               order record by record, as for a small block
// Convert/*     a whole work file of one such block converted in memory
//               (ConvertBytes): reading, event conversion, ordering, writing
// VarLen        the variable-length encoder over a spread of delta times
//
// Built by bench/CMakeLists.txt when Debian's libbenchmark-dev is installed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/vok.h"
#include "events/events.h"
#include "smf/smf.h"
#include "wrk_builder.h"

namespace {

constexpr uint32_t kEvents = 65535;

// Note pairs and controllers as the per-event step stores them: each note's
// note-off right after its note-on.
std::vector<mid_event> NoteRecords(bool falling) {
    std::vector<mid_event> r;
    uint32_t x = 1;
    for (uint32_t i = 0; i < kEvents; ++i) {
        x = x * 1103515245u + 12345u;
        const uint32_t t = (falling ? kEvents - i : i) * 8;
        const uint8_t key = static_cast<uint8_t>((x >> 8) % 128);
        if (i % 3 == 0) {
            r.push_back({t, 0xB0, key, 64});
            continue;
        }
        r.push_back({t, 0x90, key, 100});
        r.push_back({t + (x >> 16) % 241, 0x90, key, 0});
    }
    return r;
}

void Order(benchmark::State &state) {
    const std::vector<mid_event> records = NoteRecords(state.range(0) != 0);
    EventBuffer b;
    b._midEvent.assign(records.size(), mid_event{});
    ReserveEventRecords(b, records.size());
    for (auto _ : state) {
        StartEventOrder(b, state.range(1) ? kEvents : 0);
        for (const mid_event &r : records) {
            b._midEvent[b._numEvent] = r;
            SortOneEvent(b);
            ++b._numEvent;
        }
        FinishEventOrder(b);
        benchmark::DoNotOptimize(b._midEvent.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}
BENCHMARK(Order)->ArgNames({"falling", "announced"})->ArgsProduct({{0, 1}, {0, 1}});

std::vector<uint8_t> OneBlockFile(bool falling) {
    WrkBuilder w(480);
    w.Track(0, "Block", "", 0);
    std::vector<WrkEv> events(kEvents);
    uint32_t x = 1;
    for (uint32_t e = 0; e < kEvents; ++e) {
        x = x * 1103515245u + 12345u;
        const uint32_t t = (falling ? kEvents - e : e) * 8;
        events[e] = e % 3 ? WrkEv{t, 0x90, static_cast<uint8_t>((x >> 8) % 128), 100,
                                  static_cast<uint16_t>((x >> 16) % 241)}
                          : WrkEv{t, 0xB0, 7, static_cast<uint8_t>((x >> 8) % 128), 0};
    }
    w.Events(0, events).End();
    return w.bytes;
}

void Convert(benchmark::State &state) {
    const std::vector<uint8_t> file = OneBlockFile(state.range(0) != 0);
    ConversionState cs;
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
