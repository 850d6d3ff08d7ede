// The non-tabular parser's regexes: the caches of `compile`, and the future-match test.
#include "core/nontabular/regexes.hpp"
#include <vector>
#include "core/re_objects.hpp"
#include "pyutil/footprint.hpp"
#include "pyutil/hooks.hpp"
#include "pyutil/ops.hpp"
#include "pyutil/regex.hpp"
#include "pyutil/text.hpp"
#include "pyutil/weighed_cache.hpp"

namespace core::nontabular {

using namespace pyutil;

namespace {

// A cache of exact str keys, weighed in bytes (hashing and comparing exact
// str runs no Python code).  Letting go of a value may run Python code (a
// pattern's weak references), so that is done once the cache is whole again.
template <class Value>
class ByText {
public:
    explicit ByText(size_t limit) : cache_(limit) {}

    // The entry of `key`, made the most recently used; null when there is none.
    const Value* find(Handle key) {
        Entry* e = cache_.find(hash(key), [&](const Entry& e) { return same_text(e.key, key); });
        return e ? &e->value : nullptr;
    }

    // Keeps `value` for `key` (an exact str), weighing `bytes` with the
    // entry's own, unless it alone would weigh more than the whole budget.
    void put(Handle key, Value value, size_t bytes) {
        bytes += str_bytes(key);
        std::vector<Entry> gone;
        const size_t h = hash(key);
        cache_.erase(h, [&](const Entry& e) { return same_text(e.key, key); }, gone);
        cache_.put(h, Entry{borrow(key), std::move(value)}, bytes, [](const Entry&) { return size_t(0); }, gone);
    }

private:
    struct Entry {
        Object key;
        Value value;
    };
    static size_t hash(Handle key) { return hash_value(key); }

