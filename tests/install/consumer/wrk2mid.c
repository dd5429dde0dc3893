/* A program built on the installed libvok, as its users build theirs:
   converts each work file named into NAME.mid in OUTDIR, or lists it as
   one line of JSON, and says on standard error what the vok program says,
   in the same words, with the same exit status.

     wrk2mid OUTDIR FILE.wrk...
     wrk2mid --dump FILE.wrk... */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vok/vok.h>

static unsigned char *ReadAll(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    unsigned char *bytes = NULL;
    size_t have = 0, room = 0, got;
    if (!f) return NULL;
    do {
        if (have == room) {
            unsigned char *grown = realloc(bytes, room = room ? 2 * room : 65536);
            if (!grown) break;
            bytes = grown;
        }
        got = fread(bytes + have, 1, room - have, f);
        have += got;
    } while (got > 0);
    fclose(f);
    *size = have;
    return bytes ? bytes : malloc(1);
}

/* OUTDIR/BASE.mid for the work file `path`. */
static char *OutputName(const char *dir, const char *path) {
    const char *base = strrchr(path, '/') ? strrchr(path, '/') + 1 : path;
    const char *dot = strrchr(base, '.');
    size_t n = dot ? (size_t)(dot - base) : strlen(base);
    char *name = malloc(strlen(dir) + n + 6);
    if (name) sprintf(name, "%s/%.*s.mid", dir, (int)n, base);
    return name;
}

int main(int argc, char **argv) {
    const int dump = argc > 1 && strcmp(argv[1], "--dump") == 0;
    int status = 0, i;
    vok_converter *converter = NULL;
    if (argc < 3 || vok_converter_new(&converter) != VOK_OK) return 1;
    for (i = 2; i < argc; ++i) {
        vok_options options = VOK_OPTIONS_INIT;
        vok_result *r = NULL;
        size_t size = 0, n, k;
        unsigned char *data = ReadAll(argv[i], &size);
        const uint8_t *out;
        if (!data) return 1;
        options.name = argv[i];
        options.json = 1;
        if ((dump ? vok_dump : vok_convert)(converter, data, size, &options, &r) != VOK_OK) return 1;
        out = vok_result_output(r, &n);
        if (out && dump) {
            fwrite(out, 1, n, stdout);
        } else if (out) {
            char *name = OutputName(argv[1], argv[i]);
            FILE *f = name ? fopen(name, "wb") : NULL;
            if (!f || fwrite(out, 1, n, f) != n || fclose(f) != 0) return 1;
            free(name);
        }
        for (k = 0; k < vok_result_line_count(r); ++k)
            fprintf(stderr, "vok: %s: %s\n", argv[i], vok_result_line(r, k));
        if (vok_result_exit_status(r) > status) status = vok_result_exit_status(r);
        vok_result_free(r);
        free(data);
    }
    vok_converter_free(converter);
    return status;
}
