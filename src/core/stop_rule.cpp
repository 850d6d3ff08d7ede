#include "core/stop_rule.hpp"
#include <iterator>
#include <list>
#include <unordered_map>
#include "core/nontabular_regexes.hpp"
#include "pyutil/hooks.hpp"
#include "pyutil/ops.hpp"
#include "pyutil/regex.hpp"

namespace core {

using namespace pyutil;

struct StopRule::Entry {
    std::vector<StopRule::Key> keys;  // the set's patterns, by what they match
    size_t hash = 0;                  // of those keys
    Object combined;                  // the alternation that tests the whole set; null: none (yet)
    bool settled = false;             // `combined` is final: built, or the set cannot have one
    long lines = 0;                   // lines it was tested on, pattern by pattern or as parts
    size_t cost = 0;                  // what building its alternation costs, in match calls
    size_t weight = 0;                // the bytes it holds but for its texts, which are weighed once for all sets
    bool kept = false;                // in the cache; one let go of still serves the parses that hold it
    std::list<StopRule::Set>::iterator at;  // its place in the order of use, while kept
};

namespace {

using Entry = StopRule::Entry;
using Key = StopRule::Key;
using Set = StopRule::Set;

// What compiling a branch of an alternation costs, in separate match calls:
// about ten a character of its text, and no less than 256.
constexpr size_t calls_per_char = 10;
constexpr size_t calls_per_branch = 256;
// The most patterns a set has an alternation for as a whole, and the smallest block of a longer one.
constexpr size_t block = 16;
// What the kept sets may hold together, in bytes: their alternations, their
// texts and their own records.
constexpr size_t kept_limit = size_t(4) << 20;

// The bytes of an exact str.
size_t str_bytes(PyObject* text) {
    const size_t length = static_cast<size_t>(PyUnicode_GET_LENGTH(text)) + 1;
    if (PyUnicode_IS_COMPACT_ASCII(text)) return sizeof(PyASCIIObject) + length;
    return sizeof(PyCompactUnicodeObject) + length * PyUnicode_KIND(text);
}

// The bytes a set holds but for its texts: its record, its place in the cache, its keys.
size_t record_bytes(size_t size) { return sizeof(Entry) + 8 * sizeof(void*) + size * sizeof(Key); }

// The bytes of a compiled alternation and of its text.
size_t compiled_bytes(Handle combined, Handle source) {
    const size_t code = PyLong_AsSize_t(call_method(combined, PYU_STR("__sizeof__"), {}).ptr());
    if (code == static_cast<size_t>(-1)) check_no_error();
    return code + str_bytes(source.ptr());
}

// A set's alternation is a branch "(?:text)|" per pattern.
size_t build_cost(const Key* keys, size_t size) {
    size_t cost = 0;
    for (size_t i = 0; i < size; ++i) {
        const size_t chars = static_cast<size_t>(PyUnicode_GET_LENGTH(keys[i].text.ptr())) + 5;
        cost += std::max(calls_per_branch, chars * calls_per_char);
    }
    return cost;
}

size_t hash_of(const Key* keys, size_t size) {
    size_t hash = size;
    for (size_t i = 0; i < size; ++i)
        hash = (hash * 1000003) ^ static_cast<size_t>(PyObject_Hash(keys[i].text.ptr())) ^ static_cast<size_t>(keys[i].flags);
    return hash;
}

bool same_keys(const std::vector<Key>& kept, const Key* keys) {
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i].flags != keys[i].flags || !same_or_equal(kept[i].text, keys[i].text)) return false;
    return true;
}

// The sets kept across parses, most recently used first, keyed by the texts
// and flags of their patterns: two patterns that share both match alike, so
// an entry holds for as long as it lives, whatever compiled its patterns.
class Kept {
public:
    // The set of `keys[0:size]`, found (and made the most recently used) or
    // added.  What is let go of to stay within the budget goes to `dropped`, to
    // be released where running Python code is safe.
    Set get(const Key* keys, size_t size, std::vector<Set>& dropped) {
        const size_t hash = hash_of(keys, size);
        auto range = index_.equal_range(hash);
        for (auto it = range.first; it != range.second; ++it) {
            Entry& e = *it->second;
            if (e.keys.size() != size || !same_keys(e.keys, keys)) continue;
            order_.splice(order_.begin(), order_, e.at);
            return *e.at;
        }
        auto e = std::make_shared<Entry>();
        e->keys.assign(keys, keys + size);
        e->hash = hash;
        e->weight = record_bytes(size);
        e->cost = build_cost(keys, size);
        order_.push_front(e);
        e->at = order_.begin();
        e->kept = true;
        index_.emplace(hash, e.get());
        total_ += e->weight;
        for (const Key& k : e->keys)
            if (++texts_[k.text.ptr()] == 1) total_ += str_bytes(k.text.ptr());
        trim(dropped);
        return e;
    }

