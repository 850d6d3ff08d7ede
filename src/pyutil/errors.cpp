/*
 * Turns Python errors into C++ exceptions: every raise helper sets the interpreter's error
 * indicator and then throws PyError, so callers unwind with the error still pending. CaughtError
 * takes a pending error off the indicator as one normalized exception carrying its traceback, and
 * can later put it back unchanged; its Handling guard makes an error the handled one for a block.
 */
#include "pyutil/errors.hpp"
#include "pyutil/names.hpp"
#include "pyutil/ops.hpp"

namespace pyutil {

void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw PyError();
}

void raise(PyObject* type, Handle value) {
    // Build the instance ourselves so a tuple value stays one argument.
    PyObject* exc = PyObject_CallOneArg(type, value.ptr());
    // When calling the type fails, that call's own error stays set and is what PyError carries.
    if (exc) {
        PyErr_SetObject(type, exc);
        Py_DECREF(exc);
    }
    throw PyError();
}

void raise_bare(PyObject* type) {
    PyErr_SetNone(type);
    throw PyError();
}

CaughtError CaughtError::fetch() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    CaughtError caught;
    caught.value_ = Object::steal(value);
    return caught;
}

CaughtError CaughtError::fetch_if(PyObject* type) {
    // On a mismatch the error stays pending and the returned CaughtError holds nothing.
    if (!PyErr_ExceptionMatches(type)) return CaughtError();
    return fetch();
}

Object CaughtError::traceback() const {
    PyObject* tb = PyException_GetTraceback(value_.ptr());
    return tb ? Object::steal(tb) : borrow(Py_None);
}

void CaughtError::raise_again() const {
    // Restore, not SetObject, which would chain the handled exception once more
    PyObject* value = value_.ptr();
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), Py_NewRef(value),
                  PyException_GetTraceback(value));
    throw PyError();
}

void reraise_with_note(PyObject* type, Object (*make)(const void*), const void* context) {
    // Errors of any other type pass through untouched.
    if (!PyErr_ExceptionMatches(type)) throw PyError();
    CaughtError caught = CaughtError::fetch();
    try {
        // as in its `except` block: code the note runs sees the error as the one handled
        caught.handle([&] {
            Object note = make(context);
            Object notes = attr_if_present(caught.value(), PYU_STR("__notes__"));
            // A note already in a list __notes__ is not added twice, so repeating this for the
            // same error leaves one copy.
            if (!notes || !PyList_Check(notes.ptr()) || !contains(notes, note))
                call_method(caught.value(), PYU_STR("add_note"), {note});
        });
    } catch (PyError&) {
        // A failure while making or adding the note is dropped unless it lies outside Exception,
        // such as KeyboardInterrupt; otherwise the original error is raised again.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        PyErr_Clear();
    }
    caught.raise_again();
}

void raise(PyObject* type, Handle message, Handle note) {
    try {
        raise(type, message);
    } catch (PyError&) {
        reraise_with_note(type, [](const void* n) { return borrow(*static_cast<const Handle*>(n)); }, &note);
    }
}

void raise_bytes_given(Handle what, Handle value) {
    raise(PyExc_TypeError, own(PyUnicode_FromFormat("%U must be str, not %s: decode it first, e.g. with .decode()",
                                                    what.ptr(), Py_TYPE(value.ptr())->tp_name)));
}

void raise_bytes_item(const char* table, Handle key, Handle value) {
    raise_bytes_given(own(PyUnicode_FromFormat("%s[%R]", table, key.ptr())), value);
}

CaughtError::Handling::Handling(Handle error) : outer_(PyErr_GetHandledException()) {
    PyErr_SetHandledException(error.ptr());
}

CaughtError::Handling::~Handling() {
    PyErr_SetHandledException(outer_);
    Py_XDECREF(outer_);
}

// Py_OptimizeFlag is set by python -O, under which assert_that checks nothing, like a Python
// assert statement.
bool assertions_disabled() { return Py_OptimizeFlag != 0; }

void assert_that(bool cond, const char* message) {
    if (cond || assertions_disabled()) return;
    raise(PyExc_AssertionError, message);
}

}  // namespace pyutil
