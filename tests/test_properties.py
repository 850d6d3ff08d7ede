"""Property tests of the public entry points fed random texts, settings and
objects of the wrong kind.  Whatever the input, a call returns or raises a
Python exception (never SystemError), and an exception raised by a caller's
object or hook comes out as that very object."""
import collections.abc
import contextlib
import logging

import pytest
from hypothesis import HealthCheck, assume, given, settings, strategies as st

from helpers import kept_core, kept_textloom, restore_namespace
from ryn import testbed

# reproducible and bounded: the same examples on every run
PROPERTIES = settings(max_examples=120, deadline=None, derandomize=True, database=None,
                      suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow,
                                             HealthCheck.data_too_large])

OSES = ["ketch", "pellam", "larch", "brume", "morrow", "wend", "dapple", "quint", "gorse", "tessel", "halvane",
        "fernet"]


@pytest.fixture(autouse=True)
def quiet_logs(caplog):
    # the parsers warn a lot on random input; keep the records, not the output
    caplog.set_level(logging.CRITICAL + 1)


# ---- hostile objects -------------------------------------------------------------------------

class Boom(Exception):
    """Raised by a hostile object; every instance is raised once."""


class TypeBoom(Boom, TypeError):
    """A Boom the interpreter's own TypeError handling could mistake for its own."""


RAISED = []  # the booms raised during the current call


def _raiser(name, kind):
    def method(self, *args, **kwargs):
        exc = kind("%s of a hostile object" % name)
        RAISED.append(exc)
        raise exc
    return method


def _hostile_class(name, kind, base=object):
    members = {name: _raiser(name, kind), "__repr__": lambda self: "<hostile %s>" % name}
    if name == "__eq__":
        members["__hash__"] = base.__hash__
    return type("Hostile", (base,), members)


HOSTILE_METHODS = ("__eq__", "__hash__", "__str__", "__format__", "__bool__", "__iter__", "__len__",
                   "__getitem__", "__index__", "__lt__", "__add__", "__radd__", "__contains__", "lower", "split",
                   "items", "strip", "replace", "splitlines")
HOSTILE_CLASSES = ([_hostile_class(n, k) for n in HOSTILE_METHODS for k in (Boom, TypeBoom)]
                   + [_hostile_class(n, Boom, str) for n in ("__eq__", "__hash__", "__str__", "__format__",
                                                             "__len__", "__iter__", "__add__", "__radd__",
                                                             "__getitem__")]
                   + [_hostile_class(n, Boom, list) for n in ("__iter__", "__len__", "__getitem__", "__eq__")]
                   + [_hostile_class(n, Boom, dict) for n in ("__getitem__", "__contains__", "items", "__iter__")])


class NeverEqualStr(str):
    """A text that compares unequal to everything, itself and the empty text included."""
    __hash__ = str.__hash__

    def __eq__(self, other):
        return False

    def __ne__(self, other):
        return True


def hostile(cls, text="x"):
    return cls(text) if issubclass(cls, str) else cls()


HOSTILE = st.sampled_from(HOSTILE_CLASSES).map(hostile)
# keys of dictionaries built by the strategies: hashable, but comparing raises
HOSTILE_KEYS = st.sampled_from([c for c in HOSTILE_CLASSES if c.__bases__ == (object,)
                                and ("__eq__" in vars(c) or "__index__" in vars(c))]).map(hostile)


def outcome(call, strict=True):
    """Runs call() and checks the properties; returns its exception or None.

    strict: a boom raised during the call must be what the call raises
    (nothing the entry point does may catch a caller's exception).
    """
    RAISED.clear()
    try:
        call()
    except Exception as exc:  # noqa: BLE001 - any Python exception is an acceptable outcome
        assert not isinstance(exc, SystemError), repr(exc)
        if isinstance(exc, Boom):
            assert any(exc is b for b in RAISED), "a copy of a caller's exception came out: %r" % exc
        elif strict and RAISED:
            raise AssertionError("%r came out instead of the caller's %r" % (exc, RAISED[0]))
        return exc
    finally:
        booms = list(RAISED)
        RAISED.clear()
    assert not (strict and booms), "a caller's exception was swallowed: %r" % booms[0]
    return None


@contextlib.contextmanager
def pristine(core, tl):
    """Restores the tables of core and _textloom after one example, as the autouse fixtures do per test."""
    with kept_core(), kept_textloom():
        yield


# ---- texts, regexes, odd values ----------------------------------------------------------------

FRAGMENTS = ["\n", "\r\n", "\r", "\n\r", "\t", "\x00", "\x0b", "\x0c", "\x1c", "\x85", "\u2028", "\ud800",
             "\udfff", "\U0001f600", "\U0010ffff", "\xe9", "\u4e00", "  ", "|", "---", "#", ":", ",",
             "Interface eth0", "mtu 1500", "Address  Age  Hardware Addr", "10.0.0.1  5  0011.2233.4455",
             "R1/a/b/c#", "Total 3"]
LONG = ["a" * 3000, "x " * 1500, "\xe9" * 2000 + "\n"]
SHORT_TEXTS = st.one_of(
    st.text(st.characters(exclude_categories=()), max_size=40),
    st.lists(st.one_of(st.sampled_from(FRAGMENTS), st.text(max_size=6)), max_size=12).map("".join))
TEXTS = st.one_of(SHORT_TEXTS,
                  st.lists(st.one_of(st.sampled_from(FRAGMENTS + LONG), st.text(max_size=6)),
                           max_size=20).map("".join))

