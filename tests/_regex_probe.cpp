// Test-only module: the regex syntax readers of pyutil, called from Python.
#include <Python.h>
#include <vector>
#include "pyutil/errors.hpp"
#include "pyutil/regex.hpp"

namespace {

using namespace pyutil;

// The str argument of a call, or null with a TypeError set.
PyObject* text_arg(PyObject* const* args, Py_ssize_t nargs, Py_ssize_t want) {
    // Both counts are enforced here, but only args[0] is type-checked; with want 2, args[1] is
    // left to the caller to convert, and nargs 0 never reads args[0] because the test
    // short-circuits.
    if (nargs != want || !PyUnicode_Check(args[0])) {
        PyErr_SetString(PyExc_TypeError, "expected a str (and an index)");
        return nullptr;
    }
    return args[0];
}

template <class Read>
PyObject* read_text(PyObject* const* args, Py_ssize_t nargs, Read&& read) {
    PyObject* s = text_arg(args, nargs, 1);
    // The reader runs only after the argument passed; otherwise the TypeError already set is
    // reported by returning null.
    return s ? boundary([&] { return read(s); }) : nullptr;
}

// f(s, i) for a reader of the code points at an index.
template <Py_ssize_t (*f)(const CodePoints&, Py_ssize_t)>
PyObject* at_index(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    PyObject* s = text_arg(args, nargs, 2);
    if (!s) return nullptr;
    // PyLong_AsSsize_t signals failure as -1 with an error set, so -1 alone is a real index and is
    // passed to f unchanged.
    Py_ssize_t i = PyLong_AsSsize_t(args[1]);
    if (i == -1 && PyErr_Occurred()) return nullptr;
    return PyLong_FromSsize_t(f(CodePoints(s), i));
}

// Wraps the shared True or False singleton as an owned Object.
Object boolean(bool b) { return borrow(b ? Py_True : Py_False); }

// (the code points as operator[] reads them, get() at the size and past it, kind())
PyObject* code_points(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return read_text(args, nargs, [](PyObject* s) {
        const CodePoints at(s);
        Object list = own(PyList_New(at.size()));
        // PyList_SET_ITEM steals the reference, hence release(); each slot is filled before the
        // list is used.
        for (Py_ssize_t i = 0; i < at.size(); ++i) PyList_SET_ITEM(list.ptr(), i, own(PyLong_FromUnsignedLong(at[i])).release());
        // get() is called at size and at size + 7, so the test sees what reads at and past the end
        // return; "O" adds its own reference to the list, "k" takes unsigned long and "i" the int
        // kind.
        return own(Py_BuildValue("(Okki)", list.ptr(), static_cast<unsigned long>(at.get(at.size())),
                                 static_cast<unsigned long>(at.get(at.size() + 7)), at.kind()));
    });
}

// any object, as the callers pass it
PyObject* hoist(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    // With a wrong count, text_arg always fails and serves only to set the TypeError.
    if (nargs != 1) return text_arg(args, nargs, 1);
    // The one argument goes to hoist_global_flags as it is, of any type.
    return boundary([&] { return hoist_global_flags(args[0]); });
}

PyObject* traits(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return read_text(args, nargs, [](PyObject* s) {
        PatternTraits t = pattern_traits(s);
        // PyTuple_Pack takes its own references, so the temporary Objects from boolean may be
        // released when the statement ends.
        return own(PyTuple_Pack(2, boolean(t.lazy_ok).ptr(), boolean(t.from_offset).ptr()));
    });
}

PyObject* balance(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return read_text(args, nargs, [](PyObject* s) { return boolean(groups_balance(s)); });
}

PyObject* group_count(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return read_text(args, nargs, [](PyObject* s) { return own(PyLong_FromSsize_t(capturing_groups(s))); });
}

PyObject* inline_flags(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return read_text(args, nargs, [](PyObject* s) { return boolean(has_inline_flags(s)); });
}

PyObject* prefix_length(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return read_text(args, nargs, [](PyObject* s) { return own(PyLong_FromSsize_t(literal_prefix_length(s))); });
}

PyObject* non_space_first(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return read_text(args, nargs, [](PyObject* s) { return boolean(takes_non_space_first(s)); });
}

// (a list of str, flags): the alternation's text, or None
PyObject* alternation_of(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2 || !PyList_Check(args[0])) {
        PyErr_SetString(PyExc_TypeError, "expected a list and flags");
        return nullptr;
    }
    // As with indexes, -1 counts as failure only when an error is set.
    long flags = PyLong_AsLong(args[1]);
    if (flags == -1 && PyErr_Occurred()) return nullptr;
    return boundary([&] {
        std::vector<Object> patterns;
        // List items are borrowed into Objects without a type check and handed to alternation as
        // given.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(args[0]); ++i) patterns.push_back(borrow(PyList_GET_ITEM(args[0], i)));
        Object text = alternation(patterns, flags);
        // An empty Object from alternation becomes None for Python.
        return text ? text : borrow(Py_None);
    });
}

using Fast = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t);
PyMethodDef fast(const char* name, Fast f) {
    // The cast goes through void(*)() so the fastcall signature fits the PyCFunction slot;
    // METH_FASTCALL tells CPython how to call it.
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)), METH_FASTCALL, nullptr};
}

// The all-null entry ends the table.
PyMethodDef methods[] = {fast("code_points", code_points),
                         fast("class_end", at_index<class_end>),
                         fast("flag_group_end", at_index<flag_group_end>),
                         fast("hoist_global_flags", hoist),
                         fast("pattern_traits", traits),
                         fast("groups_balance", balance),
                         fast("capturing_groups", group_count),
                         fast("has_inline_flags", inline_flags),
                         fast("literal_prefix_length", prefix_length),
                         fast("takes_non_space_first", non_space_first),
                         fast("alternation", alternation_of),
                         {nullptr, nullptr, 0, nullptr}};

// m_size 0: the module keeps no per-module state.
PyModuleDef module = {PyModuleDef_HEAD_INIT, "_regex_probe", nullptr, 0, methods};

}  // namespace

// The init function's name must be PyInit_ followed by the module name given in the definition.
PyMODINIT_FUNC PyInit__regex_probe() { return PyModule_Create(&module); }
