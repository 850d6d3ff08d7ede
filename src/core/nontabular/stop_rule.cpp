// The stop rule's test: the consumed patterns tried in alternations, kept across parses.
#include "core/nontabular/stop_rule.hpp"
#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include "core/re_objects.hpp"
#include "pyutil/footprint.hpp"
#include "pyutil/hooks.hpp"
#include "pyutil/ops.hpp"
#include "pyutil/regex.hpp"
#include "pyutil/text.hpp"
#include "pyutil/weighed_cache.hpp"

namespace core {

using namespace pyutil;

struct PatternSet {
    std::vector<PatternKey> keys;  // the set's patterns, by what they match
    bool with_next = false;        // its last pattern is the one a parse names as the next
    size_t hash = 0;               // of those keys and `with_next`
    Object combined;               // the alternation that tests the whole set; null: none (yet)
    Py_ssize_t next_group = 0;     // with the next pattern: the empty group after its branch
    bool settled = false;          // `combined` is final: built, or the set cannot have one
    unsigned failed = 0;           // builds that failed: each doubles the calls the next one waits for
    size_t calls_tested = 0;       // match calls its patterns were tested with, one by one or as parts
    size_t cost = 0;               // what building its alternation costs, in match calls
    size_t weight = 0;             // the bytes it holds but for its texts, which are weighed once for all sets
    bool cached = false;           // in the cache; one let go of still serves the parses that hold it
    size_t parse_lines = 0;        // of the first block of a record: the lines the last parse of it tested,
    size_t parse_work = 0;         // its work,
    uint64_t parse_ended = 0;      // and the count of ended tests when it ended
};

namespace {

// What compiling a branch of an alternation costs, in separate match calls:
// about ten a character of its text, and no less than 256.
constexpr size_t calls_per_char = 10;
constexpr size_t calls_per_branch = 256;
// The most patterns a set has an alternation for as a whole, and the smallest block of a longer one.
constexpr size_t block = 16;
// What a parse may compile beyond what its separate match calls paid for:
// one alternation of a block of short patterns, or one that costs at most
// `build_share` times its work so far (a line's own work in the parse costs
// about `calls_per_line` match calls).  Where a parse of the same record was
// made before, a block of 16 instead, or a set that costs at most what
// `record_parses` parses of the record cost once its blocks are built, less
// what its last parse cost: a line of such a parse costs about
// `calls_per_record_line` match calls, so the lines of the record's last parse
// tell that before the blocks are built, and the last parse with the build
// stays within a few times that.
constexpr size_t small_build = 2 * block * calls_per_branch;
constexpr size_t build_share = 8;
constexpr size_t calls_per_line = 4;
constexpr size_t calls_per_record_line = 25;
constexpr size_t record_parses = 12;
// What the kept sets may hold together, in bytes: their alternations, their
// texts and their own records.
constexpr size_t cache_limit = size_t(4) << 20;

// The bytes a set holds but for its texts and its alternation: its record
// with its count of owners, its keys.
size_t record_bytes(size_t size) {
    return heap_bytes(sizeof(PatternSet) + 2 * sizeof(long) + sizeof(void*)) + heap_bytes(size * sizeof(PatternKey));
}

// A text held by the kept sets: the str and its count.
size_t held_text_bytes(Handle text) { return str_bytes(text) + hash_node_bytes(sizeof(PyObject*) + sizeof(size_t)); }

// A set's alternation is a branch "(?:text)|" per pattern.
size_t build_cost(const PatternKey* keys, size_t size) {
    size_t cost = 0;
    for (size_t i = 0; i < size; ++i) {
        const size_t chars = static_cast<size_t>(length(keys[i].text)) + 5;
        cost += std::max(calls_per_branch, chars * calls_per_char);
    }
    return cost;
}

// The hash of a run of keys, extended key by key, so that the prefixes of a
// list share it.  A str keeps its hash once made: hashing it again reads it.
constexpr size_t no_keys = 0x345678;
inline size_t extend_hash(size_t hash, const PatternKey& key) {
    const size_t text = hash_value(key.text);
    return (hash ^ text ^ static_cast<size_t>(key.flags) << 32) * 0x100000001b3;
}
size_t hash_of(const PatternKey* keys, size_t size) {
    size_t hash = no_keys;
    for (size_t i = 0; i < size; ++i) hash = extend_hash(hash, keys[i]);
    return hash;
}
// The hash of a set ending with the next pattern: that of its keys, told from a plain set's of the same keys.
inline size_t with_next_hash(size_t hash) { return hash ^ 0x5bd1e995; }

// Equal keys: the same flags, and the same text or an equal one.
bool same_key(const PatternKey& a, const PatternKey& b) { return a.flags == b.flags && same_text(a.text, b.text); }
// Whether the set's first `size` keys are `keys[0:size]`.
bool starts_with(const PatternSet& s, const PatternKey* keys, size_t size) {
    if (s.keys.size() < size) return false;
    for (size_t i = 0; i < size; ++i)
        if (!same_key(s.keys[i], keys[i])) return false;
    return true;
}

// What is known of a pattern while it lives (an re pattern's text and flags
// never change): its flags, and whether it may end a set as the next pattern
// (it reads as a branch and has a group of its own, its group 1).  Found by
// the pattern's address and held weakly: an entry whose pattern died keeps a
// dead weak reference, which a pattern made later at the same address does
// not pass for its own.  No entry holds the pattern's text, which is read
// from the live pattern: the memo keeps no text of a pattern that died.
class PatternMemo {
public:
    struct Facts {
        Object ref;  // a weak reference to the pattern
        long flags = 0;
        bool may_end_with_next = false;
    };