# linear-time patterns, safe on long lines; then invalid ones
SAFE_REGEXES = [r"Interface (\S+)", r"mtu (\d+)", r"(\S+)", r"^(\d+)", r"(?i)MTU (\d+)", r"a(?i)b", r"(?<=a)(b)",
                r"\b(x)\b", r"(\xe9)", "(\U0001f600)", "(\ud800)", "(\x00)", r"()", r"", "x", r"(\w+)$",
                r"^\s+(.*)", r"(?P<v>\d+)", r"(a)|(b)", r"(a)\1", "[]a](x)", r"[\d-]+", r"#$", "---"]
BAD_REGEXES = ["(", ")", "[", "*a", "a{2,1}", "(?P<", "\\", r"(?<=a+)b", "(?i", "\\9", "(?P=x)"]
# short concatenations of pieces: at most two unbounded repeats, so no match is slow
PIECES = ["(", ")", "[", "]", "|", ".", "^", "$", "\\", "\\b", "(?i)", "(?<=a)", "(?P<x>", "\\1", "\\d+", "\\S+",
          "a*", "x", " ", "\t", "\n", "\xe9", "\U0001f600", "\ud800", "\x00", "{2}", "?"]
RANDOM_REGEXES = st.lists(st.sampled_from(PIECES), max_size=4).filter(
    lambda ps: sum(p in ("\\d+", "\\S+", "a*") for p in ps) <= 2).map("".join)
REGEXES = st.one_of(st.sampled_from(SAFE_REGEXES + BAD_REGEXES), RANDOM_REGEXES)

SCALARS = st.one_of(st.none(), st.booleans(), st.integers(-3, 10**20), st.floats(), st.binary(max_size=4),
                    st.text(max_size=4))
NESTED = st.recursive(SCALARS, lambda inner: st.one_of(st.lists(inner, max_size=3), st.tuples(inner, inner),
                                                        st.dictionaries(st.text(max_size=3), inner, max_size=2)),
                      max_leaves=5)
ODD = st.one_of(NESTED, HOSTILE, st.builds(object), st.sampled_from([NeverEqualStr(""), NeverEqualStr("|")]))


def sometimes(strategy, odd=ODD):
    """Mostly values of the right kind, sometimes anything."""
    return st.one_of(strategy, strategy, strategy, odd)


TAGS = st.sampled_from(["t0", "t1", "t2", "show.intf.mtu"])
KEYS = st.one_of(TAGS, TAGS, st.none(), st.integers(), st.binary(max_size=3), st.tuples(st.integers()), HOSTILE_KEYS,
                 st.just(NeverEqualStr("t0")))
REGISTERED = st.one_of(REGEXES, st.lists(st.one_of(REGEXES, st.none()), max_size=3), ODD)


# ---- registry ------------------------------------------------------------------------------------

TABLE = st.dictionaries(st.one_of(st.sampled_from(OSES), KEYS, st.text(max_size=3)),
                        st.one_of(REGISTERED, st.dictionaries(KEYS, REGISTERED, max_size=3)), max_size=4)
TAG_LISTS = st.dictionaries(st.one_of(st.sampled_from(OSES), st.text(max_size=3), HOSTILE_KEYS),
                            st.one_of(st.lists(sometimes(TAGS), max_size=4), ODD), max_size=3)


@PROPERTIES
@given(regex=sometimes(TABLE), commands=sometimes(TABLE), tags=sometimes(TAG_LISTS), via_package=st.booleans())
def test_extend(core, tl, regex, commands, tags, via_package):
    with pristine(core, tl):
        extend = tl.extend if via_package else core.extend
        if outcome(lambda: extend(regex, commands, tags)) is None:
            for tag_list in core._glb_regex_tags.values():
                assert type(tag_list) is list
        outcome(lambda: core._get_regex(OSES[0], "t0"))


BRACES = ["{", "}", "{}", "{0}", "{1}", "{x}", "{x=d}", "{=d}", "{=}", "{x.y}", "{0[1]}", "{!r}", "{x!s:>5}",
          "{:{}}", "{:>{w}}", "show ", "\xe9", "\ud800", "=", "{{", "}}"]
TEMPLATES = st.lists(st.sampled_from(BRACES), max_size=6).map("".join)
POSITIONAL = st.one_of(st.lists(sometimes(st.one_of(st.none(), st.text(max_size=4))), max_size=3),
                       st.text(max_size=3), ODD)
KEYWORDS = st.one_of(st.dictionaries(st.sampled_from(["x", "w", "y"]), sometimes(st.text(max_size=3)),
                                     max_size=3), ODD)


@PROPERTIES
@given(template=TEMPLATES, os=sometimes(st.sampled_from(OSES + ["nope"])),
       arg=st.one_of(st.sampled_from(["CMD", "show x"]), st.tuples(st.just("CMD")),
                     st.tuples(st.just("CMD"), POSITIONAL), st.tuples(st.just("CMD"), POSITIONAL, KEYWORDS),
                     st.lists(sometimes(st.just("CMD")), max_size=3), ODD),
       defaults=st.tuples(sometimes(st.none()), sometimes(st.none())))
