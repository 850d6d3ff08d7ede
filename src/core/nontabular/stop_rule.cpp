// The stop rule's test: the consumed patterns tried in alternations, kept across parses.
#include "core/nontabular/stop_rule.hpp"
#include <algorithm>
#include <cstring>
#include <iterator>
#include <list>
#include <unordered_map>
#include "core/re_objects.hpp"
#include "pyutil/footprint.hpp"
#include "pyutil/hooks.hpp"
#include "pyutil/ops.hpp"
#include "pyutil/regex.hpp"

namespace core {

using namespace pyutil;

struct StopRule::Entry {
    std::vector<StopRule::Key> keys;  // the set's patterns, by what they match
    bool probe = false;               // its last pattern is the one a parse names as the next
    size_t hash = 0;                  // of those keys and `probe`
    Object combined;                  // the alternation that tests the whole set; null: none (yet)
    Py_ssize_t mark = 0;              // for a probe: the group after the next pattern's branch
    bool settled = false;             // `combined` is final: built, or the set cannot have one
    unsigned failed = 0;              // builds that failed: each doubles the calls the next one waits for
    size_t paid = 0;                  // match calls its patterns were tested with, one by one or as parts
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
// What a parse may compile before its separate match calls paid for it: one
// alternation of a block of short patterns, or one that costs at most
// `build_share` times its work so far (a line's own work in the parse costs
// about `calls_per_line` match calls).
constexpr size_t small_build = 2 * block * calls_per_branch;
constexpr size_t build_share = 8;
constexpr size_t calls_per_line = 4;
// What the kept sets may hold together, in bytes: their alternations, their
// texts and their own records.
constexpr size_t kept_limit = size_t(4) << 20;

// The bytes a set holds but for its texts and its alternation: its record
// with its count of owners, its keys, its places in the order of use and in
// the index.
size_t record_bytes(size_t size) {
    return heap_bytes(sizeof(Entry) + 2 * sizeof(long) + sizeof(void*)) + heap_bytes(size * sizeof(Key)) +
           list_node_bytes(sizeof(Set)) + hash_node_bytes(sizeof(size_t) + sizeof(Entry*));
}

// A text held by the kept sets: the str and its count.
size_t held_text_bytes(PyObject* text) { return str_bytes(text) + hash_node_bytes(sizeof(PyObject*) + sizeof(size_t)); }

// A set's alternation is a branch "(?:text)|" per pattern.
size_t build_cost(const Key* keys, size_t size) {
    size_t cost = 0;
    for (size_t i = 0; i < size; ++i) {
        const size_t chars = static_cast<size_t>(PyUnicode_GET_LENGTH(keys[i].text.ptr())) + 5;
        cost += std::max(calls_per_branch, chars * calls_per_char);
    }
    return cost;
}

// The hash of a run of keys, extended key by key, so that the prefixes of a
// list share it.  A str keeps its hash once made: hashing it again reads it.
constexpr size_t no_keys = 0x345678;
inline size_t extend_hash(size_t hash, const Key& key) {
    const size_t text = static_cast<size_t>(PyObject_Hash(key.text.ptr()));
    return (hash ^ text ^ static_cast<size_t>(key.flags) << 32) * 0x100000001b3;
}
size_t hash_of(const Key* keys, size_t size) {
    size_t hash = no_keys;
    for (size_t i = 0; i < size; ++i) hash = extend_hash(hash, keys[i]);
    return hash;
}
// A probe's hash: that of its keys, told from a plain set's of the same keys.
inline size_t probe_hash(size_t hash) { return hash ^ 0x5bd1e995; }

// Equal keys: the same flags, and the same text or an equal one (exact str: no Python code).
bool same_key(const Key& a, const Key& b) {
    return a.flags == b.flags && (a.text.is(b.text) || _PyUnicode_EQ(a.text.ptr(), b.text.ptr()));
}
// Whether the set's first `size` keys are `keys[0:size]`.
bool starts_with(const Entry& e, const Key* keys, size_t size) {
    if (e.keys.size() < size) return false;
    for (size_t i = 0; i < size; ++i)
        if (!same_key(e.keys[i], keys[i])) return false;
    return true;
}

// What a pattern matches, remembered while the pattern lives (an re pattern's
// text and flags never change), and whether it may end a probe: it reads as a
// branch and has a group of its own, its group 1.  Found by the pattern's
// address and held weakly: an entry whose pattern died keeps a dead weak
// reference, which a pattern made later at the same address does not pass
// for its own.
class PatternKeys {
public:
    struct Known {
        Object ref;  // a weak reference to the pattern
        Key key;
        bool ends_probe = false;
    };

