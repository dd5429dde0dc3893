/* The extension of the Python module vok: the C interface of libvok
   (<vok/vok.h>) for Python, and the files of convert_file. The module's
   Python side (vok/__init__.py) makes the results of it.

   A Converter holds a converter of the library for one thread. A call
   gives (outcome, exit status, output or None, lines, number of mended
   lines), the output and the lines as bytes. It lets go of the
   interpreter's lock while it converts a work file of kLockFreeSize bytes
   or more, so that threads convert at once; a smaller one converts in tens
   of microseconds, less than handing the lock over costs when threads wait
   for it (hashlib does the same for its small inputs). convert_file lets
   go of it for the whole of a file: reading it, converting it and writing
   the output, so that a pool of threads over a collection hands the lock
   over once a file. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vok/vok.h>

enum { kLockFreeSize = 32 * 1024 };

typedef struct {
    PyObject_HEAD
    vok_converter *converter;
    int busy; /* a call of another thread is using the converter */
} Converter;

/* The tuple of a result, which it lets go. */
static PyObject *ResultTuple(vok_result *r) {
    size_t size = 0;
    const uint8_t *bytes = vok_result_output(r, &size);
    const size_t count = vok_result_line_count(r);
    PyObject *output = NULL, *lines = NULL, *tuple = NULL;
    if (bytes) {
        output = PyBytes_FromStringAndSize((const char *)bytes, (Py_ssize_t)size);
    } else {
        output = Py_None;
        Py_INCREF(output);
    }
    lines = PyTuple_New((Py_ssize_t)count);
    if (output && lines) {
        size_t i;
        for (i = 0; i < count; ++i) {
            PyObject *line = PyBytes_FromString(vok_result_line(r, i));
            if (!line) break;
            PyTuple_SET_ITEM(lines, (Py_ssize_t)i, line);
        }
        if (i == count)
            tuple = Py_BuildValue("iiOOn", vok_result_outcome(r), vok_result_exit_status(r), output,
                                  lines, (Py_ssize_t)vok_result_mended_count(r));
    }
    Py_XDECREF(output);
    Py_XDECREF(lines);
    vok_result_free(r);
    return tuple;
}

/* Runs a call of the library on `data` without the interpreter's lock. */
static PyObject *Call(Converter *self, PyObject *data, vok_options *options, int dump) {
    Py_buffer view;
    vok_result *r = NULL;
    vok_converter *c;
    int status;
    if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) != 0) return NULL;
    /* A converter serves one call at a time; a second one at once makes its own. */
    c = self->busy ? NULL : self->converter;
    if (c) self->busy = 1;
    if (view.len >= kLockFreeSize) {
        Py_BEGIN_ALLOW_THREADS
        status = dump ? vok_dump(c, view.buf, (size_t)view.len, options, &r)
                      : vok_convert(c, view.buf, (size_t)view.len, options, &r);
        Py_END_ALLOW_THREADS
    } else {
        status = dump ? vok_dump(c, view.buf, (size_t)view.len, options, &r)
                      : vok_convert(c, view.buf, (size_t)view.len, options, &r);
    }
    if (c) self->busy = 0;
    PyBuffer_Release(&view);
    if (status == VOK_ERROR_NO_MEMORY) return PyErr_NoMemory();
    if (status != VOK_OK) {
        PyErr_Format(PyExc_SystemError, "libvok refused the call (%d)", status);
        return NULL;
    }
    return ResultTuple(r);
}

/* ---- convert_file: the files, as the program writes them */