def test_show_command(core, tl, template, os, arg, defaults):
    with pristine(core, tl):
        core.extend(None, {"brume": {"CMD": template}, "CMD": template})
        if outcome(lambda: core._get_show_command(os, arg)) is None:
            assert isinstance(core._get_show_command(os, arg), str)
        args = arg[1] if isinstance(arg, tuple) and len(arg) > 1 else ()
        kwargs = arg[2] if isinstance(arg, tuple) and len(arg) > 2 else {}
        formatter = core.DefaultFormatter(*defaults)
        outcome(lambda: formatter.vformat(template, args, kwargs))
        outcome(lambda: formatter.format(template, *(args if isinstance(args, list) else [args])))


# ---- non-tabular parser ------------------------------------------------------------------------

VALUES = st.one_of(st.none(), st.text(max_size=5), st.sampled_from(["eth0", "1500", "a", ""]),
                   st.tuples(st.text(max_size=3), st.text(max_size=3)), ODD)


def registry_of(draw, long_text):
    regexes = st.sampled_from(SAFE_REGEXES) if long_text else REGEXES
    entry = st.one_of(regexes, st.lists(st.one_of(regexes, st.none()), max_size=3), ODD)
    return {tag: draw(entry) for tag in ("t0", "t1", "t2")}


@st.composite
def nontabular_case(draw):
    long_text = draw(st.booleans())
    text = draw(TEXTS if long_text else SHORT_TEXTS)
    tags = draw(sometimes(st.lists(sometimes(TAGS), max_size=4)))
    values = draw(sometimes(st.lists(VALUES, max_size=5)))
    return registry_of(draw, long_text), text, tags, values


@PROPERTIES
@given(case=nontabular_case(), os=sometimes(st.sampled_from(OSES[:2] + ["KETCH", "nope"])),
       fill=sometimes(st.booleans()), skip=sometimes(st.booleans()), key=sometimes(st.just("k")),
       stored=sometimes(st.none(), st.one_of(st.binary(max_size=4), HOSTILE)))
def test_nontabular(core, tl, case, os, fill, skip, key, stored):
    registry, text, tags, values = case
    with pristine(core, tl):
        core.extend({"ketch": registry})
        core.text_to_parse["k"] = text if stored is None else stored
        parser = []
        if outcome(lambda: parser.append(core._textloom_t(os, tags, values, fill, key, skip))) is None:
            ok, results, diagnosis = parser[0]._parser_validate()
            assert ok in (True, False) and isinstance(results, dict) and isinstance(diagnosis, str)
            assert isinstance(core.ext_dictio[key], dict)
            outcome(lambda: str(parser[0]))


NONTABULAR_HOOKS = ["_parser_check_scope", "_parser_current_matching", "_parser_future_matching",
                    "_parser_delete_non_matching", "_textloom_t__get_regex_def", "error", "_parser"]


def hook_body(behaviour, hostile_cls):
    def hook(self, *args):
        if behaviour == "raise":
            return _raiser("hook", Boom)(self)
        if behaviour == "hostile":
            return hostile(hostile_cls)
        if behaviour == "mutate":
            for a in args:  # the parse's own lists handed to the hook
                if isinstance(a, list):
                    a.clear()
        return getattr(super(type(self), self), hook.__name__)(*args)
    return hook


@PROPERTIES
@given(name=st.sampled_from(NONTABULAR_HOOKS), behaviour=st.sampled_from(["raise", "hostile", "mutate", "super"]),
       hostile_cls=st.sampled_from(HOSTILE_CLASSES), values=st.sampled_from([["eth0", "1500"], ["eth9", None],
                                                                              [None, "9000"], ["eth1", "1"]]),
       fill=st.booleans(), skip=st.booleans())
def test_nontabular_hooks(core, tl, name, behaviour, hostile_cls, values, fill, skip):
    hook = hook_body(behaviour, hostile_cls)
    hook.__name__ = name
    parser_class = type("hooked_t", (core._textloom_t,), {name: hook})
    with pristine(core, tl):
        core.extend({"ketch": {"IF": r"Interface (\S+)", "MTU": [r"mtu (\d+)", r"MTU (\d+)"]}})
        core.text_to_parse["k"] = "Interface eth0\nmtu 1500\nInterface eth1\r\nmtu 9000\n"
        outcome(lambda: parser_class("ketch", ["IF", "MTU"], values, fill, "k", skip))


def rebound_at_first_use(module, name, answer=None):
    """Binds module.<name> to a stand-in that, at its first use (a call, an
    attribute, `in`, a subscript), binds the name to what it was again, so that
    the module held the last reference to the stand-in, and answers as that (or
    `answer`) would."""
    original = getattr(module, name)

    def use():
        setattr(module, name, original)
        return original if answer is None else answer

    class Once:
        def __call__(self, *args, **kwargs):
            return use()(*args, **kwargs)

        def __getattr__(self, attribute):
            return getattr(use(), attribute)

        def __contains__(self, item):
            return item in use()

        def __getitem__(self, key):
            return use()[key]

        def __setitem__(self, key, value):
            use()[key] = value

    setattr(module, name, Once())


def result_of(call):
    """call()'s result, or the type of the exception it raised (checked as outcome() checks it)."""
    results = []
    raised = outcome(lambda: results.append(call()))
    return results[0] if raised is None else type(raised)


# every module-level name the parser, the show-command rendering and the markup compiler read mid-call
REBINDABLE = ["compile", "match", "search", "sub", "isstr", "_get_regex", "is_int", "warning", "logger",
              "supported_oses", "collections", "DefaultFormatter", "_mk_textloom_t", "ext_dictio", "text_to_parse",
              "_glb_regex", "_glb_show_commands"]