    // What is remembered of an re pattern, or null when nothing is.
    const Known* find(PyObject* pattern) const {
        auto it = known_.find(pattern);
        if (it == known_.end() || PyWeakref_GET_OBJECT(it->second.ref.ptr()) != pattern) return nullptr;
        return &it->second;
    }

    // The same, remembered now; null when its text is no exact str.  Making
    // the weak reference may run Python code (a collection).
    const Known* add(Handle pattern) {
        Object text = getattr(pattern, PYU_STR("pattern"));
        if (!PyUnicode_CheckExact(text.ptr())) return nullptr;
        const long flags = PyLong_AsLong(getattr(pattern, PYU_STR("flags")).ptr());
        const bool ends_probe = alternation({text}, flags) && capturing_groups(text) >= 1;
        Object ref = own(PyWeakref_NewRef(pattern.ptr(), nullptr));
        if (known_.size() >= sweep_at_) sweep();
        PyObject_Hash(text.ptr());  // made once, for every set that holds the text
        // what is replaced is a dead weak reference and an exact str: letting go of them runs no Python code
        Known& known = known_[pattern.ptr()];
        known = Known{std::move(ref), Key{std::move(text), flags}, ends_probe};
        return &known;
    }

private:
    // Lets go of the entries of dead patterns.
    void sweep() {
        for (auto it = known_.begin(); it != known_.end();)
            it = PyWeakref_GET_OBJECT(it->second.ref.ptr()) == Py_None ? known_.erase(it) : std::next(it);
        sweep_at_ = std::max<size_t>(1024, 2 * known_.size());
    }

    std::unordered_map<PyObject*, Known> known_;
    size_t sweep_at_ = 1024;
};

// Shared by every parse; never destroyed, as it holds interpreter objects.
PatternKeys& pattern_keys() {
    static PatternKeys& k = *new PatternKeys();
    return k;
}

// What is remembered of an re pattern; null when its text is no exact str.
// May run Python code.
const PatternKeys::Known* known(Handle pattern) {
    const PatternKeys::Known* found = pattern_keys().find(pattern.ptr());
    return found ? found : pattern_keys().add(pattern);
}

// The sets kept across parses, most recently used first, keyed by the texts
// and flags of their patterns: two patterns that share both match alike, so
// an entry holds for as long as it lives, whatever compiled its patterns.
class Kept {
public:
    // The set of `keys[0:size]`, and `last` after them when given (a probe:
    // its last key the next pattern), found (and made the most recently
    // used) or added.  `hash` is that of all its keys.  What is let go of to
    // stay within the budget goes to `dropped`, to be released where running
    // Python code is safe.
    Set get(const Key* keys, size_t size, const Key* last, size_t hash, std::vector<Set>& dropped) {
        const bool probe = last;
        if (probe) hash = probe_hash(hash);
        auto range = index_.equal_range(hash);
        for (auto it = range.first; it != range.second; ++it) {
            Entry& e = *it->second;
            if (e.probe != probe || e.keys.size() != size + probe || !starts_with(e, keys, size) ||
                (probe && !same_key(e.keys.back(), *last)))
                continue;
            order_.splice(order_.begin(), order_, e.at);
            return *e.at;
        }
        auto e = std::make_shared<Entry>();
        e->keys.reserve(size + probe);
        e->keys.assign(keys, keys + size);
        if (probe) e->keys.push_back(*last);
        e->probe = probe;
        e->hash = hash;
        e->weight = record_bytes(e->keys.size());
        e->cost = build_cost(e->keys.data(), e->keys.size());
        if (e->weight + texts_bytes(e->keys) > kept_limit) {
            // more than all the kept sets may hold: it serves its parse, tested by its parts
            e->settled = true;
            return e;
        }
        order_.push_front(e);
        e->at = order_.begin();
        e->kept = true;
        index_.emplace(hash, e.get());
        total_ += e->weight;
        for (const Key& k : e->keys)
            if (++texts_[k.text.ptr()] == 1) total_ += held_text_bytes(k.text.ptr());
        trim(dropped);
        return e;
    }