/* The whole regular file at `path` in *bytes (malloc'd): 0, or errno. */
static int ReadWork(const char *path, unsigned char **bytes, size_t *size, struct stat *st) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    size_t have = 0, room;
    unsigned char *data;
    if (fd < 0) return errno;
    if (fstat(fd, st) != 0) {
        int error = errno;
        close(fd);
        return error;
    }
    if (!S_ISREG(st->st_mode)) {
        close(fd);
        return EINVAL;
    }
    room = (size_t)st->st_size + 1;
    data = malloc(room);
    if (!data) {
        close(fd);
        return ENOMEM;
    }
    for (;;) {
        ssize_t got;
        if (have == room) {
            unsigned char *grown = realloc(data, room *= 2);
            if (!grown) {
                free(data);
                close(fd);
                return ENOMEM;
            }
            data = grown;
        }
        got = read(fd, data + have, room - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int error = errno;
            free(data);
            close(fd);
            return error;
        }
        if (got == 0) break;
        have += (size_t)got;
    }
    close(fd);
    *bytes = data;
    *size = have;
    return 0;
}

/* Writes bytes[0..n) to `out` as the program does: into a hidden file in
   its directory, renamed to `out` once it is whole, and removed when
   anything fails; a file it replaces keeps its permissions. 0, or errno;
   *which names the path the error is of. */
static int WriteOutput(const char *out, const uint8_t *bytes, size_t n, unsigned serial,
                       const char **which) {
    struct stat st;
    int keep = -1, fd = -1, error = 0;
    const char *slash = strrchr(out, '/');
    const size_t dirLength = slash ? (size_t)(slash - out) + 1 : 0;
    char *temp = malloc(strlen(out) + 24);
    *which = out;
    if (!temp) return ENOMEM;
    if (lstat(out, &st) == 0) {
        if (S_ISDIR(st.st_mode)) error = EISDIR;
        else if (S_ISREG(st.st_mode)) {
            keep = (int)(st.st_mode & 07777);
            if (access(out, W_OK) != 0) error = errno;
        }
    } else if (errno != ENOENT) {
        error = errno;
    }
    for (unsigned attempt = 0; error == 0 && fd < 0; ++attempt) {
        snprintf(temp, strlen(out) + 24, "%.*s.%s.%05x%04x", (int)dirLength, out, out + dirLength,
                 (unsigned)getpid() & 0xFFFFF, (serial + attempt) & 0xFFFF);
        fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 1000)) error = errno;
    }
    if (error == 0 && keep >= 0 && fchmod(fd, (mode_t)keep) != 0) error = errno;
    for (size_t done = 0; error == 0 && done < n;) {
        ssize_t put = write(fd, bytes + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) error = errno;
        else done += (size_t)put;
    }
    if (fd >= 0 && close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temp, out) != 0) error = errno;
    if (error != 0 && fd >= 0) unlink(temp);
    free(temp);
    return error;
}

static unsigned tempSerial; /* read and counted under the interpreter's lock */

static PyObject *Converter_convert_file(Converter *self, PyObject *args) {
    PyObject *workPath, *outPath;
    unsigned long long limit;
    vok_options options = VOK_OPTIONS_INIT;
    vok_converter *c;
    vok_result *r = NULL;
    unsigned char *data = NULL;
    size_t size = 0;
    struct stat workSt, outSt;
    int error, status = VOK_OK, same = 0;
    const char *which;
    unsigned serial = tempSerial;
    if (!PyArg_ParseTuple(args, "O&O&K:convert_file", PyUnicode_FSConverter, &workPath,
                          PyUnicode_FSConverter, &outPath, &limit))
        return NULL;
    tempSerial += 0x101;
    options.output_limit = limit;
    c = self->busy ? NULL : self->converter;
    if (c) self->busy = 1;
    which = PyBytes_AS_STRING(workPath);
    Py_BEGIN_ALLOW_THREADS
    error = ReadWork(PyBytes_AS_STRING(workPath), &data, &size, &workSt);
    if (error == 0 && lstat(PyBytes_AS_STRING(outPath), &outSt) == 0 &&
        outSt.st_dev == workSt.st_dev && outSt.st_ino == workSt.st_ino)
        same = 1;
    if (error == 0 && !same) status = vok_convert(c, data, size, &options, &r);
    if (error == 0 && !same && status == VOK_OK) {
        size_t n = 0;
        const uint8_t *midi = vok_result_output(r, &n);
        if (midi) error = WriteOutput(PyBytes_AS_STRING(outPath), midi, n, serial, &which);
    }
    free(data);
    Py_END_ALLOW_THREADS
    if (c) self->busy = 0;
    if (same) PyErr_Format(PyExc_ValueError, "the output %R would replace the work file", outPath);
    else if (error != 0) {
        PyObject *name = PyUnicode_DecodeFSDefault(which);
        errno = error;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
        Py_XDECREF(name);
    } else if (status == VOK_ERROR_NO_MEMORY) {
        PyErr_NoMemory();
    }
    Py_DECREF(workPath);
    Py_DECREF(outPath);
    if (PyErr_Occurred()) {
        vok_result_free(r);
        return NULL;
    }
    return ResultTuple(r);
}