SAMPLE_LINES = ["Interface eth0", "mtu 1500", "MTU 9000", "Interface eth1\r", "", "  speed 10", "a=1 b=2",
                "mtu 9000"]
SAMPLE_REGEXES = {"IF": [r"Interface (\S+)", [r"Interface (\S+)", r"Port (\S+)"]],
                  "MTU": [r"mtu (\d+)", [r"mtu (\d+)", r"MTU (\d+)"]], "SP": [r"\s+speed (\d+)"],
                  "A": [r"a=(\d+)"], "B": [r".*b=(\d+)", [r"x", r".*b=(\d+)"]]}
SAMPLE_VALUES = st.one_of(st.none(), st.sampled_from(["eth0", "eth1", "1500", "9000", "10", "1", "2"]),
                          st.tuples(st.sampled_from(["eth1", "1500"]), st.sampled_from(["9000", "2"])))


@st.composite
def well_formed_parse(draw):
    """A registry, a text of sample lines, and tags with as many expected values:
    parses that mostly succeed or fail by their values, not by their inputs."""
    registry = {tag: draw(st.sampled_from(regexes)) for tag, regexes in SAMPLE_REGEXES.items()}
    text = "\n".join(draw(st.lists(st.sampled_from(SAMPLE_LINES), max_size=8)))
    tags = draw(st.lists(st.sampled_from(sorted(SAMPLE_REGEXES)), min_size=1, max_size=4))
    return registry, text, tags, [draw(SAMPLE_VALUES) for _ in tags]


@PROPERTIES
@given(case=st.one_of(well_formed_parse(), well_formed_parse(), nontabular_case()), fill=st.booleans(),
       skip=st.booleans(), template=TEMPLATES,
       arg=st.one_of(st.sampled_from(["CMD", "show x"]), st.tuples(st.just("CMD"), POSITIONAL, KEYWORDS)),
       lines=st.deferred(lambda: st.lists(st.one_of(HEADERS, MARKUP_LINES), max_size=8)))
def test_names_rebound_mid_call(core, tl, case, fill, skip, template, arg, lines):
    # a name that the object bound to it rebinds to what it was at its first use changes no result
    registry, text, tags, values = case

    def parse():
        parser = core._textloom_t("ketch", tags, values, fill, "k", skip)
        return parser._parser_validate(), dict(core.ext_dictio["k"])

    def compiled():
        compiler = core._mk_textloom_t()
        compiler.process_marked_up_input(iter(lines))
        return compiler.generate_output(True)

    with pristine(core, tl):
        core.extend({"ketch": registry}, {"brume": {"CMD": template}})
        core.text_to_parse["k"] = text
        for call in (parse, lambda: core._get_show_command("brume", arg), compiled):
            plain = result_of(call)
            for name in REBINDABLE:
                original = getattr(core, name)
                rebound_at_first_use(core, name, collections.abc if name == "collections" else None)
                assert result_of(call) == plain, name
                setattr(core, name, original)


# what a key, a tag or a value may do to the tables and lists being read when it is hashed,
# compared or turned into text
def _mutations(core, parser):
    return [lambda: setattr(core, "_glb_regex", dict(core._glb_regex)),
            lambda: setattr(core, "ext_dictio", {}),
            lambda: core.ext_dictio.clear(),
            lambda: core._glb_regex.get("ketch", {}).clear(),
            lambda: setattr(core, "text_to_parse", None),
            lambda: parser and parser[0]._attributes.append("IF"),
            lambda: parser and parser[0]._attributes.clear(),
            lambda: parser and parser[0]._values.clear(),
            lambda: parser and setattr(parser[0], "_values", None)]


class Mutating(str):
    """A text whose hash, comparison and text form first run one mutation."""
    mutate = staticmethod(lambda: None)

    def __hash__(self):
        self.mutate()
        return str.__hash__(self)

    def __eq__(self, other):
        self.mutate()
        return str.__eq__(self, other)

    def __str__(self):
        self.mutate()
        return str.__str__(self)


@PROPERTIES
@given(case=well_formed_parse(), fill=st.booleans(), skip=st.booleans(), data=st.data())
def test_nontabular_mutating_keys(core, tl, case, fill, skip, data):
    registry, text, tags, values = case
    parser = []  # the object being built, for the mutations that reach into it

    class held_t(core._textloom_t):
        def __init__(self, *args):
            parser.append(self)
            core._textloom_t.__init__(self, *args)

    mutations = _mutations(core, parser)

    def arm(item):
        item.mutate = mutations[data.draw(st.integers(0, len(mutations) - 1))]
        return item

    def hostile(item):
        return arm(Mutating(item)) if isinstance(item, str) and data.draw(st.booleans()) else item

    with pristine(core, tl):
        core.extend({"ketch": registry})
        key = data.draw(st.sampled_from(["k", Mutating("k")]))
        core.text_to_parse[key] = text
        if isinstance(key, Mutating):
            arm(key)
        outcome(lambda: held_t("ketch", [hostile(t) for t in tags], [hostile(v) for v in values], fill, key, skip))


# ---- tabular parser ------------------------------------------------------------------------------

HEADINGS = st.sampled_from(["Address", "Age", "Port", r"Age \(min\)", "Hardware Addr", "(", "[", "Name|Id", "(?i)x",
                            "Vlan(\\d+)", "", " ", "\xe9t\xe9", "\U0001f600"])
CELLS = st.one_of(st.sampled_from(["10.0.0.1", "5", "-", "", "eth0", "|", "\xe9", "\ud800", "a" * 200, "\t"]),
                  st.text(max_size=6))


