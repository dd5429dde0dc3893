// What a conversion needs from outside, each as a context and a function:
// the work file's bytes, the output's bytes, the progress marks and, for a
// listing, its text. The program gives file and terminal ones; the core's
// own keep everything in memory (core/memory_io.cpp).
//
//   WorkInput     read bytes of the work file at an offset
//   OutputSink    write bytes of the output at an offset: at its end to
//                 append, before it to fill in a chunk length
//   ProgressMark  show one mark per track chunk written after the conductor
//                 track
//   TextSink      take the next piece of a listing
#pragma once

#include <cstddef>
#include <cstdint>

struct WorkInput {
    // The whole work file, when it is in memory; the reader then reads it
    // in place and `read` is not used.
    const uint8_t *bytes;
    uint64_t size;  // bytes in the work file
    void *context;
    // Reads up to n bytes at `offset` into dst and returns how many it read:
    // fewer only at the end of the file, or on an error, whose code it puts
    // in *error.
    size_t (*read)(void *context, uint64_t offset, uint8_t *dst, size_t n, int *error);
};

struct OutputSink {
    void *context;
    // Writes n bytes at `offset`; returns 0, or the code of the error.
    int (*write)(void *context, uint64_t offset, const uint8_t *bytes, size_t n);
};

struct ProgressMark {
    void *context;
    void (*show)(void *context);  // null: no marks
};

struct TextSink {
    void *context;
    void (*put)(void *context, const char *text, size_t n);
};
