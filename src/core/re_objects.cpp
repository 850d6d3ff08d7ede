// re's own objects, read once, and the calls made through them.
#include "core/re_objects.hpp"
#include <structmember.h>
#include "pyutil/footprint.hpp"
#include "pyutil/hooks.hpp"
#include "pyutil/ops.hpp"

namespace core {

using namespace pyutil;

// Set by load_re(), kept for the life of the process.
PyTypeObject* detail::pattern_type = nullptr;
PyTypeObject* detail::match_type = nullptr;
PyObject* detail::pattern_match = nullptr;
PyGetSetDef* detail::match_lastindex = nullptr;
PyMemberDef* detail::pattern_source = nullptr;
using detail::match_type;
using detail::pattern_match;
using detail::pattern_type;

void load_re() {
    Object re = import("re");
    Object pattern = getattr(re, PYU_STR("Pattern"));
    pattern_match = getattr(pattern, PYU_STR("match")).release();
    Object source = getattr(pattern, PYU_STR("pattern"));
    if (Py_TYPE(source.ptr()) != &PyMemberDescr_Type) raise(PyExc_TypeError, "re.Pattern.pattern is no member descriptor");
    detail::pattern_source = reinterpret_cast<PyMemberDescrObject*>(source.ptr())->d_member;
    source.release();  // kept, as the member it describes
    pattern_type = reinterpret_cast<PyTypeObject*>(pattern.release());
    match_type = reinterpret_cast<PyTypeObject*>(getattr(re, PYU_STR("Match")).release());
    Object lastindex = getattr(borrow(reinterpret_cast<PyObject*>(match_type)), PYU_STR("lastindex"));
    if (Py_TYPE(lastindex.ptr()) != &PyGetSetDescr_Type) raise(PyExc_TypeError, "re.Match.lastindex is no getset descriptor");
    detail::match_lastindex = reinterpret_cast<PyGetSetDescrObject*>(lastindex.ptr())->d_getset;
}

bool is_re_compile(Handle fn) { return fn.is(re_compile()); }
// The compiler behind re.compile, read at each call as re.compile reads it:
// it keeps no cache, so what the caller keeps of its patterns is all they
// hold.  re.compile where re has none.
Object re_compiler() {
    Handle module = PYU_ONCE(attr_if_present(import("re"), PYU_STR("_compiler")));
    return module ? getattr(module, PYU_STR("compile")) : Object(borrow(re_compile()));
}

Object re_compiled_uncached(Handle pattern, long flags) {
    Object compiled = call(re_compiler(), {pattern, own(PyLong_FromLong(flags))});
    return is_re_pattern(compiled) ? compiled : Object();
}
Object match(Handle pattern, Handle text, Py_ssize_t pos) { return invoke(pattern_match, pattern, text, integer(pos)); }

size_t pattern_bytes(Handle pattern, Handle weighed) {
    if (!is_re_pattern(pattern)) return 0;
    const size_t code = PyLong_AsSize_t(call_method(pattern, PYU_STR("__sizeof__"), {}).ptr());
    if (code == static_cast<size_t>(-1)) check_no_error();
    Object text = getattr(pattern, PYU_STR("pattern"));
    return code + (is_exact_str(text) && !text.is(weighed) ? str_bytes(text) : 0);
}

Py_ssize_t lastindex(Handle match) {
    PyGetSetDef* def = detail::match_lastindex;
    Object index = own(def->get(match.ptr(), def->closure));
    if (index.is_none()) return 0;
    const Py_ssize_t n = PyLong_AsSsize_t(index.ptr());
    if (n == -1) check_no_error();
    return n;
}

Object pattern_text(Handle pattern) {
    return own(PyMember_GetOne(reinterpret_cast<const char*>(pattern.ptr()), detail::pattern_source));
}

Object group1(Handle match) {
    Object one = integer(1);
    if (Py_TYPE(match.ptr()) == match_type) return getitem(match, one);
    return call_method(match, PYU_STR("group"), {one});
}

}  // namespace core