@st.composite
def table_case(draw):
    headings = draw(st.lists(HEADINGS, min_size=1, max_size=4))
    delimiter = draw(st.sampled_from(["", "", "|", "||", ":", " | "]))
    gap = draw(st.sampled_from(["  ", "   ", "\t"]))
    sep = gap + delimiter + gap if delimiter else gap
    lines = [sep.join(h.replace("\\", "") for h in headings)]
    for _ in range(draw(st.integers(0, 6))):
        lines.append(sep.join(draw(st.lists(CELLS, max_size=len(headings) + 1))))
    ends = draw(st.sampled_from(["\n", "\r\n", "\r", "\n\n"]))
    noise = draw(st.lists(st.sampled_from(FRAGMENTS), max_size=3))
    text = "".join(noise) + ends.join(lines) + ends
    multi = draw(st.booleans())
    header_fields = [headings, headings] if multi else headings
    return text, header_fields, delimiter


SETTING_REGEXES = st.one_of(st.none(), st.sampled_from([r"^Total", "---", r"#$", r"(\S+) table", "(", "["]), ODD)


@PROPERTIES
@given(case=table_case(), header_fields=st.one_of(st.none(), st.none(), st.none(), ODD),
       index=sometimes(st.one_of(st.integers(-2, 4), st.lists(st.integers(-1, 4), max_size=3))),
       skip_header=SETTING_REGEXES, terminal=SETTING_REGEXES, title=SETTING_REGEXES, skip_line=SETTING_REGEXES,
       right_justified=sometimes(st.booleans()),
       label_fields=st.one_of(st.none(), st.lists(st.text(max_size=4), max_size=4), ODD),
       delimiter=st.one_of(st.none(), st.none(), st.just(NeverEqualStr("")), ODD), stored=sometimes(st.none(), st.one_of(st.binary(), HOSTILE)))
def test_tabular(core, tl, case, header_fields, index, skip_header, terminal, title, skip_line, right_justified,
                 label_fields, delimiter, stored):
    text, headings, table_delimiter = case
    with pristine(core, tl):
        core.text_to_parse["k"] = text if stored is None else stored
        parser = []
        exc = outcome(lambda: parser.append(core.column_table_result_core_t(
            headings if header_fields is None else header_fields, terminal, index, skip_header, title,
            right_justified, label_fields, skip_line, "k", table_delimiter if delimiter is None else delimiter)))
        if exc is None:
            assert isinstance(parser[0].entries, dict)


TABULAR_HOOKS = ["cleanup_entry_field", "_map_entry_field", "add_entry", "align_table", "compile_header_pattern",
                 "_add_entries_to_results", "get_init_info"]
TITLED = "R1 table\nAddress   Age  Port\n10.0.0.1  5    e0\n10.0.0.2  6    e1\nR2 table\nAddress   Age  Port\n1  2  3\n"


@PROPERTIES
@given(name=st.sampled_from(TABULAR_HOOKS), behaviour=st.sampled_from(["raise", "hostile", "super"]),
       hostile_cls=st.sampled_from(HOSTILE_CLASSES), titled=st.booleans(),
       mapping=st.sampled_from([None, "raise", "hostile", "list"]), index=st.sampled_from([0, [0, 1], [2]]))
def test_tabular_hooks(core, tl, name, behaviour, hostile_cls, titled, mapping, index):
    members = {}
    if name == "get_init_info":
        settings_ = (["Address", "Age", "Port"], None, None, r"(\S+) table" if titled else None, False, None, None)
        members[name] = lambda self, *a: (_raiser("hook", Boom)(self) if behaviour == "raise"
                                          else hostile(hostile_cls) if behaviour == "hostile" else settings_)
    else:
        hook = hook_body(behaviour, hostile_cls)
        hook.__name__ = name
        members[name] = hook
    converter = {"raise": _raiser("converter", Boom), "hostile": lambda *a: hostile(hostile_cls),
                 "list": [lambda field, extra: field + extra, "!"]}.get(mapping)
    if converter is not None:
        members["field_mapping"] = {"Age": converter}
        members["table_title_mapping"] = [converter]
    parser_class = type("hooked_t", (core.column_table_result_core_t,), members)
    with pristine(core, tl):
        core.text_to_parse["k"] = TITLED
        fields = None if name == "get_init_info" else ["Address", "Age", "Port"]
        outcome(lambda: parser_class(fields, None, index, None, r"(\S+) table" if titled else None, parse_key="k"))


def tabular_result(call):
    """call()'s entries and prepared text, or the type of what it raised."""
    try:
        t = call()
    except Exception as exc:  # noqa: BLE001 - compared with the other call's
        assert not isinstance(exc, SystemError), repr(exc)
        return type(exc)
    return t.entries, t._text_to_parse


def rebinding_at(module, name, k):
    """Binds module.<name> to a function answering as the current binding that,
    at its k-th call, puts that binding back and drops its last reference."""
    then, calls = getattr(module, name), []

    def later(*args, **kwargs):
        calls.append(args)
        if len(calls) == k + 1:
            setattr(module, name, then)
        return then(*args, **kwargs)

    setattr(module, name, later)


@PROPERTIES
@given(case=table_case(), name=st.sampled_from(["search", "compile", "sub", "escape", "isstr", "warning"]),
       k=st.integers(0, 40), titled=st.booleans(), right_justified=st.booleans(),
       index=st.sampled_from([0, [0, 1], [1]]))