    // What is remembered of an re pattern, or null when nothing is.
    const Facts* find(Handle pattern) const {
        auto it = memo_.find(pattern.ptr());
        if (it == memo_.end() || !weak_target(it->second.ref).is(pattern)) return nullptr;
        return &it->second;
    }

    // The same, remembered now; null when its text is no exact str.  Making
    // the weak reference may run Python code (a collection).
    const Facts* add(Handle pattern) {
        Object text = pattern_text(pattern);
        if (!is_exact_str(text)) return nullptr;
        const long flags = static_cast<long>(as_index(getattr(pattern, PYU_STR("flags"))));
        const bool may_end = reads_as_branch(text, flags) && capturing_groups(text) >= 1;
        Object ref = own(PyWeakref_NewRef(pattern.ptr(), nullptr));
        if (memo_.size() >= sweep_at_) sweep();
        hash_value(text);  // made once, for every set that holds the text
        // what is replaced is a dead weak reference: letting go of it runs no Python code
        Facts& facts = memo_[pattern.ptr()];
        facts = Facts{std::move(ref), flags, may_end};
        return &facts;
    }

private:
    // Lets go of the entries of dead patterns.
    void sweep() {
        for (auto it = memo_.begin(); it != memo_.end();)
            it = weak_target(it->second.ref).is_none() ? memo_.erase(it) : std::next(it);
        sweep_at_ = std::max<size_t>(1024, 2 * memo_.size());
    }

    std::unordered_map<PyObject*, Facts> memo_;
    size_t sweep_at_ = 1024;
};

// Shared by every parse; never destroyed, as it holds interpreter objects.
PatternMemo& pattern_memo() {
    static PatternMemo& m = *new PatternMemo();
    return m;
}

// What is remembered of an re pattern; null when its text is no exact str.
// May run Python code.
const PatternMemo::Facts* facts_of(Handle pattern) {
    const PatternMemo::Facts* found = pattern_memo().find(pattern);
    return found ? found : pattern_memo().add(pattern);
}

// The sets kept across parses, keyed by the texts and flags of their
// patterns: two patterns that share both match alike, so an entry holds for
// as long as it lives, whatever compiled its patterns.  Each text is weighed
// once while any kept set holds it.
class SetCache {
    struct Released;

public:
    // The set of `keys[0:size]`, and `last` after them when given (the next
    // pattern), found (and made the most recently used) or added.  `hash` is
    // that of its first `size` keys.  What is let go of to stay within the
    // budget goes to `gone`, to be released where running Python code is safe.
    SharedSet get(const PatternKey* keys, size_t size, const PatternKey* last, size_t hash,
                  std::vector<SharedSet>& gone) {
        const bool with_next = last;
        if (with_next) hash = with_next_hash(hash);
        auto is_it = [&](const SharedSet& s) {
            return s->with_next == with_next && s->keys.size() == size + with_next && starts_with(*s, keys, size) &&
                   (!with_next || same_key(s->keys.back(), *last));
        };
        if (SharedSet* found = cache_.find(hash, is_it)) return *found;
        auto s = std::make_shared<PatternSet>();
        s->keys.reserve(size + with_next);
        s->keys.assign(keys, keys + size);
        if (with_next) s->keys.push_back(*last);
        s->with_next = with_next;
        s->hash = hash;
        s->weight = record_bytes(s->keys.size());
        s->cost = build_cost(s->keys.data(), s->keys.size());
        if (s->weight + WeighedCache<SharedSet>::node_bytes + texts_bytes(s->keys) > cache_.limit()) {
            // more than all the kept sets may hold: it serves its parse, tested by its parts
            s->settled = true;
            return s;
        }
        s->cached = true;
        for (const PatternKey& k : s->keys)
            if (++texts_[k.text.ptr()] == 1) cache_.charge(held_text_bytes(k.text));
        cache_.put(hash, s, s->weight, Released{*this}, gone);
        return s;
    }

