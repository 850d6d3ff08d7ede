// oper_fill: the check operation in fill mode, with the optional fill
// pattern that adds registered tags to the caller's pairs.
#include <vector>
#include "pyutil/regex.hpp"
#include "textloom/textloom.hpp"

namespace textloom {
namespace {

using namespace pyutil;

// Appends (tag, None) to the caller's own list for every tag registered for
// `os` that ".*" + pattern matches and the list lacks; nothing is appended
// before all candidates are known.
void expand(Handle attrvalpairs, Handle os, Handle pattern) {
    // Tags the caller passed, taken as element 0 of each pair before anything is appended; the
    // check at the end compares against this snapshot, not against tags appended by this call.
    Object caller_tags = new_list();
    {
        Object zero = integer(0);
        Object it = iter(attrvalpairs);
        while (Object pair = next(it)) append(caller_tags, getitem(pair, zero));
    }
    Object registered = registered_tags(global(PYU_STR("_glb_regex_tags")), os);
    std::vector<Object> candidates;
    Object composed;  // made at the first tag, as the concatenation would be
    Object tags = iter(registered);
    while (Object tag = next(tags)) {
        // "(?i)show" must stay a global flag group once ".*" stands before it
        if (!composed) composed = hoist_global_flags(add(PYU_STR(".*"), pattern));
        // re.match is looked up in the module globals afresh for each tag, and the composed
        // pattern is built only once a tag exists, so an empty tag list never touches the pattern
        // at all.
        Object match = getattr(global(PYU_STR("re")), PYU_STR("match"));
        // Example: the pattern r'show\.intf', with no flag group, gives '.*show\.intf', which
        // matches 'show.intf.mtu'; each match is kept as (tag, None).
        if (truth(call(match, {composed, tag}))) candidates.push_back(tuple({tag, Py_None}));
    }
    // Appending only after the loop means an error from re.match on a later tag leaves the
    // caller's list unchanged.
    for (const Object& candidate : candidates) {
        if (contains(caller_tags, getitem(candidate, 0))) continue;
        // The caller's own list object is extended through its append method, so the caller sees
        // the added pairs after the constructor returns.
        call_method(attrvalpairs, PYU_STR("append"), {candidate});
    }
}

Object init_body(const Args& a) {
    PyObject* self = a[0];
    // device, show_command, attrvalpairs, refresh_cache, regex_tag_fill_pattern, skip,
    // device_conn_alias, device_output, device_os
    prepare_operation(self, a[2], a[3], a[4], a[8]);
    // Arguments map as a[1] device, a[7] connection alias, a[8] output and a[9] OS; when no device
    // can be chosen, missing_device handles the failure.
    if (!choose_device(self, a[1], a[7], a[8], a[9])) missing_device(self, a[8]);
    // Fill mode is always on; skip comes from the caller and negation is always off.
    setattr(self, PYU_STR("_fill"), Py_True);
    setattr(self, PYU_STR("_skip"), a[6]);
    setattr(self, PYU_STR("_negate"), Py_False);
    // The OS is read back from self after choose_device rather than taken from a[9].
    Object os = getattr(self, PYU_STR("_device_os"));
    // An empty pattern, the default, is false here and skips expansion; only with a pattern does
    // process_attrvalpairs get False as its third argument.
    if (truth(a[5])) {
        expand(a[3], os, a[5]);
        call_method(self, PYU_STR("process_attrvalpairs"), {a[3], os, Py_False});
    } else {
        call_method(self, PYU_STR("process_attrvalpairs"), {a[3], os, Py_True});
    }
    return borrow(Py_None);
}
FunctionSpec init_spec{"__init__", "oper_fill.__init__",
                       {{"self"}, {"device", None}, {"show_command", None}, {"attrvalpairs", None},
                        {"refresh_cache", false}, {"regex_tag_fill_pattern", ""}, {"skip", false},
                        {"device_conn_alias", None}, {"device_output", None}, {"device_os", None}},
                       init_body,
                       R"doc(Prepare a fill; parse() (or test()) runs it, anew at each call.

attrvalpairs: pairs as for oper_check, a value of None asking for the value.
    The first value, in the order the pairs are used, must not be None: it
    selects the record, the first one that holds it (parse() raises
    AssertionError otherwise).
regex_tag_fill_pattern: a regex; every tag of the OS's tag list (regex_tags
    of extend) that '.*' + pattern matches (re.match) and that the pairs lack
    is appended, with None, to your own list. A tag registered by its regex
    alone is not, silently, and an OS without a tag list raises KeyError here,
    even while no OS has one. Your order is then kept as it is, so give the
    pairs in the order of the OS's tag list.
skip: first drop the tags whose regex matches no line of the output (a tag
    with alternatives stays when one of them matches a line); else a tag whose
    line is absent holds back the tags after it.
device, show_command, refresh_cache, device_conn_alias, device_output,
device_os: as for oper_check.)doc"};

const char* const doc = R"doc(Fill the values of regex tags from the output of a show command into
ext_dictio[device.name] (ext_dictio['device_name'] for output given as text).

    >>> from mirel.textloom import extend, ext_dictio, oper_fill
    >>> extend({'brume': {'show.intf.if_name': r'(\S+) is up', 'show.intf.mtu': r'\s+MTU (\d+) bytes'}},
    ...        regex_tags={'brume': ['show.intf.if_name', 'show.intf.mtu']})
    >>> fill = oper_fill(attrvalpairs=[('show.intf.if_name', 'mgmt0')],
    ...                  regex_tag_fill_pattern=r'show\.intf', device_os='brume',
    ...                  device_output='mgmt0 is up\n  MTU 1500 bytes, BW 0 Kbit\n')
    >>> fill.parse()
    True
    >>> ext_dictio['device_name']
    {'show.intf.if_name': 'mgmt0', 'show.intf.mtu': '1500'}

A value asked for whose line is absent holds back the tags after it. When the
next record begins, the fill fails with a diagnosis that names no tag: the
missing tag is the first of the tags, in the order the fill meets them, that
ext_dictio lacks.)doc";

}  // namespace

// The class derives from the given oper_check class and adds only __init__, so every other method
// is inherited from it.
Object make_oper_fill_class(Handle oper_check) {
    return make_subclass("oper_fill", oper_check, doc, make_method<init_spec>(frame()));
}

}  // namespace textloom