def test_tabular_names_rebound_mid_parse(core, tl, case, name, k, titled, right_justified, index):
    # a name rebound back to its own binding at any of its calls gives the parse it gives bound throughout
    text, headings, delimiter = case
    # blank heading texts make re's heading search backtrack for minutes on long cells: another test's concern
    assume(all(h.strip() for line in (headings if isinstance(headings[0], list) else [headings]) for h in line))
    prefix = "T1 table\n" if titled else ""

    def parse():
        core.text_to_parse["k"] = prefix + text + ("T1 table\n" + text if titled else "")
        return core.column_table_result_core_t(headings, "^Total", index, None, r"(\S+) table" if titled else None,
                                               right_justified, None, "xe9", "k", delimiter)
    with pristine(core, tl):
        normal = tabular_result(parse)
        rebinding_at(core, name, k)
        assert tabular_result(parse) == normal


def shrinking_label(labels, change):
    class Label(str):
        def __hash__(self):
            change(labels)
            return str.__hash__(self)
        __eq__ = str.__eq__
    return Label


LABEL_CHANGES = [lambda l: l.clear(), lambda l: l.pop() if l else None, lambda l: l.append("extra"),
                 lambda l: l.reverse(), lambda l: l.insert(0, "front"), lambda l: l.__delitem__(slice(1, None))]


@PROPERTIES
@given(change=st.sampled_from(LABEL_CHANGES), hostile_at=st.lists(st.integers(0, 3), max_size=3),
       index=st.sampled_from([0, [0, 1], [2, 0], []]), direct=st.booleans())
def test_tabular_labels_changed_by_their_hash(core, tl, change, hostile_at, index, direct):
    labels = ["A", "B", "C"]
    names = set(labels) | {"extra", "front"}  # the names the list can ever hold
    label = shrinking_label(labels, change)
    for i in hostile_at:
        if i < len(labels):
            labels[i] = label(labels[i])
    with pristine(core, tl):
        core.text_to_parse["k"] = "Address   Age  Port\n10.0.0.1  5    e0\n10.0.0.2  6    e1\n"
        parser = []
        if direct:
            parser.append(core.column_table_result_core_t(["Address", "Age", "Port"], index=index, parse_key="k"))
            parser[0].entries = {}
            exc = outcome(lambda: parser[0].add_entry("10.0.0.1  5    e0", labels, [(0, 10), (10, 15), (15, 17)]))
        else:
            exc = outcome(lambda: parser.append(core.column_table_result_core_t(
                ["Address", "Age", "Port"], None, index, label_fields=labels, parse_key="k")))
        if exc is None:
            leaves = []
            pending = [parser[0].entries]
            while pending:
                level = pending.pop()
                if level and all(isinstance(v, dict) for v in level.values()):
                    pending.extend(level.values())
                else:
                    leaves.append(level)
            assert all(set(leaf) <= names for leaf in leaves)


def hook_changing_what_it_is_handed(name, change):
    def hook(self, *args):
        for a in args:
            if isinstance(a, list):
                change(a)
        return getattr(core_base(self), name)(self, *args)
    return hook


def hook_rebinding_itself(name, how):
    def hook(self, *args):
        base = core_base(self)
        if how == "removed" and name in vars(type(self)):
            delattr(type(self), name)
        elif how == "shadowed":
            setattr(self, name, lambda *a: getattr(base, name)(self, *a))
        return getattr(base, name)(self, *args)
    return hook


def core_base(obj):
    return next(c for c in type(obj).__mro__ if c.__name__ == "column_table_result_core_t")


@PROPERTIES
@given(name=st.sampled_from([n for n in TABULAR_HOOKS if n != "get_init_info"]),
       action=st.one_of(st.sampled_from(["removed", "shadowed"]), st.sampled_from(LABEL_CHANGES)),
       titled=st.booleans(), index=st.sampled_from([0, [0, 1], [2]]), mapped=st.booleans())
def test_tabular_hooks_change_lists_or_themselves(core, tl, name, action, titled, index, mapped):
    members = {"field_mapping": {"Age": int}} if mapped else {}
    settings_ = (["Address", "Age", "Port"], None, index, None, r"(\S+) table" if titled else None)
    with pristine(core, tl):
        core.text_to_parse["k"] = TITLED
        base = type("plain_t", (core.column_table_result_core_t,), dict(members))
        normal = tabular_result(lambda: base(*settings_, parse_key="k"))
        if isinstance(action, str):
            members[name] = hook_rebinding_itself(name, action)
            # the base's own from the next call on: the same parse
            assert tabular_result(lambda: type("hooked_t", (base,), members)(*settings_, parse_key="k")) == normal
        else:
            members[name] = hook_changing_what_it_is_handed(name, action)
            outcome(lambda: type("hooked_t", (base,), members)(*settings_, parse_key="k"))


# ---- markup compiler -----------------------------------------------------------------------------

MARKUP_PIECES = ["XN<mtu>X1500", "XNX1500", "XnX7", "XSXeth0", "XWXword", "XA<addr>X10.0.0.1", "XXX<\\d+>XXX12",
                 "XXX<(>XXX", "XXX<\\d+><desc>XXX3", "XxX<(?i)a>XxXA", "XQX\"q\"", "XRXrest", "XZXz", "X", "<", ">",
                 " is ", ", ", ": ", "  ", "\t", "mtu ", "\\", "'", "\xe9", "\ud800", "\x00", "\U0001f600"]
