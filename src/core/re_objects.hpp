// re's own objects (Pattern, Match, their methods) and the calls both parsers make through them.
#pragma once
#include "core/core.hpp"
#include "pyutil/hooks.hpp"
#include "pyutil/ops.hpp"

namespace core {

// re's own objects, read when _textloom_t is made (before the tabular classes)
// and kept for the life of the process.
void load_re();
namespace detail {
extern PyTypeObject* pattern_type;  // re.Pattern
extern PyTypeObject* match_type;    // re.Match
extern PyObject* pattern_match;     // re.Pattern.match
extern PyGetSetDef* match_lastindex;  // re.Match.lastindex
extern PyMemberDef* pattern_source;  // re.Pattern.pattern
}  // namespace detail

// Whether `fn` is re.compile, `o` an re.Pattern.
bool is_re_compile(Handle fn);
inline bool is_re_pattern(Handle o) { return Py_TYPE(o.ptr()) == detail::pattern_type; }
// Whether `o` is an re.Match, whose methods run no Python code.
inline bool is_match_object(Handle o) { return Py_TYPE(o.ptr()) == detail::match_type; }

// pattern.match(line); an re.Pattern through its method descriptor (the loop's hot call).
inline Object match(Handle pattern, Handle line) {
    if (is_re_pattern(pattern)) return pyutil::invoke(detail::pattern_match, pattern, line);
    return pyutil::call_method(pattern, PYU_STR("match"), {line});
}
// pattern.match(text, pos) of an re.Pattern.
Object match(Handle pattern, Handle text, Py_ssize_t pos);
// re.compile(pattern, flags), left out of re's cache; null where it gives no re pattern
Object re_compiled_uncached(Handle pattern, long flags);
// The bytes an re pattern holds: its compiled code and its text, unless that
// text is `weighed` already (0 for another object).
size_t pattern_bytes(Handle pattern, Handle weighed = Handle());
// pattern.pattern of an re.Pattern, read through its member descriptor.
Object pattern_text(Handle pattern);
// match.group(1)
Object group1(Handle match);
// match.lastindex of an re.Match (read through its descriptor), 0 for None.
Py_ssize_t lastindex(Handle match);

}  // namespace core
