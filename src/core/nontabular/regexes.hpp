// The non-tabular parser's regexes, and the future-match test built on them.
//
// A regex is compiled through core's `compile` once per text.
#pragma once
#include <vector>
#include "core/core.hpp"
#include "pyutil/hooks.hpp"
#include "pyutil/ops.hpp"

namespace core::nontabular {

// The caches that every parse shares, made when the class is made and kept
// for the life of the process.
void make_shared_caches();

class Regexes {
public:
    // The future-match pattern of one regex.
    struct Composed {
        Object literal;            // "(.*[\n])*.*" + regex, through `compile`
        Object lazy;               // its lazy twin, or null
        bool fast = false;         // both are re patterns: bounded evaluation allowed
        bool from_offset = false;  // the whole-rest test may match the text from an offset
    };

    // compile(text), the flags it holds moved to its front.
    Object compile(Handle text);
    // The future-match pattern of `regex`.
    Composed composed(Handle regex);
    // isinstance(o, Iterable) remembered per exact built-in type for this parse.
    bool is_iterable(Handle o);

private:
    void sync();
    bool still_bound(Handle fn) const;

    struct Known {
        Object abc;
        PyTypeObject* type;
        bool answer;
        uint64_t token;  // abc_cache_token() when it was found
    };

    Object fn_;            // core's `compile` as the caches were made for
    bool shared_ = false;  // it is re.compile: the shared caches answer for it
    std::vector<Known> iterable_;
};

// Whether the composed regex occurs in `text` below `start` before a pattern
// of regex_done matches a line: True, False, or None when the text ends first.
Object future_match(const Regexes::Composed& c, Handle text, Py_ssize_t start, Handle regex_done);

}  // namespace core::nontabular
