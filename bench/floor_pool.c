/* The floor of bench/python_pool.py: the system calls that the Python
   module's convert_file makes for every work file of a directory, from a
   pool of threads, and no conversion.

     floor_pool THREADS      in the directory of the work files

   It lists the directory, takes the names ending in .wrk, and has THREADS
   threads take them in turn; for each it makes convert_file's calls: open,
   fstat, read the work file to its end and close it, lstat the output
   twice (is it the work file; what does it replace), open a hidden file
   beside it, write the bytes read into it in place of the output, close
   it and rename it to NAME.mid. Linux only. */
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char **names;
static size_t count, next;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static void Copy(const char *name, unsigned serial) {
    char out[4096], temp[4200];
    struct stat st, os;
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 || fstat(fd, &st) != 0) exit(1);
    size_t room = (size_t)st.st_size + 1, have = 0;
    unsigned char *data = malloc(room);
    ssize_t got;
    while ((got = read(fd, data + have, room - have)) > 0) have += (size_t)got;
    close(fd);
    snprintf(out, sizeof out, "%.*s.mid", (int)(strlen(name) - 4), name);
    lstat(out, &os);
    lstat(out, &os);
    snprintf(temp, sizeof temp, ".%s.%05x%04x", out, (unsigned)getpid() & 0xFFFFF, serial & 0xFFFF);
    fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, data, have) != (ssize_t)have || close(fd) != 0 || rename(temp, out) != 0) exit(1);
    free(data);
}

static void *Work(void *unused) {
    (void)unused;
    for (;;) {
        pthread_mutex_lock(&lock);
        size_t i = next++;
        pthread_mutex_unlock(&lock);
        if (i >= count) return NULL;
        Copy(names[i], (unsigned)i);
    }
}

int main(int argc, char **argv) {
    int threads = argc > 1 ? atoi(argv[1]) : 1;
    DIR *d = opendir(".");
    struct dirent *e;
    pthread_t *pool;
    if (!d || threads < 1) return 2;
    while ((e = readdir(d))) {
        size_t n = strlen(e->d_name);
        if (n > 4 && strcmp(e->d_name + n - 4, ".wrk") == 0) {
            names = realloc(names, (count + 1) * sizeof *names);
            names[count++] = strdup(e->d_name);
        }
    }
    closedir(d);
    pool = calloc((size_t)threads, sizeof *pool);
    for (int i = 0; i < threads; ++i) pthread_create(&pool[i], NULL, Work, NULL);
    for (int i = 0; i < threads; ++i) pthread_join(pool[i], NULL);
    printf("%zu files copied by %d threads\n", count, threads);
    return 0;
}
