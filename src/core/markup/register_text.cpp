// The markup compiler's registration text: its tables' displays and the call of extend.
//
// show_commands and regex (and regex_tags) are displayed over what the
// compiler holds.
#include "core/markup/compiler.hpp"
#include <algorithm>
#include <utility>
#include <vector>

namespace core::markup {

using namespace pyutil;

namespace {

// One command tag's display data, with the regex and tag entries read from the OS text the command
// came from.
struct Command {
    Object tag, text, regex_entries, tag_entries;
};

struct OsGroup {
    Object name;  // lower case
    std::vector<Command> commands;
};

// One group per OS name in code-point order of the OS texts.  The default
// "WEND" and an explicit "wend" are one group (the explicit entry winning a
// command tag both hold): two displays under one name would keep only the later.
std::vector<OsGroup> os_groups(Handle self) {
    // Each table is keyed first by OS text and then by command tag.
    Object commands = getattr(self, PYU_STR("_commands"));
    Object regexdict = getattr(self, PYU_STR("_regexdict"));
    Object keydict = getattr(self, PYU_STR("_regexkeydict"));
    // A vector searched linearly keeps groups in the order their lower-cased names first appear
    // among the sorted OS texts.
    std::vector<std::pair<Object, Object>> merged;  // name, dict tag -> (os text, text)
    Object oses = iter(sorted(commands));
    while (Object os = next(oses)) {
        Object name = call_method(os, PYU_STR("lower"), {});
        // True only when the OS text is already lower case, e.g. "wend" but not "WEND".
        const bool explicit_name = same_or_equal(name, os);
        auto slot = merged.begin();
        while (slot != merged.end() && !same_or_equal(slot->first, name)) ++slot;
        if (slot == merged.end()) slot = merged.insert(merged.end(), {name, new_dict()});
        Object items = iter(call_method(getitem(commands, os), PYU_STR("items"), {}));
        while (Object item = next(items)) {
            Object tag, text;
            unpack2(item, tag, text);
            // Within a group the first OS text to give a tag keeps it, unless a later lower-case
            // text gives it too: sorted puts "WEND" before "wend", so "wend" overwrites.
            if (contains(slot->second, tag) && !explicit_name) continue;
            // The OS text is stored with the command text so that its entries are looked up under
            // that same OS.
            setitem(slot->second, tag, tuple({os, text}));
        }
    }
    std::vector<OsGroup> groups;
    for (auto& [name, by_tag] : merged) {
        OsGroup g{name, {}};
        // Commands within a group are shown in tag order.
        Object items = iter(sorted(call_method(by_tag, PYU_STR("items"), {})));
        while (Object item = next(items)) {
            Object tag, source, os, text;
            unpack2(item, tag, source);
            unpack2(source, os, text);
            g.commands.push_back(
                {tag, text, getitem(getitem(regexdict, os), tag), getitem(getitem(keydict, os), tag)});
        }
        groups.push_back(std::move(g));
    }
    return groups;
}

void add_show_commands(TextBuilder& text, const std::vector<OsGroup>& groups) {
    text << PYU_STR("show_commands = {\n");
    for (const OsGroup& g : groups) {
        Py_ssize_t width = 0;
        // Each tag is padded to the longest tag in its group, e.g. tags "a" and "abc" give width 3
        // and two spaces after 'a', so the colons line up.
        for (const Command& c : g.commands) width = std::max(width, length(c.tag));
        // The doubled brace produces a single literal brace in the output.
        text << format(PYU_STR("    {}: {{\n"), {literal(g.name)});
        for (const Command& c : g.commands) {
            Object pad = multiply(PYU_STR(" "), integer(width - length(c.tag)));
            text << format(PYU_STR("        {}{}: {},\n"), {literal(c.tag), pad, literal(c.text)});
        }
        text << PYU_STR("    },\n");
    }
    text << PYU_STR("}\n");
}

// The regex or regex_tags display: per command a comment title and its entry lines.
void add_entries(TextBuilder& text, const std::vector<OsGroup>& groups, bool tags) {
    // regex_tags holds a list per OS, while regex holds a dict per OS.
    text << (tags ? PYU_STR("regex_tags = {\n") : PYU_STR("regex = {\n"));
    for (const OsGroup& g : groups) {
        text << format(tags ? PYU_STR("    {}: [\n") : PYU_STR("    {}: {{\n"), {literal(g.name)});
        for (const Command& c : g.commands) {
            text << PYU_STR("        #\n");
            text << format(PYU_STR("        # {} ({})\n"), {comment_text(c.tag), literal(c.text)});
            text << PYU_STR("        #\n");
            // The entry text is inserted as it stands, so it must already be lines written in the
            // display's syntax.
            text << (tags ? c.tag_entries : c.regex_entries);
            text << PYU_STR("\n");
        }
        text << (tags ? PYU_STR("    ],\n") : PYU_STR("    },\n"));
    }
    text << PYU_STR("}\n");
}

Object generate_output_body(const Args& a) {
    Handle self = a[0];
    const bool with_tags = truth(a[1]);
    // The package form imports the package as tlpkg; the other form imports its core as tlcore,
    // and the extend call uses the same prefix.
    const bool package_form = truth(a[2]);
    std::vector<OsGroup> groups = os_groups(self);
    TextBuilder text;
    text << (package_form ? PYU_STR("from mirel import textloom as tlpkg\n")
                          : PYU_STR("from mirel.textloom import core as tlcore\n"));
    add_show_commands(text, groups);
    add_entries(text, groups, false);
    // regex_tags is shown only when asked for, and extend then receives it as a third argument.
    if (with_tags) add_entries(text, groups, true);
    if (package_form)
        text << (with_tags ? PYU_STR("tlpkg.extend (regex, show_commands, regex_tags)\n")
                           : PYU_STR("tlpkg.extend (regex, show_commands)\n"));
    else
        text << (with_tags ? PYU_STR("tlcore.extend (regex, show_commands, regex_tags)\n")
                           : PYU_STR("tlcore.extend (regex, show_commands)\n"));
    return text.joined();
}

}  // namespace

// Both flags default to false, giving the core import and two-argument extend.
FunctionSpec generate_output_spec{"generate_output", "_mk_textloom_t.generate_output",
                                  {{"self"}, {"generate_regex_tags", false}, {"called_from_textloom", false}},
                                  generate_output_body,
                                  "The registration text: show_commands, regex (and regex_tags) and the call "
                                  "of extend."};

}  // namespace core::markup