    // Whether the set `s`, kept or let go of, may have an alternation of
    // `bytes` bytes: not when the set would then weigh more than all the kept
    // sets may.  Counts the build either way.
    bool built(PatternSet& s, size_t bytes, std::vector<SharedSet>& gone) {
        ++builds;
        if (s.weight + bytes + texts_bytes(s.keys) > cache_.limit()) return false;
        s.weight += bytes;
        if (!s.cached) return true;
        cache_.grow(s.hash, [&](const SharedSet& c) { return c.get() == &s; }, bytes);
        cache_.trim(Released{*this}, gone);
        return true;
    }

    uint64_t builds = 1;  // alternations built by any parse, counted from 1

private:
    // A set let go of: the bytes of the texts no other kept set holds go with it.
    struct Released {
        SetCache& cache;
        size_t operator()(const SharedSet& s) const {
            s->cached = false;
            size_t bytes = 0;
            for (const PatternKey& k : s->keys) {
                auto held = cache.texts_.find(k.text.ptr());
                if (--held->second) continue;
                bytes += held_text_bytes(k.text);
                cache.texts_.erase(held);
            }
            return bytes;
        }
    };


    // The bytes of a set's texts, each counted once.
    static size_t texts_bytes(const std::vector<PatternKey>& keys) {
        std::vector<PyObject*> texts;
        texts.reserve(keys.size());
        for (const PatternKey& k : keys) texts.push_back(k.text.ptr());
        std::sort(texts.begin(), texts.end());
        size_t bytes = 0;
        for (size_t i = 0; i < texts.size(); ++i)
            if (i == 0 || texts[i] != texts[i - 1]) bytes += held_text_bytes(texts[i]);
        return bytes;
    }

