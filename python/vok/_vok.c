/* The extension of the Python module vok: the C interface of libvok
   (<vok/vok.h>) for Python, and no more. The module's Python side
   (vok/__init__.py) makes the results and files of it.

   A Converter holds a converter of the library for one thread; a call
   lets go of the interpreter's lock while it converts, so that threads
   convert at once. A call gives (outcome, exit status, output or None,
   lines, number of mended lines), the output and the lines as bytes. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vok/vok.h>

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
    Py_BEGIN_ALLOW_THREADS
    status = dump ? vok_dump(c, view.buf, (size_t)view.len, options, &r)
                  : vok_convert(c, view.buf, (size_t)view.len, options, &r);
    Py_END_ALLOW_THREADS
    if (c) self->busy = 0;
    PyBuffer_Release(&view);
    if (status == VOK_ERROR_NO_MEMORY) return PyErr_NoMemory();
    if (status != VOK_OK) {
        PyErr_Format(PyExc_SystemError, "libvok refused the call (%d)", status);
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
