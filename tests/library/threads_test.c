/* Threads converting at once need no lock: eight threads convert and list
   the work files named, each in its own order, half of them with a
   converter of their own kept from file to file and half with none, and
   every result must be what one thread alone gives. Built with
   ThreadSanitizer too (.ci/sanitize), where any race fails it.

     threads_test ROUNDS FILE.wrk... */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vok/vok.h>

enum { kThreads = 8 };

typedef struct {
    unsigned char *data;
    size_t size;
    vok_result *converted; /* what one thread gives */
    vok_result *listed;
} Work;

static Work *works;
static int workCount, rounds;

static unsigned char *ReadAll(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    unsigned char *bytes;
    long n;
    if (!f || fseek(f, 0, SEEK_END) != 0 || (n = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) return NULL;
    bytes = malloc((size_t)n + 1);
    if (!bytes || fread(bytes, 1, (size_t)n, f) != (size_t)n) return NULL;
    fclose(f);
    *size = (size_t)n;
    return bytes;
}

static int Same(const vok_result *a, const vok_result *b) {
    size_t na, nb, i;
    const uint8_t *oa = vok_result_output(a, &na), *ob = vok_result_output(b, &nb);
    if (vok_result_outcome(a) != vok_result_outcome(b) || na != nb || (na && memcmp(oa, ob, na) != 0))
        return 0;
    if (vok_result_exit_status(a) != vok_result_exit_status(b) ||
        vok_result_line_count(a) != vok_result_line_count(b) ||
        vok_result_mended_count(a) != vok_result_mended_count(b))
        return 0;
    for (i = 0; i < vok_result_line_count(a); ++i)
        if (strcmp(vok_result_line(a, i), vok_result_line(b, i)) != 0) return 0;
    return 1;
}

static int Run(vok_converter *c, const Work *w, int dump, vok_result **r) {
    vok_options options = VOK_OPTIONS_INIT;
    options.name = "song.wrk";
    options.json = 1;
    return (dump ? vok_dump : vok_convert)(c, w->data, w->size, &options, r);
}

static void *Convert(void *arg) {
    const int id = (int)(size_t)arg;
    vok_converter *c = NULL;
    size_t wrong = 0;
    int round, k;
    if (id % 2 == 0 && vok_converter_new(&c) != VOK_OK) return (void *)1;
    for (round = 0; round < rounds; ++round) {
        for (k = 0; k < workCount; ++k) {
            /* Each thread its own order, so that different files meet. */
            const Work *w = &works[(k * (id + 1) + round + id) % workCount];
            vok_result *r = NULL;
            const int dump = (k + id) % 3 == 0;
            if (Run(c, w, dump, &r) != VOK_OK || !Same(r, dump ? w->listed : w->converted)) ++wrong;
            vok_result_free(r);
        }
    }
    vok_converter_free(c);
    return (void *)wrong;
}

int main(int argc, char **argv) {
    pthread_t threads[kThreads];
    size_t wrong = 0;
    int i;
    if (argc < 3) {
        fprintf(stderr, "usage: threads_test ROUNDS FILE.wrk...\n");
        return 2;
    }
    rounds = atoi(argv[1]);
    workCount = argc - 2;
    works = calloc((size_t)workCount, sizeof *works);
    for (i = 0; i < workCount; ++i) {
        Work *w = &works[i];
        if (!(w->data = ReadAll(argv[i + 2], &w->size))) {
            fprintf(stderr, "cannot read %s\n", argv[i + 2]);
            return 1;
        }
        if (Run(NULL, w, 0, &w->converted) != VOK_OK || Run(NULL, w, 1, &w->listed) != VOK_OK) return 1;
    }
    for (i = 0; i < kThreads; ++i)
        if (pthread_create(&threads[i], NULL, Convert, (void *)(size_t)i) != 0) return 1;
    for (i = 0; i < kThreads; ++i) {
        void *got;
        pthread_join(threads[i], &got);
        wrong += (size_t)got;
    }
    for (i = 0; i < workCount; ++i) {
        vok_result_free(works[i].converted);
        vok_result_free(works[i].listed);
        free(works[i].data);
    }
    free(works);
    printf("%d threads x %d rounds x %d files, converted and listed at once: %zu results unlike one "
           "thread's\n", kThreads, rounds, workCount, wrong);
    return wrong == 0 ? 0 : 1;
}