    WeighedCache<SharedSet> cache_{cache_limit};
    // the texts the kept sets hold, each weighed once: how many keys hold it
    std::unordered_map<PyObject*, size_t> texts_;
};

// Shared by every parse; never destroyed, as it holds interpreter objects.
SetCache& set_cache() {
    static SetCache& c = *new SetCache();
    return c;
}

// The text of the pattern that tests a set of patterns at once; a null object
// when the set has none: flags that differ, or a pattern the reader cannot be
// sure of as a branch.  A set's next pattern is its last branch as written,
// its groups its own (the others have none), and an empty group after it.
Object alternation_source(const PatternSet& s) {
    const long flags = s.keys.front().flags;
    std::vector<Object> sources;
    for (const PatternKey& k : s.keys) {
        if (k.flags != flags) return Object();
        sources.push_back(k.text);
    }
    if (!s.with_next) return alternation(sources, flags);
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

// The group after the next pattern's branch, as the compiled alternation
// holds it: one more than the pattern's own groups; 0 where it does not.
Py_ssize_t next_group_of(const PatternSet& s, Handle combined) {
    const Py_ssize_t groups = as_index(getattr(combined, PYU_STR("groups")));
    return groups == capturing_groups(s.keys.back().text) + 1 ? groups : 0;
}

// Whether core's own dict binds `name` to `fn` (a built-in of that name is none of re's).
bool bound_to(PyObject* globals, PyObject* name, Handle fn) {
    PyObject* value = PyDict_GetItemWithError(globals, name);
    if (!value) check_no_error();
    return value == fn.ptr();
}

template <class T>
void cut_to(std::vector<T>& items, size_t keep, std::vector<T>& gone) {
    if (items.size() <= keep) return;
    std::move(items.begin() + keep, items.end(), std::back_inserter(gone));
    items.resize(keep);
}

}  // namespace

// ---------------------------------------------------------------------------
// The parts.

bool ConsumedView::sync(PyObject* regex_done, size_t& kept) {
    const size_t n = static_cast<size_t>(PyList_GET_SIZE(regex_done));
    PyObject* const* items = &PyList_GET_ITEM(regex_done, 0);
    // an Object is its pointer alone: the view reads as the list's array of items
    static_assert(sizeof(Object) == sizeof(PyObject*));
    kept = size();
    if (n == size() && std::memcmp(items, patterns_.data(), n * sizeof(PyObject*)) == 0) return true;
    size_t same = 0;
    // a list grown at its end: its first items compared at once
    if (size() && n > size() && std::memcmp(items, patterns_.data(), size() * sizeof(PyObject*)) == 0) same = size();
    while (same < n && same < size() && items[same] == patterns_[same].ptr()) ++same;
    kept = same;
    truncate(same);
    for (size_t i = same; i < n; ++i) {
        Object pattern = borrow(PyList_GET_ITEM(regex_done, i));
        if (!is_re_pattern(pattern)) return false;
        const PatternMemo::Facts* found = pattern_memo().find(pattern);
        bool ran = false;
        if (!found) {
            found = pattern_memo().add(pattern);
            if (!found) return false;
            ran = true;
        }
        PatternKey key{pattern_text(pattern), found->flags};
        prefix_hashes_.push_back(extend_hash(prefix_hashes_.back(), key));
        keys_.push_back(std::move(key));
        patterns_.push_back(std::move(pattern));
        ++version_;
        // Python code may have run: the list is read as it stands
        if (ran && (static_cast<size_t>(PyList_GET_SIZE(regex_done)) != n || !reads_as_view(regex_done))) return false;
    }
    return true;
}

// Whether the list starts with the view's patterns.
bool ConsumedView::reads_as_view(PyObject* regex_done) const {
    if (static_cast<size_t>(PyList_GET_SIZE(regex_done)) < size()) return false;
    for (size_t i = 0; i < size(); ++i)
        if (PyList_GET_ITEM(regex_done, i) != patterns_[i].ptr()) return false;
    return true;
}

// The view cut to its first `size` patterns.
void ConsumedView::truncate(size_t size) {
    ++version_;
    if (patterns_.capacity() <= block) {
        // a record of up to `block` tags grows the view without moving it
        patterns_.reserve(block + 1);
        keys_.reserve(block + 1);
        prefix_hashes_.reserve(block + 2);
    }
    cut_to(patterns_, size, cut_);
    keys_.resize(size);  // exact str: letting go of them runs no Python code
    if (prefix_hashes_.empty()) prefix_hashes_.push_back(no_keys);
    prefix_hashes_.resize(size + 1);
}

void RunSets::cut(size_t size, std::vector<SharedSet>& gone) {
    cut_to(prefixes, size + 1, gone);
    for (size_t level = 0; level < blocks.size(); ++level) cut_to(blocks[level], size / (block << level), gone);
}

void Plan::clear() {
    made = false;
    tests.clear();
    waiting.clear();
    with_next_test = Object();
    next_group = 0;
}

size_t BuildBudget::work() const { return calls_ + calls_per_line * lines_; }

// A set is built once the separate match calls it was tested with have cost
// what its compiling does (twice that after each build that failed).  A
// parse's first build is a small one, or costs at most `build_share` times
// the parse's work so far, or, where the record was parsed before, is a
// block of 16 or costs at most what a few parses of the record cost less
// what its last parse cost; it builds more only while its separate match
// calls have cost more than all it compiles, and that within those few parses.
bool BuildBudget::may_build(const PatternSet& s, const PatternSet* record) const {
    const unsigned patience = std::min(s.failed, 16u);
    if (s.calls_tested < s.cost << patience) return false;
    if (!record || !record->parse_lines) {
        if (built_ != 0) return built_ + s.cost <= calls_;
        return s.cost <= std::max(small_build, build_share * work());
    }
    const size_t parses = record_parses * calls_per_record_line * record->parse_lines;
    const size_t left = std::max(small_build, parses > record->parse_work ? parses - record->parse_work : 0);
    if (built_ != 0) return built_ + s.cost <= std::min(calls_, left);
    // a block of 16 whatever its texts, so that the record's parses get cheaper
    return s.keys.size() <= block || s.cost <= left;
}

// ---------------------------------------------------------------------------
// The test.

// The stop rules that ended (one a parse), counted from 1.
uint64_t& ended_stop_rules() {
    static uint64_t ended = 1;
    return ended;
}

StopRule::~StopRule() {
    ++ended_stop_rules();
    if (!record_) return;
    record_->parse_ended = ended_stop_rules();
    record_->parse_lines = budget_.lines();
    record_->parse_work = budget_.work();
}

bool StopRule::names_are_re() {
    PyObject* globals = frame().globals().ptr();
    const uint64_t before = dict_version(globals);
    if (names_re_.version && names_re_.version == before) return names_re_.answer;
    const bool answer = bound_to(globals, PYU_STR("compile"), re_compile()) && bound_to(globals, PYU_STR("match"), re_match());
    // kept only when the dict did not change meanwhile
    names_re_ = {dict_version(globals) == before ? before : 0, answer};
    return answer;
}

// The pattern a parse names as the one it tries next, with its key where it
// may end a set.  Reading its key the first time may run Python code.
void StopRule::name_next(Handle next) {
    if (next.is(next_)) return;
    const PatternMemo::Facts* found = next && is_re_pattern(next) ? facts_of(next) : nullptr;
    next_key_ = found && found->may_end_with_next ? PatternKey{pattern_text(next), found->flags} : PatternKey();
    next_ = borrow(next);
}

// The view made the list's patterns, and the sets of its runs that it no longer holds let go of.
bool StopRule::sync(PyObject* regex_done) {
    size_t kept = 0;
    const uint64_t version = view_.version();
    const bool read = view_.sync(regex_done, kept);
    if (view_.version() != version) runs_.cut(kept, gone_);
    return read;
}

// What a test of the view matches, and the sets that wait to be built.
void StopRule::plan() {
    plan_.clear();
    const size_t n = view_.size();
    if (n <= block) {
        if (!add_with_next(n)) add_prefix(n);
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
        plan_.tests.insert(plan_.tests.end(), view_.patterns() + blocks * block, view_.patterns() + n);
    }
    plan_.made = true;
}

// The set of the first `size` patterns, at most `block`.
SharedSet& StopRule::prefix_set(size_t size) {
    if (runs_.prefixes.size() <= size) runs_.prefixes.resize(block + 1);
    SharedSet& s = runs_.prefixes[size];
    if (!s) s = set_cache().get(view_.keys(), size, nullptr, view_.prefix_hash(size), gone_);
    return s;
}

// The first `size` patterns, at most `block`, as one set; `wait` when they may be built as one.
void StopRule::add_prefix(size_t size, bool wait) {
    if (size == 1) {
        plan_.tests.push_back(view_.patterns()[0]);
        return;
    }
    const SharedSet& s = prefix_set(size);
    if (s->combined) {
        plan_.tests.push_back(s->combined);
        return;
    }
    plan_.tests.insert(plan_.tests.end(), view_.patterns(), view_.patterns() + size);
    if (wait && !s->settled) plan_.waiting.push_back(s);
}

// The first `size` patterns, fewer than `block`, and the next one as one
// set; false where there is no next pattern, or the set cannot have an
// alternation.  Until it has one, its patterns are tested one by one (or by
// the alternation their set without the next pattern has).
bool StopRule::add_with_next(size_t size) {
    if (!next_key_.text || size >= block) return false;
    SharedSet& s = runs_.with_next;
    if (!s || s->keys.size() != size + 1 || !same_key(s->keys[size], next_key_) ||
        !starts_with(*s, view_.keys(), size)) {
        // a kept set outlives this hold on it: letting go of it runs no Python code
        if (s && !s->cached) gone_.push_back(std::move(s));
        s = set_cache().get(view_.keys(), size, &next_key_, extend_hash(view_.prefix_hash(size), next_key_), gone_);
    }
    if (s->combined) {
        plan_.with_next_test = s->combined;
        plan_.next_group = s->next_group;
        return true;
    }
    if (s->settled) return false;
    add_prefix(size, false);
    plan_.waiting.push_back(s);
    return true;
}

// A block by its alternation; without one yet, by its halves (its patterns for the smallest).
void StopRule::add_block(size_t level, size_t index) {
    SharedSet s = block_set(level, index);
    if (s->combined) {
        plan_.tests.push_back(s->combined);
        return;
    }
    if (level == 0) {
        const Object* first = view_.patterns() + index * block;
        plan_.tests.insert(plan_.tests.end(), first, first + block);
    } else {
        add_block(level - 1, 2 * index);
        add_block(level - 1, 2 * index + 1);
    }
    if (!s->settled) plan_.waiting.push_back(s);
}

SharedSet StopRule::block_set(size_t level, size_t index) {
    if (runs_.blocks.size() <= level) runs_.blocks.resize(level + 1);
    std::vector<SharedSet>& row = runs_.blocks[level];
    if (row.size() <= index) row.resize(index + 1);
    if (!row[index]) {
        const size_t width = block << level;
        const PatternKey* keys = view_.keys() + index * width;
        const size_t hash = index ? hash_of(keys, width) : view_.prefix_hash(width);
        row[index] = set_cache().get(keys, width, nullptr, hash, gone_);
        if (level == 0 && index == 0) record_ = row[index];
    }
    return row[index];
}

void StopRule::build(const SharedSet& s) {
    budget_.spend(s->cost);
    Object source = alternation_source(*s);
    if (!source) {
        s->settled = true;  // the set cannot have one
        ++set_cache().builds;
        return;
    }
    Object combined = compiled_or_none(source, s->keys.front().flags);
    if (s->settled) return;  // by a parse that the compiling ran
    if (!combined) {
        // refused this time (a compile that raised, or gave no re pattern): tried again later
        ++s->failed;
        s->calls_tested = 0;
        return;
    }
    s->settled = true;
    const Py_ssize_t next_group = s->with_next ? next_group_of(*s, combined) : 0;
    if (s->with_next && !next_group) {
        ++set_cache().builds;
        return;
    }
    if (!set_cache().built(*s, pattern_bytes(combined), gone_)) return;
    s->combined = std::move(combined);
    s->next_group = next_group;
}

StopVerdict StopRule::test(Handle regex_done_h, Handle line_h, Handle next) {
    // letting go of patterns may run Python code (their weak references): before the list is read
    view_.release_cut();
    gone_.clear();
    PyObject* regex_done = regex_done_h.ptr();
    PyObject* line = line_h.ptr();
    const StopVerdict undecided;
    if (!PyList_CheckExact(regex_done) || !PyUnicode_CheckExact(line)) return undecided;
    if (PyList_GET_SIZE(regex_done) == 0) return StopVerdict{false};
    // the lookups may run Python code (a colliding key's __eq__, a collection): the list is read after them
    if (!names_are_re()) return undecided;
    // only a list shorter than a block ends with the next pattern
    if (static_cast<size_t>(PyList_GET_SIZE(regex_done)) < block) name_next(next);
    if (!sync(regex_done)) {
        plan_.made = false;
        return undecided;
    }
    budget_.count_line();
    const Plan::Key key{view_.version(), set_cache().builds, next_.ptr()};
    if (!plan_.holds_for(key)) {
        plan();
        plan_.made_for = key;
    }
    for (const SharedSet& s : plan_.waiting) s->calls_tested += s->keys.size();
    for (const SharedSet& s : plan_.waiting) {
        // what the record's last parse cost tells where it was the last parse: a record polled in a row
        const bool polled = record_ && record_->parse_ended == ended_stop_rules();
        if (s->settled || !budget_.may_build(*s, polled ? record_.get() : nullptr)) continue;
        // compiling runs Python code: this line is left to the separate test
        build(SharedSet(s));
        return undecided;
    }
    for (const Object& test : plan_.tests) {
        budget_.count_call();
        if (!match(test, line).is_none()) return undecided;
    }
    if (!plan_.with_next_test) return StopVerdict{false};
    budget_.count_call();
    Object found = match(plan_.with_next_test, line);
    if (found.is_none()) return StopVerdict{false, StopVerdict::Next::misses};
    // the next pattern's branch closes the last group; another branch, none
    if (lastindex(found) != plan_.next_group) return undecided;
    return StopVerdict{false, StopVerdict::Next::matches, std::move(found)};
}

}  // namespace core