    // `e`, kept or let go of, has its alternation now, of `bytes` bytes.
    void built(Entry& e, size_t bytes, std::vector<Set>& dropped) {
        ++builds;
        e.weight += bytes;
        if (!e.kept) return;
        total_ += bytes;
        trim(dropped);
    }

    uint64_t builds = 1;  // alternations built by any parse, counted from 1

private:
    void trim(std::vector<Set>& dropped) {
        while (total_ > kept_limit && !order_.empty()) {
            Set e = std::move(order_.back());
            order_.pop_back();
            auto range = index_.equal_range(e->hash);
            for (auto it = range.first; it != range.second; ++it)
                if (it->second == e.get()) {
                    index_.erase(it);
                    break;
                }
            e->kept = false;
            total_ -= e->weight;
            for (const Key& k : e->keys) {
                auto held = texts_.find(k.text.ptr());
                if (--held->second) continue;
                total_ -= str_bytes(k.text.ptr());
                texts_.erase(held);
            }
            dropped.push_back(std::move(e));
        }
    }

    std::list<Set> order_;
    std::unordered_multimap<size_t, Entry*> index_;
    // the texts the kept sets hold, each weighed once: how many keys hold it
    std::unordered_map<PyObject*, size_t> texts_;
    size_t total_ = 0;
};

// Shared by every parse; never destroyed, as it holds interpreter objects.
Kept& kept() {
    static Kept& k = *new Kept();
    return k;
}

// The text of the pattern that tests a set of patterns at once; a null object
// when the set has none: flags that differ, or a pattern the reader cannot be
// sure of as a branch.
Object alternation_source(const std::vector<Key>& keys) {
    std::vector<Object> sources;
    for (const Key& k : keys) {
        if (k.flags != keys.front().flags) return Object();
        sources.push_back(k.text);
    }
    return alternation(sources, keys.front().flags);
}

Object compiled_or_none(Handle source, long flags) {
    try {
        return nontabular::re_compiled_uncached(source, flags);
    } catch (const PyError&) {
        // too large or otherwise refused: the set is tested pattern by pattern
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        PyErr_Clear();
        return Object();
    }
}

// Whether core's own dict binds `name` to `fn` (a built-in of that name is none of re's).
bool bound_to(PyObject* globals, PyObject* name, Handle fn) {
    PyObject* value = PyDict_GetItemWithError(globals, name);
    if (!value) check_no_error();
    return value == fn.ptr();
}

}  // namespace

bool StopRule::names_are_re() {
    PyObject* globals = frame().globals().ptr();
    const uint64_t before = dict_version(globals);
    if (enabled_.version && enabled_.version == before) return enabled_.answer;
    const bool answer = bound_to(globals, PYU_STR("compile"), re_compile()) && bound_to(globals, PYU_STR("match"), re_match());
    // kept only when the dict did not change meanwhile
    enabled_ = {dict_version(globals) == before ? before : 0, answer};
    return answer;
}

// Makes view_ the list's patterns, keeping what it knows of the prefix it
// shares with the set last tested; false when an item is no re pattern of a
// str.  Runs no Python code: what it lets go of is released at the next test.
bool StopRule::sync(PyObject* regex_done) {
    const size_t n = static_cast<size_t>(PyList_GET_SIZE(regex_done));
    size_t same = 0;
    while (same < n && same < view_.size() && PyList_GET_ITEM(regex_done, same) == view_[same].ptr()) ++same;
    if (same == n && view_.size() == n) return true;
    truncate(same);
    for (size_t i = same; i < n; ++i) {
        PyObject* pattern = PyList_GET_ITEM(regex_done, i);
        if (!nontabular::is_re_pattern(pattern)) return false;
        // an re pattern's members, read without running Python code
        Object text = getattr(borrow(pattern), PYU_STR("pattern"));
        if (!PyUnicode_CheckExact(text.ptr())) return false;
        const long flags = PyLong_AsLong(getattr(borrow(pattern), PYU_STR("flags")).ptr());
        view_.push_back(borrow(pattern));
        keys_.push_back({std::move(text), flags});
    }
    return true;
}

