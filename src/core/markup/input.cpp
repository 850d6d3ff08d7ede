// The markup compiler's input reader: OS, CMD, SHOWCMD, PREFIX headers and MARKUP sections.
//
// Each block is handed to convert_output.
#include "core/markup/compiler.hpp"
#include "pyutil/text.hpp"

namespace core::markup {

using namespace pyutil;

namespace {

// Group 1 of `pattern` matched at the start of `line`, or a null object.
Object header_value(Handle pattern, Handle line) {
    Object m = re_match(pattern, line);
    return m.is_none() ? Object() : group(m, 1);
}

// Reads the lines once, keeping the latest CMD, SHOWCMD and PREFIX values and the OS, and collects
// each MARKUP block's lines; a block is handed to convert_output when the next OS or
// CMD/SHOWCMD/PREFIX header arrives, or when the lines end.
Object process_body(const Args& a) {
    Handle self = a[0];
    Handle markup_iterator = a[1];
    if (!assertions_disabled() && !isinstance(markup_iterator, iterable_abc()))
        raise(PyExc_AssertionError, "Must provide an iterator to process_marked_up_input.");
    // The join character (default "-") is stored on self before any line is read.
    setattr(self, PYU_STR("_autoKeyJoinChar"), a[2]);
    // All four texts start as the empty string and the OS as None, so a block with no headers
    // before it is handed over with empty values and OS None.
    Object cmd = borrow(empty_str()), showcmd = cmd, prefix = cmd, markup = cmd;
    Object os = borrow(Py_None), oldos;
    bool inmarkup = false;
    call_method(global(PYU_STR("logger")), PYU_STR("debug"), {PYU_STR("process_marked_up_input")});

    // The argument order is showcmd, prefix, markup, OS, cmd.
    auto hand_over = [&](Handle block_os) {
        call_method(self, PYU_STR("convert_output"), {showcmd, prefix, markup, block_os, cmd});
    };
    Object lines = iter(markup_iterator);
    Py_ssize_t line_number = 0;
    // next gives a null object at the end of the lines; line_number counts every line from 0,
    // empty ones included, because continue still runs the increment.
    for (Object line; (line = next(lines)); ++line_number) {
        if (!truth(line)) continue;
        if (Object value = header_value(PYU_STR("OS: (.+)"), line)) {
            // The previous OS is kept so that pending markup is handed over under the OS it was
            // read with, not the one just announced.
            oldos = os;
            os = call_method(value, PYU_STR("lower"), {});
            Object oses = global(PYU_STR("supported_oses"));
            if (!assertions_disabled() && !contains(oses, os))
                raise(PyExc_AssertionError, format(PYU_STR("Unknown OS {}, must be one of {}"), {os, oses}));
            if (truth(markup)) {
                hand_over(oldos);
                // After an OS switch the three headers become None, while after another header
                // they become the empty string.
                cmd = showcmd = prefix = borrow(Py_None);
                markup = borrow(empty_str());
            }
            inmarkup = false;
            continue;
        }
        Object* target = nullptr;
        Object value;
        // re_match anchors at the line start, so a "SHOWCMD: x" line fails the CMD pattern and
        // reaches the SHOWCMD test.
        if ((value = header_value(PYU_STR("CMD: (.+)"), line))) target = &cmd;
        else if ((value = header_value(PYU_STR("SHOWCMD: (.+)"), line))) target = &showcmd;
        else if ((value = header_value(PYU_STR("PREFIX: (.+)"), line))) target = &prefix;
        if (target) {
            // A header after collected markup closes that block: it is handed over and all four
            // texts reset before the new value is stored, so the header belongs to the next block.
            if (truth(markup)) {
                hand_over(os);
                cmd = showcmd = prefix = markup = borrow(empty_str());
            }
            *target = value;
            inmarkup = false;
            continue;
        }
        // With assertions on, a MARKUP line right after another, or one while earlier markup is
        // still pending, raises AssertionError.
        if (!re_match(PYU_STR("MARKUP:"), line).is_none()) {
            if (!assertions_disabled()) {
                if (inmarkup)
                    raise(PyExc_AssertionError,
                          format(PYU_STR("Found two back-to-back MARKUP sections at line number {}."),
                                 {integer(line_number)}));
                if (truth(markup)) raise(PyExc_AssertionError, "error processing marked-up input.");
            }
            inmarkup = true;
            continue;
        }
        if (inmarkup) {
            markup = concat(markup, line);
            // A line without its own line feed gets one, e.g. "abc" becomes "abc\n"; lines read
            // from a file keep theirs.
            if (!str_contains(line, PYU_STR("\n"))) markup = concat(markup, PYU_STR("\n"));
        }
    }
    // Markup that was followed by a header has already been handed over; only the block still open
    // at the end goes here.
    if (inmarkup && truth(markup)) hand_over(os);
    return borrow(Py_None);
}

}  // namespace

FunctionSpec process_spec{"process_marked_up_input", "_mk_textloom_t.process_marked_up_input",
                          {{"self"}, {"markup_iterator"}, {"auto_key_join_char", "-"}}, process_body,
                          "Read marked-up input lines: the OS, CMD, SHOWCMD and PREFIX sections in any "
                          "order, the MARKUP section always last."};

}  // namespace core::markup
