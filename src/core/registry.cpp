// The registry: warning, isstr, supported_oses, extend and _get_regex.
#include "common/output.hpp"
#include "core/core.hpp"
#include "pyutil/hooks.hpp"
#include "pyutil/ops.hpp"
#include "pyutil/text.hpp"

namespace core {
namespace {

using namespace pyutil;

// The function objects this module made, to tell them from a rebinding.
PyObject* own_warning = nullptr;
// The function objects are compared by identity only, so isstr() and get_regex() can skip the
// Python call while the module's name is still bound to the function made here.
PyObject* own_isstr = nullptr;
PyObject* own_get_regex = nullptr;

// logger.warning(s) through the current `logger`
void log_warning(Handle s) { call_method(global(PYU_STR("logger")), PYU_STR("warning"), {s}); }

// Logs through whatever `logger` is bound at call time and returns None; the message is passed on
// with no formatting.
Object warning_body(const Args& a) {
    log_warning(a[0]);
    return borrow(Py_None);
}
FunctionSpec warning_spec{"warning", "warning", {{"s"}}, warning_body,
                          "Log s at warning level through the module's current `logger`\n"
                          "(\"mirel.textloom.core\"), exactly as given: no %-formatting applies."};

Object isstr_body(const Args& a) { return boolean(is_str(a[0])); }
FunctionSpec isstr_spec{"isstr", "isstr", {{"s"}}, isstr_body, "True when s is a str (or of a subclass of str)."};

// Reads `supported_oses` afresh at each call, so a rebinding of that module name changes which
// keys count as OS names.
bool is_supported_os(Handle key) { return contains(global(PYU_STR("supported_oses")), key); }

// Stores d under r unless rd holds a different value there; the first definition stays.
void add(Handle rd, Handle r, Handle d) {
    // A key defined again with an equal value is simply stored again. For example, with rd = {'a':
    // 'x'}, add(rd, 'a', 'y') warns and leaves 'x' in place.
    if (contains(rd, r) && differs(getitem(rd, r), d)) {
        warn(percent_format(PYU_STR("%s already exists, please change name"), {r}));
        return;
    }
    setitem(rd, r, d);
}

void merge(Handle table, Handle argument) {
    // A key naming a supported OS holds a nested dict, and its entries are merged one by one into
    // table[key], which is created empty when absent. Every other key is added directly, so
    // {'brume': {'t': 'r'}, 'u': 's'} yields table['brume']['t'] = 'r' and table['u'] = 's'.
    Object items = iter(call_method(argument, PYU_STR("items"), {}));
    while (Object item = next(items)) {
        Object key, value;
        unpack2(item, key, value);
        if (!is_supported_os(key)) {
            add(table, key, value);
            continue;
        }
        if (!contains(table, key)) setitem(table, key, new_dict());
        Object per_os = getitem(table, key);
        Object entries = iter(call_method(value, PYU_STR("items"), {}));
        while (Object entry = next(entries)) {
            Object tag, regex;
            unpack2(entry, tag, regex);
            add(per_os, tag, regex);
        }
    }
}

// Tags keep their given order. An OS that is not supported is skipped with a warning, and a tag
// already listed for its OS is warned about and not appended again.
void merge_tags(Handle regex_tags) {
    Object names = iter(regex_tags);
    while (Object name = next(names)) {
        if (!is_supported_os(name)) {
            warn(format(PYU_STR("os {} is not one of the supported oses {}."), {name, global(PYU_STR("supported_oses"))}));
            continue;
        }
        if (!contains(global(PYU_STR("_glb_regex_tags")), name))
            setitem(global(PYU_STR("_glb_regex_tags")), name, new_list());
        Object tags = iter(getitem(regex_tags, name));
        while (Object tag = next(tags)) {
            // `_glb_regex_tags` is looked up again for each tag, because warn() may run a rebound
            // `warning` that changes the module's names.
            Object known = getitem(global(PYU_STR("_glb_regex_tags")), name);
            if (contains(known, tag)) {
                warn(format(PYU_STR("regex tag {} already exists, please change name"), {tag}));
                continue;
            }
            call_method(getitem(global(PYU_STR("_glb_regex_tags")), name), PYU_STR("append"), {tag});
        }
    }
}

Object extend_body(const Args& a) {
    PyObject* regex_ext = a[0];
    PyObject* show_cmds = a[1];
    PyObject* regex_tags = a[2];
    // The work list names the tables as they are bound now.
    std::pair<Object, PyObject*> work[2];
    size_t n = 0;
    // Both tables are fetched before either merge runs, so a merge that rebinds one global still
    // writes into the table bound when extend was called. Regexes are merged first, then show
    // commands, then tags.
    if (truth(regex_ext)) work[n++] = {global(PYU_STR("_glb_regex")), regex_ext};
    if (truth(show_cmds)) work[n++] = {global(PYU_STR("_glb_show_commands")), show_cmds};
    for (size_t i = 0; i < n; ++i) merge(work[i].first, work[i].second);
    if (truth(regex_tags)) merge_tags(regex_tags);
    return borrow(Py_None);
}
FunctionSpec extend_spec{"extend", "extend",
                         {{"regex_ext", None}, {"show_cmds", None}, {"regex_tags", None}},
                         extend_body,
                         R"doc(Merge regexes, show-command templates and per-OS regex tag lists into the registry.

regex_ext: regex tag -> regex (capture group 1 is the value; a list holds
    alternatives), matched at the start of each line, as re.match does
    (r'\s+MTU (\d+)' for an indented line, r'.*?distance=(\d+)' for a value
    in mid-line); show_cmds:
    CLI command tag -> command template. In both, a key that is a name of
    supported_oses holds that OS's own entries instead.
regex_tags: OS name -> its regex tags in the order their lines appear.

Nothing is validated or compiled. A key defined again with a different value
keeps its first definition, a tag already listed is not added again, and an
OS of regex_tags that is not supported is skipped: each logs a warning.

    >>> from mirel.textloom import core
    >>> core.extend({'brume': {'show.arp.total': r'^Total entries: (\d+)'}},
    ...             {'SHOW_ARP': 'show arp'}, {'brume': ['show.arp.total']})
    >>> core._get_regex('brume', 'show.arp.total')
    '^Total entries: (\\d+)')doc"};

// Module-level names read at each use, without a dict lookup while the module's dict is unchanged.
Object glb_regex() { return PYU_CACHED_GLOBAL(frame(), "_glb_regex").get(); }
Object get_regex_function() { return PYU_CACHED_GLOBAL(frame(), "_get_regex").get(); }
Object isstr_function() { return PYU_CACHED_GLOBAL(frame(), "isstr").get(); }

// The entry of an exact dict holding only str keys, for a str key; null when absent.
PyObject* str_entry(PyObject* dict, PyObject* key) {
    // The result is a borrowed reference. A null return with no error set means the key is absent,
    // and check_no_error() raises when the lookup itself failed.
    PyObject* found = PyDict_GetItemWithError(dict, key);
    if (!found) check_no_error();
    return found;
}

// The registered regex of `attribute` for `routerOs`, or None.
Object registered_regex(Handle routerOs, Handle attribute) {
    // glb_regex is passed as a getter rather than a dict, so every read sees the current binding
    // of `_glb_regex`.
    Object found = registered(glb_regex, routerOs, attribute);
    return found ? found : borrow(Py_None);
}

Object get_regex_body(const Args& a) { return registered_regex(a[0], a[1]); }
FunctionSpec get_regex_spec{"_get_regex", "_get_regex", {{"routerOs"}, {"attribute"}}, get_regex_body,
                            "The regex of a tag on an OS (per-OS entry first, then generic), or None."};

}  // namespace

// Lookup order is the per-OS entry first, then the generic one. With {'brume': {'t': 'r1'}, 't':
// 'r0'}, the pair ('brume', 't') gives 'r1', while ('other', 't') and a brume dict lacking 't'
// both give 'r0'. A null Object means the key was found in neither place.
Object registered(Object (*table)(), Handle routerOs, Handle key) {
    // where no lookup can run user code, each entry is read once: the answer is the same
    Object glb = table();
    if (PyUnicode_CheckExact(routerOs.ptr()) && PyUnicode_CheckExact(key.ptr()) && PyDict_CheckExact(glb.ptr()) &&
        only_str_keys(glb.ptr())) {
        PyObject* per_os = str_entry(glb.ptr(), routerOs.ptr());
        // A per-OS value that is not an exact dict with only str keys sends the lookup down the
        // general path below.
        if (!per_os || (PyDict_CheckExact(per_os) && only_str_keys(per_os))) {
            if (PyObject* found = per_os ? str_entry(per_os, key.ptr()) : nullptr) return borrow(found);
            PyObject* generic = str_entry(glb.ptr(), key.ptr());
            return generic ? borrow(generic) : Object();
        }
    }
    // otherwise each step reads the table, and the per-OS entry, as it stands then
    if (contains(table(), routerOs)) {
        Object per_os = getitem(table(), routerOs);
        if (contains(per_os, key)) return getitem(getitem(table(), routerOs), key);
    }
    if (contains(table(), key)) return getitem(table(), key);
    return Object();
}

// A missing parse key raises KeyError with a note naming core.text_to_parse, and a bytes value is
// refused through raise_bytes_item.
Object stored_output(Handle parse_key) {
    Object text = with_note(
        PyExc_KeyError, [] { return borrow(PYU_STR("core.text_to_parse holds no text under this parse key")); },
        [&] { return getitem(global(PYU_STR("text_to_parse")), parse_key); });
    if (is_bytes(text)) raise_bytes_item("core.text_to_parse", parse_key, text);
    return text;
}

// Calls the logger directly while `warning` is still the function made here; otherwise it calls
// whatever is now bound under that name.
void warn(Handle message) {
    Object w = global(PYU_STR("warning"));
    if (w.is(own_warning)) return log_warning(message);
    pyutil::call(w, {message});
}

bool isstr(Handle s) {
    Object f = isstr_function();
    // A rebound `isstr` can return any object, and its result is reduced to a bool by its truth
    // value.
    if (f.is(own_isstr)) return is_str(s);
    return pyutil::truth(pyutil::call(f, {s}));
}

Object make_warning() {
    Object f = make_function<warning_spec>(frame());
    own_warning = f.new_ref();  // kept, so a rebinding can never reuse its address
    return f;
}

Object make_isstr() {
    Object f = make_function<isstr_spec>(frame());
    own_isstr = f.new_ref();
    return f;
}

Object make_supported_oses() { return common::new_supported_oses(); }

Object make_extend() { return make_function<extend_spec>(frame()); }
Object make_get_regex() {
    Object f = make_function<get_regex_spec>(frame());
    own_get_regex = f.new_ref();
    return f;
}

bool is_own_get_regex(Handle f) { return f.is(own_get_regex); }

Object get_regex(Handle routerOs, Handle attribute) {
    Object f = get_regex_function();
    // Skips the Python-level call only while `_get_regex` is the function made here; a rebinding
    // is called with the same two arguments.
    if (is_own_get_regex(f)) return registered_regex(routerOs, attribute);
    return pyutil::call(f, {routerOs, attribute});
}

}  // namespace core