    // Whether `e`, kept or let go of, may have an alternation of `bytes`
    // bytes: not when the set would then weigh more than all the kept sets
    // may.  Counts the build either way.
    bool built(Entry& e, size_t bytes, std::vector<Set>& dropped) {
        ++builds;
        if (e.weight + bytes + texts_bytes(e.keys) > kept_limit) return false;
        e.weight += bytes;
        if (!e.kept) return true;
        total_ += bytes;
        trim(dropped);
        return true;
    }

    uint64_t builds = 1;  // alternations built by any parse, counted from 1

private:
    // The bytes of a set's texts, each counted once.
    static size_t texts_bytes(const std::vector<Key>& keys) {
        std::vector<PyObject*> texts;
        texts.reserve(keys.size());
        for (const Key& k : keys) texts.push_back(k.text.ptr());
        std::sort(texts.begin(), texts.end());
        size_t bytes = 0;
        for (size_t i = 0; i < texts.size(); ++i)
            if (i == 0 || texts[i] != texts[i - 1]) bytes += held_text_bytes(texts[i]);
        return bytes;
    }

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
                total_ -= held_text_bytes(k.text.ptr());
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
// sure of as a branch.  A probe's last branch is its next pattern as written,
// its groups its own (the others have none), and an empty group after it.
Object alternation_source(const Entry& e) {
    const long flags = e.keys.front().flags;
    std::vector<Object> sources;
    for (const Key& k : e.keys) {
        if (k.flags != flags) return Object();
        sources.push_back(k.text);
    }
    if (!e.probe) return alternation(sources, flags);
    Object next = std::move(sources.back());
    sources.pop_back();
    Object rest = alternation(sources, flags);
    if (!rest) return Object();
    TextBuilder text;
    text << rest << PYU_STR("|(?:") << next << PYU_STR(")()");
    return text.joined();
}

Object compiled_or_none(Handle source, long flags) {
    try {
        return re_compiled_uncached(source, flags);
    } catch (const PyError&) {
        // too large, or refused this time: the set is tested by its parts meanwhile
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        PyErr_Clear();
        return Object();
    }
}

// The group after a probe's next pattern, as its compiled alternation holds it:
// one more than the pattern's own groups; 0 where it does not.
Py_ssize_t probe_mark(const Entry& e, Handle combined) {
    const Py_ssize_t groups = PyLong_AsSsize_t(getattr(combined, PYU_STR("groups")).ptr());
    if (groups < 0) check_no_error();
    return groups == capturing_groups(e.keys.back().text) + 1 ? groups : 0;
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

// The pattern a parse names as the one it tries next, with its key where it
// may end a probe.  Reading its key the first time may run Python code.
void StopRule::name_next(Handle next) {
    if (next.is(next_)) return;
    const PatternKeys::Known* found = next && is_re_pattern(next) ? known(next) : nullptr;
    const bool ends_probe = found && found->ends_probe;
    next_key_ = ends_probe ? found->key : Key();
    next_ = borrow(next);
}

// Makes view_ the list's patterns, keeping what it knows of the prefix it
// shares with the set last tested; false when an item is no re pattern of a
// str, or when the list changed while a pattern's key was first read.  What it
// lets go of is released at the next test.
bool StopRule::sync(PyObject* regex_done) {
    const size_t n = static_cast<size_t>(PyList_GET_SIZE(regex_done));
    PyObject* const* items = &PyList_GET_ITEM(regex_done, 0);
    // an Object is its pointer alone: the view reads as the list's array of items
    static_assert(sizeof(Object) == sizeof(PyObject*));
    if (n == view_.size() && std::memcmp(items, view_.data(), n * sizeof(PyObject*)) == 0) return true;
    size_t same = 0;
    while (same < n && same < view_.size() && items[same] == view_[same].ptr()) ++same;
    truncate(same);
    for (size_t i = same; i < n; ++i) {
        Object pattern = borrow(PyList_GET_ITEM(regex_done, i));
        if (!is_re_pattern(pattern)) return false;
        const PatternKeys::Known* found = pattern_keys().find(pattern.ptr());
        bool ran = false;
        if (!found) {
            found = pattern_keys().add(pattern);
            if (!found) return false;
            ran = true;
        }
        const Key* key = &found->key;
        hashes_.push_back(extend_hash(hashes_.back(), *key));
        keys_.push_back(*key);
        view_.push_back(std::move(pattern));
        // Python code may have run: the list is read as it stands
        if (ran && (static_cast<size_t>(PyList_GET_SIZE(regex_done)) != n || !reads_as_view(regex_done))) return false;
    }
    return true;
}

// Whether the list starts with the view's patterns.
bool StopRule::reads_as_view(PyObject* regex_done) const {
    if (static_cast<size_t>(PyList_GET_SIZE(regex_done)) < view_.size()) return false;
    for (size_t i = 0; i < view_.size(); ++i)
        if (PyList_GET_ITEM(regex_done, i) != view_[i].ptr()) return false;
    return true;
}

// The view cut to its first `size` patterns, with the sets of its runs that lie within them.
void StopRule::truncate(size_t size) {
    planned_size_ = 0;
    if (view_.capacity() <= block) {
        // a record of up to `block` tags grows the view without moving it
        view_.reserve(block + 1);
        keys_.reserve(block + 1);
        hashes_.reserve(block + 2);
    }
    std::move(view_.begin() + size, view_.end(), std::back_inserter(dropped_patterns_));
    view_.resize(size);
    keys_.resize(size);  // exact str: letting go of them runs no Python code
    if (hashes_.empty()) hashes_.push_back(no_keys);
    hashes_.resize(size + 1);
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
    probe_test_ = Object();
    const size_t n = view_.size();
    if (n <= block) {
        if (!add_probe(n)) add_prefix(n);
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
    planned_next_ = next_.ptr();
}

// The first `size` patterns, at most `block`, as one set.
void StopRule::add_prefix(size_t size) {
    if (size == 1) {
        tests_.push_back(view_[0]);
        return;
    }
    if (prefixes_.size() <= size) prefixes_.resize(block + 1);
    Set& e = prefixes_[size];
    if (!e) e = kept().get(keys_.data(), size, nullptr, hashes_[size], dropped_);
    if (e->combined) {
        tests_.push_back(e->combined);
        return;
    }
    tests_.insert(tests_.end(), view_.begin(), view_.begin() + size);
    if (!e->settled) waiting_.push_back(e);
}

// The first `size` patterns, fewer than `block`, and the next one as one
// set; false where there is no next pattern, or the set cannot have an
// alternation.  Until it has one, its patterns are tested one by one (or by
// the alternation their set without the next pattern has).
bool StopRule::add_probe(size_t size) {
    if (!next_key_.text || size >= block) return false;
    if (!probe_ || probe_->keys.size() != size + 1 || !same_key(probe_->keys[size], next_key_) ||
        !starts_with(*probe_, keys_.data(), size)) {
        // a kept set outlives this hold on it: letting go of it runs no Python code
        if (probe_ && !probe_->kept) dropped_.push_back(std::move(probe_));
        probe_ = kept().get(keys_.data(), size, &next_key_, extend_hash(hashes_[size], next_key_), dropped_);
    }
    if (probe_->combined) {
        probe_test_ = probe_->combined;
        probe_mark_ = probe_->mark;
        return true;
    }
    if (probe_->settled) return false;
    if (size == 1) {
        tests_.push_back(view_[0]);
    } else {
        if (prefixes_.size() <= size) prefixes_.resize(block + 1);
        Set& e = prefixes_[size];
        if (!e) e = kept().get(keys_.data(), size, nullptr, hashes_[size], dropped_);
        if (e->combined) tests_.push_back(e->combined);
        else tests_.insert(tests_.end(), view_.begin(), view_.begin() + size);
    }
    waiting_.push_back(probe_);
    return true;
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
        const Key* keys = keys_.data() + index * width;
        row[index] = kept().get(keys, width, nullptr, index ? hash_of(keys, width) : hashes_[width], dropped_);
    }
    return row[index];
}

// A set is built once the separate match calls it was tested with have cost
// what its compiling does (twice that after each build that failed).  A
// parse's first build is a small one or costs at most `build_share` times
// the parse's work so far; it builds more only while its separate match calls
// have cost more than all it compiles.
bool StopRule::may_build(const Entry& e) const {
    const unsigned patience = std::min(e.failed, 16u);
    if (e.paid < e.cost << patience) return false;
    if (built_ == 0) return e.cost <= std::max(small_build, build_share * (calls_ + calls_per_line * lines_));
    return built_ + e.cost <= calls_;
}

void StopRule::build(const Set& e) {
    built_ += e->cost;
    Object source = alternation_source(*e);
    if (!source) {
        e->settled = true;  // the set cannot have one
        ++kept().builds;
        return;
    }
    Object combined = compiled_or_none(source, e->keys.front().flags);
    if (e->settled) return;  // by a parse that the compiling ran
    if (!combined) {
        // refused this time (a compile that raised, or gave no re pattern): tried again later
        ++e->failed;
        e->paid = 0;
        return;
    }
    e->settled = true;
    const Py_ssize_t mark = e->probe ? probe_mark(*e, combined) : 0;
    if (e->probe && !mark) {
        ++kept().builds;
        return;
    }
    if (!kept().built(*e, pattern_bytes(combined), dropped_)) return;
    e->combined = std::move(combined);
    e->mark = mark;
}

StopRule::Verdict StopRule::test(Handle regex_done_h, Handle line_h, Handle next) {
    // letting go of patterns may run Python code (their weak references): before the list is read
    dropped_patterns_.clear();
    dropped_.clear();
    PyObject* regex_done = regex_done_h.ptr();
    PyObject* line = line_h.ptr();
    const Verdict may;
    if (!PyList_CheckExact(regex_done) || !PyUnicode_CheckExact(line)) return may;
    if (PyList_GET_SIZE(regex_done) == 0) return Verdict{false};
    // the lookups may run Python code (a colliding key's __eq__, a collection): the list is read after them
    if (!names_are_re()) return may;
    name_next(next);
    if (!sync(regex_done)) return may;
    ++lines_;
    if (planned_size_ != view_.size() || planned_builds_ != kept().builds || planned_next_ != next_.ptr()) plan();
    for (const Set& e : waiting_) e->paid += e->keys.size();
    for (const Set& e : waiting_) {
        if (e->settled || !may_build(*e)) continue;
        // compiling runs Python code: this line is left to the separate test
        build(Set(e));
        return may;
    }
    for (const Object& test : tests_) {
        ++calls_;
        if (!match(test, line).is_none()) return may;
    }
    if (!probe_test_) return Verdict{false};
    ++calls_;
    Object found = match(probe_test_, line);
    if (found.is_none()) return Verdict{false, Verdict::Next::misses};
    // the next pattern's branch closes the last group; another branch, none
    if (lastindex(found) != probe_mark_) return may;
    return Verdict{false, Verdict::Next::matches, std::move(found)};
}

}  // namespace core