MARKUP_LINES = st.lists(st.one_of(st.sampled_from(MARKUP_PIECES), st.text(max_size=4)), max_size=6).map("".join)
HEADERS = st.sampled_from(["OS: wend", "OS: brume", "OS: nope", "CMD: show_x", "SHOWCMD: show x {ifname}",
                           "PREFIX: p", "PREFIX: ", "MARKUP:", "MARKUP:"])


@PROPERTIES
@given(lines=st.lists(st.one_of(HEADERS, MARKUP_LINES), max_size=10), join=sometimes(st.sampled_from(["-", "", "_"])),
       ends=st.sampled_from(["\n", "\r\n", "\r"]))
def test_extend_markup(core, tl, lines, join, ends):
    with pristine(core, tl):
        outcome(lambda: core.extend_markup(ends.join(["OS: wend", "MARKUP:"] + lines), join))
    with pristine(core, tl):
        outcome(lambda: tl.extend_markup(ends.join(lines)))


@PROPERTIES
@given(os=sometimes(st.just("wend")), line=sometimes(MARKUP_LINES), groupnum=sometimes(st.integers(-1, 3)),
       escaped=st.one_of(st.none(), ODD), lines=sometimes(st.lists(sometimes(MARKUP_LINES), max_size=3)),
       join=sometimes(st.just("-")), generate=st.tuples(sometimes(st.booleans()), sometimes(st.booleans())))
def test_markup_compiler_methods(core, tl, os, line, groupnum, escaped, lines, join, generate):
    members = {} if escaped is None else {"escape": lambda self, text: escaped}
    compiler = type("mk_t", (core._mk_textloom_t,), members)()
    with pristine(core, tl):
        outcome(lambda: compiler.convert(os, line, groupnum))
        outcome(lambda: compiler.process_marked_up_input(lines, join))
        outcome(lambda: compiler.generate_output(*generate))


# ---- device operations ------------------------------------------------------------------------------

PAIRS = st.lists(sometimes(st.tuples(sometimes(TAGS), VALUES), odd=st.one_of(NESTED, HOSTILE)), max_size=4)


@PROPERTIES
@given(case=nontabular_case(), output=sometimes(TEXTS), pairs=sometimes(PAIRS),
       os=sometimes(st.sampled_from(["ketch", "nope", None])), command=sometimes(st.just("show x")),
       pattern=sometimes(st.one_of(st.just(""), REGEXES)), flags=st.tuples(sometimes(st.booleans()),
                                                                         sometimes(st.booleans())),
       fill=st.booleans())
def test_oper_fill_and_check(core, tl, case, output, pairs, os, command, pattern, flags, fill):
    registry, *_ = case
    with pristine(core, tl):
        core.extend({"ketch": registry}, None, {"ketch": ["t0", "t1", "t2"]})
        operation = []
        if fill:
            make = lambda: tl.oper_fill(None, command, pairs, flags[0], pattern, flags[1], None, output, os)
        else:
            make = lambda: tl.oper_check(None, command, pairs, flags[0], flags[1], None, output, os)
        if outcome(lambda: operation.append(make())) is None:
            if outcome(lambda: operation[0].parse()) is None:
                outcome(lambda: str(operation[0]))


@PROPERTIES
@given(output=TEXTS, broken=st.sampled_from([None, "execute", "is_connected", "name", "os"]),
       alias=st.sampled_from([None, "default", "a.b", "1x", b"default"]), tabular=st.booleans(),
       refresh=sometimes(st.booleans()))
def test_operations_on_a_device(core, tl, output, broken, alias, tabular, refresh):
    device = testbed.Device("R1", os="ketch", handle=False, outputs={"show x": output})
    connection = device.connect()
    if broken == "execute":
        connection.execute = _raiser(broken, Boom).__get__(connection)
    elif broken == "is_connected":
        device.is_connected = _raiser(broken, Boom).__get__(device)
    elif broken:
        setattr(device, broken, hostile(_hostile_class("__str__", Boom)))
    with pristine(core, tl):
        core.extend({"ketch": {"t0": r"(\S+)"}}, {"ketch": {"CMD": "show x"}})
        if tabular:
            call = lambda: tl.oper_fill_tabular(device, "CMD", refresh, ["Address", "Age"], device_conn_alias=alias)
        else:
            call = lambda: tl.oper_fill(device, "CMD", [("t0", None)], refresh, device_conn_alias=alias).parse()
        outcome(call)


OPERATION_HOOKS = ["process_attrvalpairs", "error", "result", "parse"]


def operation_hook(name, behaviour, hostile_cls):
    def hook(self, *args):
        if behaviour == "raise":
            return _raiser("hook", Boom)(self)
        if behaviour == "hostile":
            return hostile(hostile_cls)
        if behaviour == "mutate":  # the object's lists and the lists it is handed
            for value in list(args) + [vars(self).get(n) for n in ("_errors", "_attributes", "_values")]:
                if isinstance(value, list):
                    value.clear()
        if behaviour == "rebind":
            self._errors, self._attributes, self._values, self._values_debug = [[0, "m"]], ["t0"], (), ["v"]
        return getattr(super(type(self), self), name)(*args)
    hook.__name__ = name
    return hook


@PROPERTIES
@given(name=st.sampled_from(OPERATION_HOOKS),
       behaviour=st.sampled_from(["raise", "hostile", "mutate", "rebind", "super"]),
       hostile_cls=st.sampled_from(HOSTILE_CLASSES), values=st.sampled_from([["eth0", "1500"], ["eth9", None],
                                                                              ["eth0", "1"], [None, "9000"]]),
       fill=st.booleans())