static PyObject *Converter_convert(Converter *self, PyObject *args) {
    PyObject *data;
    unsigned long long limit;
    vok_options options = VOK_OPTIONS_INIT;
    if (!PyArg_ParseTuple(args, "OK:convert", &data, &limit)) return NULL;
    options.output_limit = limit;
    return Call(self, data, &options, 0);
}

static PyObject *Converter_dump(Converter *self, PyObject *args) {
    PyObject *data;
    const char *name;
    int json;
    vok_options options = VOK_OPTIONS_INIT;
    if (!PyArg_ParseTuple(args, "Oyp:dump", &data, &name, &json)) return NULL;
    options.name = name;
    options.json = json;
    return Call(self, data, &options, 1);
}

static PyObject *Converter_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    Converter *self;
    if (!PyArg_ParseTuple(args, ":Converter") || (kwargs && PyDict_Size(kwargs) > 0)) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "Converter() takes no arguments");
        return NULL;
    }
    self = (Converter *)type->tp_alloc(type, 0);
    if (!self) return NULL;
    if (vok_converter_new(&self->converter) != VOK_OK) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return (PyObject *)self;
}

static void Converter_dealloc(Converter *self) {
    vok_converter_free(self->converter);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

static PyMethodDef ConverterMethods[] = {
    {"convert", (PyCFunction)Converter_convert, METH_VARARGS,
     "convert(data, limit) -> (outcome, exit_status, midi, lines, mended)"},
    {"convert_file", (PyCFunction)Converter_convert_file, METH_VARARGS,
     "convert_file(path, out_path, limit) -> (outcome, exit_status, midi, lines, mended)"},
    {"dump", (PyCFunction)Converter_dump, METH_VARARGS,
     "dump(data, name, json) -> (outcome, exit_status, listing, lines, mended)"},
    {NULL, NULL, 0, NULL},
};

static PyTypeObject ConverterType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "vok._vok.Converter",
    .tp_basicsize = sizeof(Converter),
    .tp_dealloc = (destructor)Converter_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "The buffers of libvok's conversions, kept for one thread.",
    .tp_methods = ConverterMethods,
    .tp_new = Converter_new,
};

static PyObject *Version(PyObject *module, PyObject *unused) {
    (void)module;
    (void)unused;
    return PyUnicode_FromString(vok_version());
}

static PyMethodDef ModuleMethods[] = {
    {"version", Version, METH_NOARGS, "version() -> the library's version"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef Module = {
    PyModuleDef_HEAD_INIT, "vok._vok", "libvok for the Python module vok.", -1, ModuleMethods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__vok(void) {
    PyObject *m;
    if (PyType_Ready(&ConverterType) < 0) return NULL;
    m = PyModule_Create(&Module);
    if (!m) return NULL;
    Py_INCREF(&ConverterType);
    if (PyModule_AddObject(m, "Converter", (PyObject *)&ConverterType) < 0) {
        Py_DECREF(&ConverterType);
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