// The view cut to its first `size` patterns, with the sets of its runs that lie within them.
void StopRule::truncate(size_t size) {
    planned_size_ = 0;
    std::move(view_.begin() + size, view_.end(), std::back_inserter(dropped_patterns_));
    view_.resize(size);
    keys_.resize(size);  // exact str: letting go of them runs no Python code
    auto cut = [this](std::vector<Set>& sets, size_t keep) {
        if (sets.size() <= keep) return;
        std::move(sets.begin() + keep, sets.end(), std::back_inserter(dropped_));
        sets.resize(keep);
    };
    cut(prefixes_, size + 1);
    for (size_t level = 0; level < blocks_.size(); ++level) cut(blocks_[level], size / (block << level));
}

// What a test of the view matches, and the sets that wait to be built.
void StopRule::plan() {
    tests_.clear();
    waiting_.clear();
    const size_t n = view_.size();
    if (n <= block) {
        add_prefix(n);
    } else {
        const size_t blocks = n / block;
        size_t start = 0;  // in blocks
        size_t level = 0;
        while (blocks >> (level + 1)) ++level;
        for (size_t l = level + 1; l-- > 0;) {
            if (!(blocks >> l & 1)) continue;
            add_block(l, start >> l);
            start += size_t(1) << l;
        }
        tests_.insert(tests_.end(), view_.begin() + blocks * block, view_.end());
    }
    planned_size_ = n;
    planned_builds_ = kept().builds;
}

// The first `size` patterns, at most `block`, as one set.
void StopRule::add_prefix(size_t size) {
    if (size == 1) {
        tests_.push_back(view_[0]);
        return;
    }
    if (prefixes_.size() <= size) prefixes_.resize(size + 1);
    Set& e = prefixes_[size];
    if (!e) e = kept().get(keys_.data(), size, dropped_);
    if (e->combined) {
        tests_.push_back(e->combined);
        return;
    }
    tests_.insert(tests_.end(), view_.begin(), view_.begin() + size);
    if (!e->settled) waiting_.push_back(e);
}

// A block by its alternation; without one yet, by its halves (its patterns for the smallest).
void StopRule::add_block(size_t level, size_t index) {
    Set e = block_set(level, index);
    if (e->combined) {
        tests_.push_back(e->combined);
        return;
    }
    if (level == 0) {
        tests_.insert(tests_.end(), view_.begin() + index * block, view_.begin() + (index + 1) * block);
    } else {
        add_block(level - 1, 2 * index);
        add_block(level - 1, 2 * index + 1);
    }
    if (!e->settled) waiting_.push_back(e);
}

StopRule::Set StopRule::block_set(size_t level, size_t index) {
    if (blocks_.size() <= level) blocks_.resize(level + 1);
    std::vector<Set>& row = blocks_[level];
    if (row.size() <= index) row.resize(index + 1);
    if (!row[index]) {
        const size_t width = block << level;
        row[index] = kept().get(keys_.data() + index * width, width, dropped_);
    }
    return row[index];
}

// A set is built once the separate match calls it was tested with have cost
// what its compiling does; a parse builds one alternation, and more only while
// it has made more separate match calls than the compiling of all it builds costs.
bool StopRule::may_build(const Entry& e) const {
    if (static_cast<size_t>(e.lines) * e.keys.size() < e.cost) return false;
    return built_ == 0 || built_ + e.cost <= calls_;
}

void StopRule::build(const Set& e) {
    built_ += e->cost;
    Object source = alternation_source(e->keys);
    Object combined = source ? compiled_or_none(source, e->keys.front().flags) : Object();
    if (e->settled) return;  // by a parse that the compiling ran
    e->combined = std::move(combined);
    e->settled = true;
    kept().built(*e, e->combined ? compiled_bytes(e->combined, source) : 0, dropped_);
}

bool StopRule::may_match(Handle regex_done_h, Handle line_h) {
    // letting go of patterns may run Python code (their weak references): before the list is read
    dropped_patterns_.clear();
    dropped_.clear();
    PyObject* regex_done = regex_done_h.ptr();
    PyObject* line = line_h.ptr();
    if (!PyList_CheckExact(regex_done) || !PyUnicode_CheckExact(line)) return true;
    if (PyList_GET_SIZE(regex_done) == 0) return false;
    // the lookups may run Python code (a colliding key's __eq__): the list is read after them
    if (!names_are_re()) return true;
    if (!sync(regex_done)) return true;
    if (planned_size_ != view_.size() || planned_builds_ != kept().builds) plan();
    for (const Set& e : waiting_) ++e->lines;
    for (const Set& e : waiting_) {
        if (e->settled || !may_build(*e)) continue;
        // compiling runs Python code: this line is left to the separate test
        build(Set(e));
        return true;
    }
    for (const Object& test : tests_) {
        ++calls_;
        if (!nontabular::match(test, line).is_none()) return true;
    }
    return false;
}

}  // namespace core