def test_operation_hooks(core, tl, name, behaviour, hostile_cls, values, fill):
    hooked = type("hooked", (tl.oper_fill if fill else tl.oper_check,),
                  {name: operation_hook(name, behaviour, hostile_cls)})
    with pristine(core, tl):
        core.extend({"ketch": {"t0": r"Interface (\S+)", "t1": r"mtu (\d+)"}}, None, {"ketch": ["t1", "t0"]})
        operation = []
        make = lambda: operation.append(hooked(attrvalpairs=list(zip(["t0", "t1"], values)),
                                               device_output="Interface eth0\nmtu 1500\n", device_os="ketch"))
        if outcome(make) is None:
            for call in (operation[0].parse, operation[0].test, lambda: str(operation[0]), operation[0].dump):
                outcome(call)


# module-level names the operations read mid-call
OPERATION_NAMES = ([("tl", n) for n in ("core", "tcl", "logger", "re", "_glb_regex_tags", "showCmdCache",
                                        "get_os_type", "Device")]
                   + [("core", n) for n in ("text_to_parse", "_get_regex", "_get_show_command", "_textloom_t",
                                            "column_table_result_core_t")])


@PROPERTIES
@given(name=st.sampled_from(OPERATION_NAMES), replacement=ODD, operation=st.sampled_from(["check", "fill", "tabular"]),
       given_output=st.booleans())
def test_operations_with_a_name_replaced(core, tl, name, replacement, operation, given_output):
    device = testbed.Device("R1", handle=False, outputs={"show x": "Interface eth0\nmtu 1500\n"})
    device.connect()
    device.connect().handle = "H1"  # no os: asked through the Tcl bridge
    namespace = dict(vars(tl))
    with pristine(core, tl):
        core.extend({"ketch": {"t0": r"Interface (\S+)", "t1": r"mtu (\d+)"}}, {"ketch": {"CMD": "show x"}},
                    {"ketch": ["t0", "t1"]})
        tl.tcl = type("bridge", (), {"eval": staticmethod(lambda query: "KETCH")})()
        setattr(core if name[0] == "core" else tl, name[1], replacement)
        source = dict(device_output="Interface eth0\nmtu 1500\n", device_os="ketch") if given_output else {}
        target = None if given_output else device
        if operation == "check":
            call = lambda: str(tl.oper_check(target, "CMD", [("t1", "1500")], **source).parse())
        elif operation == "fill":
            call = lambda: tl.oper_fill(target, "CMD", [("t0", "eth0")], False, r"t\d", **source).parse()
        else:
            call = lambda: tl.oper_fill_tabular(target, "CMD", header_fields=["Interface"], **source).entries
        try:
            # the Tcl query turns every error into its own Exception
            outcome(call, strict=name != ("tl", "tcl"))
        finally:
            restore_namespace(tl, namespace)


@PROPERTIES
@given(case=table_case(), output=sometimes(st.none()), index=sometimes(st.one_of(st.integers(0, 3),
                                                                                  st.lists(st.integers(0, 3)))),
       title=SETTING_REGEXES, skip_line=SETTING_REGEXES, right_justified=sometimes(st.booleans()))
def test_oper_fill_tabular(core, tl, case, output, index, title, skip_line, right_justified):
    text, headings, delimiter = case
    with pristine(core, tl):
        outcome(lambda: tl.oper_fill_tabular(
            device_output=text if output is None else output, header_fields=headings, index=index,
            table_title_pattern=title, skip_line=skip_line, right_justified=right_justified, delimiter=delimiter))


# ---- regressions: inputs that once crashed the interpreter or changed a caller's exception ----------

@pytest.mark.parametrize("settings_", [TypeBoom, 7], ids=["own-TypeError", "not-iterable"])
def test_unpacking_a_hooks_result(core, settings_):
    """get_init_info's settings are unpacked: the interpreter's text only for an object that cannot be iterated."""
    raised = settings_("from __iter__") if settings_ is TypeBoom else None

    class Settings:
        def __iter__(self):
            raise raised

    class parser_t(core.column_table_result_core_t):
        def get_init_info(self, *args):
            return Settings() if raised else settings_

    core.text_to_parse[""] = "Address  Age\n1  2\n"
    with pytest.raises(TypeError) as e:
        parser_t()
    if raised:
        assert e.value is raised
    else:
        assert str(e.value) == "cannot unpack non-iterable int object"


@pytest.mark.parametrize("escaped", [None, 7, b"Interface ", ["I"]])
def test_convert_with_escape_giving_no_text(core, escaped):
    """An escape override's result is cut as Python would cut it, never read as a str."""
    class mk_t(core._mk_textloom_t):
        def escape(self, line):
            return escaped

    with pytest.raises(TypeError):
        mk_t().convert("wend", "Interface XSXeth0", 0)


def test_empty_delimiter_unequal_to_the_empty_text(core):
    """A str subclass that is empty but unequal to "" is taken as the delimiter: the alignment ends."""
    core.text_to_parse["k"] = "Address | Age\n1 | 2\n"
    parser = core.column_table_result_core_t(["Address", "Age"], parse_key="k", delimiter=NeverEqualStr(""))
    assert isinstance(parser.entries, dict)
    assert isinstance(parser.align_table("a b\n", ["a", "b"], None, NeverEqualStr(""), False), str)
