// oper_fill_tabular: the tabular parser of core on a device's output (or the
// caller's text); all the work happens in the constructor.
#include "pyutil/hooks.hpp"
#include "pyutil/text.hpp"
#include "textloom/textloom.hpp"

namespace textloom {
namespace {

using namespace pyutil;

// An int (bool included) becomes a one-element list; a list stays the caller's object.
Object index_list(Handle index) {
    // PyLong_Check accepts bool, so index=True becomes [True] and index=2 becomes [2].
    if (PyLong_Check(index.ptr())) {
        Object list = new_list();
        append(list, index);
        return list;
    }
    // A list is returned as the same object, so later changes through self.index reach the
    // caller's list.
    if (PyList_Check(index.ptr())) return borrow(index);
    // Anything else, such as the tuple (1, 2), raises ValueError with the text '(1, 2) is not an
    // int or list of ints'.
    raise(PyExc_ValueError, add(str(index), PYU_STR(" is not an int or list of ints")));
}

// Whether the statement `text_to_parse[name] += "\n"` would read `table` and
// `name` again without running user code: then nobody can tell a text stored
// with its line feed at once from one stored first without it.
bool unobserved(Handle self, Handle table, Handle name) {
    // An exact dict with only str keys and an exact str name mean hashing and comparison run no
    // user code; any failed test sends the caller down the slow path.
    if (!PyDict_CheckExact(table.ptr()) || !only_str_keys(table.ptr()) || !PyUnicode_CheckExact(name.ptr()) ||
        !reads_plainly(frame().module(), PYU_STR("core")))
        return false;
    Object core = core_module();
    if (!reads_plainly(core, PYU_STR("text_to_parse")) || !reads_plainly(self, PYU_STR("_device"))) return false;
    Object device = getattr(self, PYU_STR("_device"));
    // Identity with the objects fetched earlier shows the two statements would read those same
    // objects.
    return reads_plainly(device, PYU_STR("name")) && getattr(core, PYU_STR("text_to_parse")).is(table) &&
           getattr(device, PYU_STR("name")).is(name);
}

// In core.text_to_parse, with name the device's name:
//     text_to_parse[name] = text_to_parse[name].replace("\r\n", "\n")
//     text_to_parse[name] += "\n"
// each statement reading the table and the name afresh, in Python's order.
void normalise_stored_text(Handle self) {
    Object text = stored_text(self);
    // Bytes output is refused before anything is written back to the table.
    if (is_bytes(text)) raise_bytes_item("core.text_to_parse", device_name(self), text);
    // For a str subclass its own replace runs first, before the table and name are read, matching
    // Python, which evaluates the right side of an assignment before its subscript target.
    const bool exact = PyUnicode_CheckExact(text.ptr());
    Object replaced = exact ? Object() : call_method(text, PYU_STR("replace"), {PYU_STR("\r\n"), PYU_STR("\n")});
    Object table = core_attr(PYU_STR("text_to_parse"));
    Object name = device_name(self);
    // The fast path needs an exact str, since only then is the one-pass result indistinguishable
    // from running the two statements.
    if (exact && unobserved(self, table, name)) {
        setitem(table, name, crlf_to_lf_plus_lf(text));  // both statements in one pass over the text
        return;
    }
    if (exact) replaced = replace(text, PYU_STR("\r\n"), PYU_STR("\n"));
    setitem(table, name, replaced);
    // The table and the name are read again because the first store may have run user code that
    // rebinds them.
    table = core_attr(PYU_STR("text_to_parse"));
    name = device_name(self);
    Object stored = getitem(table, name);
    // inplace_add gives += semantics, so a str subclass with its own __iadd__ decides the stored
    // result.
    setitem(table, name, inplace_add(stored, PYU_STR("\n")));
}

Object init_body(const Args& a) {
    PyObject* self = a[0];
    PyObject *device = a[1], *show_command = a[2], *refresh_cache = a[3], *header_fields = a[4],
             *table_terminal_pattern = a[5], *index = a[6], *skip_header = a[7], *table_title_pattern = a[8],
             *right_justified = a[9], *label_fields = a[10], /* a[11]: is_run_command, unused */
        *skip_line = a[12], *device_conn_alias = a[13], *device_output = a[14], *device_os = a[15],
             *delimiter = a[16];
    // Bytes output is refused before any attribute is set on self.
    refuse_bytes_output(device_output);
    setattr(self, PYU_STR("entries"), new_dict());
    setattr(self, PYU_STR("_refresh_cache"), refresh_cache);
    setattr(self, PYU_STR("_refresh_cache_init"), refresh_cache);
    setattr(self, PYU_STR("_show_command"), show_command);
    // The attributes set above are in place before str(self) builds the error message.
    if (!choose_device(self, device, device_conn_alias, device_output, device_os)) {
        Object text = str(self);
        raise_missing_device(percent_format(PYU_STR("Neither 'device' nor 'device_output' (device output might be "
                                                    "empty) has been passed when calling '%s'"),
                                            {text}),
                             device_output);
    }
    // self.index holds the normalised list, while the base constructor below is passed the
    // original index.
    setattr(self, PYU_STR("index"), index_list(index));
    // acquire_text runs first because normalise_stored_text works on the text already stored for
    // the device.
    acquire_text(self, device_output);
    normalise_stored_text(self);
    // core's constructor itself, not the next class in the MRO; the index as given
    Object base = core_attr(PYU_STR("column_table_result_core_t"));
    Object base_init = getattr(base, PYU_STR("__init__"));
    call(base_init, {self, header_fields, table_terminal_pattern, index, skip_header, table_title_pattern,
                     right_justified, label_fields, skip_line, device_name(self), delimiter});
    return borrow(Py_None);
}
// Unlike oper_fill, refresh_cache defaults to True here, and index defaults to 0, which index_list
// turns into [0].
FunctionSpec init_spec{"__init__", "oper_fill_tabular.__init__",
                       {{"self"}, {"device", None}, {"show_command", None}, {"refresh_cache", true},
                        {"header_fields", None}, {"table_terminal_pattern", None}, {"index", 0},
                        {"skip_header", None}, {"table_title_pattern", None}, {"right_justified", false},
                        {"label_fields", None}, {"is_run_command", false}, {"skip_line", None},
                        {"device_conn_alias", None}, {"device_output", None}, {"device_os", None},
                        {"delimiter", ""}},
                       init_body,
                       R"doc(Parse a table of the command's output (or of device_output) into entries.

header_fields, table_terminal_pattern, index, skip_header, table_title_pattern,
right_justified, label_fields, skip_line, delimiter: the table settings of
    core.column_table_result_core_t (see column_result_t.__init__); with
    header_fields None, get_init_info gives them. header_fields and
    label_fields are lists of one text per column: a text alone is read letter
    by letter, and a label_fields too short puts the last columns into its last
    key's cell, silently (one too long raises IndexError).
refresh_cache: True (the default) runs the command; False parses the device's
    last output in the shared cache (with none, the command runs).
is_run_command: accepted and unused.
device, show_command, device_conn_alias, device_output, device_os: as for
    oper_check. Carriage returns before line feeds are dropped from the output,
    and a line feed is appended.)doc"};

const char* const doc = R"doc(Parse the tabular output of a show command into nested `entries`.

    >>> from mirel.textloom import oper_fill_tabular
    >>> table = oper_fill_tabular(device_output=(
    ...     'Address         Age  Hardware Addr   Interface\n'
    ...     '10.0.0.1        5    0011.2233.4455  Ethernet1/1\n'),
    ...     header_fields=['Address', 'Age', 'Hardware Addr', 'Interface'])
    >>> table.entries['10.0.0.1']['Interface']
    'Ethernet1/1'

Subclasses fix the settings in their own __init__ and override the parser's hooks
(cleanup_entry_field, get_init_info, add_entry), field_mapping and
table_title_mapping.)doc";

}  // namespace

// The class derives from the table_core passed in and defines only __init__.
Object make_oper_fill_tabular_class(Handle table_core) {
    return make_subclass("oper_fill_tabular", table_core, doc, make_method<init_spec>(frame()));
}

}  // namespace textloom