    WeighedCache<Entry> cache_;
};

// While core's `compile` is re.compile, one cache serves every parse: it
// answers what re.compile's own cache would.  Another `compile` is called at
// every use.  A record of a few hundred regexes of tens of characters keeps
// well under a MiB of patterns, one of 1,000 regexes of 800 characters about 7.
// Watches: core's `compile` binding, read before each call and again after it.
constexpr size_t compiled_limit = size_t(8) << 20;
constexpr size_t composed_limit = size_t(2) << 20;
ByText<Object>* shared_compiled = nullptr;
ByText<Regexes::Composed>* shared_composed = nullptr;

// core's `compile`, one watch for every use.
CachedGlobal& compile_binding() { return PYU_CACHED_GLOBAL(frame(), "compile"); }

}  // namespace

// ---------------------------------------------------------------------------
// The caches.

void make_shared_caches() {
    // never destroyed: they hold interpreter objects
    shared_compiled = new ByText<Object>(compiled_limit);
    shared_composed = new ByText<Regexes::Composed>(composed_limit);
}

Object Regexes::compile(Handle text) {
    sync();
    const bool cacheable = shared_ && is_exact_str(text);
    if (cacheable)
        if (const Object* hit = shared_compiled->find(text)) return *hit;
    // the call may rebind `compile` and reach this parse again, which resyncs
    Object fn = fn_;
    Object pattern = call(fn, {hoist_global_flags(text)});
    if (cacheable && still_bound(fn)) shared_compiled->put(text, pattern, pattern_bytes(pattern, text));
    return pattern;
}

Regexes::Composed Regexes::composed(Handle regex) {
    sync();
    const bool cacheable = shared_ && is_exact_str(regex);
    if (cacheable)
        if (const Composed* hit = shared_composed->find(regex)) return *hit;
    Composed c;
    Object fn = fn_;
    c.literal = compile(add(PYU_STR("(.*[\n])*.*"), regex));
    if (!still_bound(fn)) return c;  // compiled by a `compile` rebound meanwhile: not kept
    if (is_re_compile(fn_) && is_re_pattern(c.literal) && PyUnicode_Check(regex.ptr())) {
        // where its syntax allows, the lazy twin and a match from an offset answer as the literal does
        PatternTraits t = pattern_traits(regex);
        c.fast = true;
        c.from_offset = t.from_offset;
        if (t.lazy_ok) {
            Object text = hoist_global_flags(add(PYU_STR("(.*?[\n])*?.*?"), regex));
            try {
                c.lazy = call(re_compile(), {text});
            } catch (PyError&) {
                PyErr_Clear();  // the literal pattern serves alone
            }
        }
    }
    if (cacheable) {
        const size_t bytes = pattern_bytes(c.literal) + (c.lazy ? pattern_bytes(c.lazy) : 0);
        shared_composed->put(regex, c, bytes);
    }
    return c;
}

// Watches: the class tested against (an identity it owns), the ABC registrations (abc's cache token).
bool Regexes::is_iterable(Handle o) {
    Object abc = iterable_abc();
    PyTypeObject* type = Py_TYPE(o.ptr());
    PyObject* p = o.ptr();
    const bool builtin = o.is_none() || PyLong_CheckExact(p) || PyFloat_CheckExact(p) || PyBool_Check(p) ||
                         PyTuple_CheckExact(p) || PyList_CheckExact(p) || PyUnicode_CheckExact(p);
    if (!builtin || !isinstance_settled(abc)) return isinstance(o, abc);
    const uint64_t token = abc_cache_token();
    for (auto& known : iterable_)
        if (known.abc.is(abc) && known.type == type && known.token == token) return known.answer;
    // the test may run user code (an ABC's subclass hook) that registers a class
    const bool answer = isinstance(o, abc);
    if (abc_cache_token() == token) iterable_.push_back({abc, type, answer, token});
    return answer;
}

// Whether `fn`, which the caches in use were made for, is core's `compile` still.
bool Regexes::still_bound(Handle fn) const {
    return fn.is(fn_) && compile_binding().get().is(fn);
}

// core's `compile` as bound now, and the caches that go with it.
void Regexes::sync() {
    Object fn = compile_binding().get();
    if (fn.is(fn_)) return;
    fn_ = fn;
    // another `compile` is called at every use, as the steps call it
    shared_ = is_re_compile(fn);
}

// ---------------------------------------------------------------------------
// The future-match test.

namespace {

// Whether any pattern of regex_done matches the piece (by truth value).
bool any_done_matches(Handle regex_done, Handle piece) {
    Object it = iter(regex_done);
    while (Object pattern = pyutil::next(it))
        if (truth(match(pattern, piece))) return true;
    return false;
}

bool all_patterns(Handle regex_done) {
    PyObject* list = regex_done.ptr();
    if (!PyList_CheckExact(list)) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i)
        if (!is_re_pattern(PyList_GET_ITEM(list, i))) return false;
    return true;
}

// The rest of the text after the current line, as the pattern test and the
// per-line scan see it, exactly as written: a copy, split at every line feed.
Object future_literal(const Regexes::Composed& c, Handle text, Py_ssize_t start, Handle regex_done) {
    Object remainder = getitem(text, new_slice(integer(start), Py_None));
    if (!truth(match(c.literal, remainder))) return boolean(false);
    Object pieces = iter(call_method(remainder, PYU_STR("split"), {PYU_STR("\n")}));
    while (Object raw = pyutil::next(pieces)) {
        Object piece = without_cr(raw);
        Object occurs = match(c.literal, piece);
        if (any_done_matches(regex_done, piece)) return boolean(false);
        if (truth(occurs)) return boolean(true);
    }
    return borrow(Py_None);
}

// The same answer, with the cost bounded by the section: the per-line scan
// decides first, and the whole-rest test runs only when the scan did not
// already give False, lazily from the current line's end.
Object future_bounded(const Regexes::Composed& c, Handle text, Py_ssize_t start, Handle regex_done) {
    Handle test = c.lazy ? c.lazy : c.literal;
    const Py_ssize_t n = length(text);
    Object verdict = borrow(Py_None);
    for (Py_ssize_t pos = start;;) {
        Py_ssize_t nl = find_char(text, '\n', pos, n);
        Object piece = slice_without_cr(text, pos, nl < 0 ? n : nl);
        bool occurs = truth(match(test, piece));
        if (any_done_matches(regex_done, piece)) return boolean(false);
        if (occurs) {
            verdict = boolean(true);
            break;
        }
        if (nl < 0) break;
        pos = nl + 1;
    }
    Object found = c.from_offset ? match(test, text, start) : match(test, substring(text, start, n));
    if (!truth(found)) return boolean(false);
    return verdict;
}

}  // namespace

Object future_match(const Regexes::Composed& c, Handle text, Py_ssize_t start, Handle regex_done) {
    if (c.fast && is_exact_str(text) && all_patterns(regex_done))
        return future_bounded(c, text, start, regex_done);
    return future_literal(c, text, start, regex_done);
}

}  // namespace core::nontabular
