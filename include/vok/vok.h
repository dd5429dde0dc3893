/*
 * vok: WRK sequencer work files into Standard MIDI Files of format 1, as a
 * C library. The conversion is the program's, byte for byte: the same
 * output, the same outcome, the same lines for the user, the same exit
 * status.
 *
 *   vok_convert        a work file in memory into a new Standard MIDI File
 *   vok_dump           a work file in memory into its listing (vok --dump)
 *   vok_result_*       what became of the file, and the bytes made
 *   vok_result_free    lets a result go
 *   vok_converter_*    a converter kept from file to file, for speed
 *   vok_version        the library's version
 *
 * No function prints, exits or throws. A call returns VOK_OK, or a
 * negative VOK_ERROR_* when it could not be made at all (a missing
 * pointer, no memory even for its result); what became of the file, a
 * damaged one included, is the result's outcome.
 *
 * Threads: the library keeps no state of its own. Two threads may convert
 * at once without a lock, each with its own converter or with none; a
 * converter serves one call at a time. A result may be read from any
 * thread until it is freed.
 *
 * The ABI is stable: plain C types only, records behind opaque handles,
 * and an options record that begins with its own size, so that later
 * versions can add options without breaking a program built against this
 * one.
 */
#ifndef VOK_VOK_H
#define VOK_VOK_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VOK_API __attribute__((visibility("default")))
#else
#define VOK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define VOK_VERSION_MAJOR 1
#define VOK_VERSION_MINOR 0
#define VOK_VERSION_TEXT "1.0"

/* What became of a work file: the result's outcome. */
enum {
    VOK_CONVERTED = 0, /* the whole song converted */
    VOK_DAMAGED = 1,   /* converted up to the damage, or with a sysex bank
                          mended or lost; the lines say what the output holds */
    VOK_NOT_WORK = 2,  /* not a work file: no output; the line says why */
    VOK_TOO_LARGE = 3, /* the output would pass its limit: no output */
    VOK_NO_MEMORY = 4  /* memory ran out: no output */
};

/* What a call returns. */
enum {
    VOK_OK = 0,
    VOK_ERROR_ARGUMENT = -1, /* a null pointer where none may be, or an
                                options record of a size this library does
                                not know */
    VOK_ERROR_NO_MEMORY = -2 /* not even the result could be had */
};

/* The most bytes an output may take, and what an output_limit of 0 means:
   4 GiB less one byte, so that every chunk length fits in its 32 bits. */
#define VOK_OUTPUT_LIMIT 0xFFFFFFFFu

/* Options of a call. Start from VOK_OPTIONS_INIT, which sets `size`; a
   null options pointer takes the defaults. */
typedef struct vok_options {
    size_t size;           /* sizeof (vok_options) */
    uint64_t output_limit; /* vok_convert: the most bytes the output may
                              take; 0, or anything above VOK_OUTPUT_LIMIT,
                              is VOK_OUTPUT_LIMIT, as the program has it */
    const char *name;      /* vok_dump: the file's name, as the listing
                              shows it (UTF-8); null: "" */
    int json;              /* vok_dump: nonzero for one line of JSON, as
                              vok --dump --json writes it */
} vok_options;

#define VOK_OPTIONS_INIT { sizeof(vok_options), 0, NULL, 0 }

/* A converter: the buffers of a conversion, kept from one file to the
   next. Converting many small files with one is several times faster than
   without; it holds on to memory as large as the largest file needed. */
typedef struct vok_converter vok_converter;

/* What became of one file: its outcome, the bytes made and the lines. */
typedef struct vok_result vok_result;

/* Makes a converter in *converter: VOK_OK, VOK_ERROR_ARGUMENT or
   VOK_ERROR_NO_MEMORY (*converter is then null). */
VOK_API int vok_converter_new(vok_converter **converter);
/* Lets a converter and its memory go; null is allowed. */
VOK_API void vok_converter_free(vok_converter *converter);

/* Converts the work file data[0..size) into a Standard MIDI File of format
   1, with `converter` (null: a converter of its own for this call). On
   VOK_OK, *result holds the outcome, the MIDI file (for VOK_CONVERTED and
   VOK_DAMAGED) and the lines, and is the caller's to free; otherwise
   *result is null. data may be null when size is 0. */
VOK_API int vok_convert(vok_converter *converter, const void *data, size_t size,
                        const vok_options *options, vok_result **result);

/* Lists the work file data[0..size) as vok --dump does: as text, or as one
   line of JSON with options->json; options->name is the name it shows.
   On VOK_OK, *result holds the outcome (VOK_CONVERTED: listed to the end
   without damage; VOK_DAMAGED: with damage, or with a note of what its
   conversion would say; VOK_NOT_WORK; VOK_NO_MEMORY), the listing (but
   for VOK_NOT_WORK and VOK_NO_MEMORY) and the lines. */
VOK_API int vok_dump(vok_converter *converter, const void *data, size_t size,
                     const vok_options *options, vok_result **result);

/* The outcome: VOK_CONVERTED ... VOK_NO_MEMORY. */
VOK_API int vok_result_outcome(const vok_result *result);
/* The exit status the program would give for this file alone: 0 when it
   converted cleanly, 2 for a damaged file, a file that is no work file or
   an output over its limit, 1 when memory ran out. */
VOK_API int vok_result_exit_status(const vok_result *result);
/* The bytes made: the MIDI file of vok_convert or the listing of vok_dump
   (UTF-8, followed by a NUL that *size does not count), and their number
   in *size (size may be null). Null, with *size 0, when there are none. */
VOK_API const uint8_t *vok_result_output(const vok_result *result, size_t *size);
/* The lines the program shows on standard error for the file, in its
   order: what a damaged output holds and lacks, the sysex banks mended, or
   why there is no output. Each is one line of UTF-8 without its line end;
   the program writes most of them as "vok: NAME: LINE". vok_result_line
   gives line i (0 first), or null when there is no line i. */
VOK_API size_t vok_result_line_count(const vok_result *result);
VOK_API const char *vok_result_line(const vok_result *result, size_t i);
/* vok_convert: how many of the lines tell of a sysex bank mended, the last
   ones. vok_dump: 0 (its lines name the banks mended among the notes of
   what the conversion would say). */
VOK_API size_t vok_result_mended_count(const vok_result *result);
/* Lets the result and its bytes go; null is allowed. */
VOK_API void vok_result_free(vok_result *result);

/* The name of an outcome: "converted", "damaged", "not-work", "too-large",
   "no-memory"; null for a number that is none. */
VOK_API const char *vok_outcome_name(int outcome);
/* The library's version, "1.0": the program's. */
VOK_API const char *vok_version(void);

#ifdef __cplusplus
}
#endif

#endif /* VOK_VOK_H */
