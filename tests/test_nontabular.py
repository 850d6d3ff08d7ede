import abc
import inspect
import logging
import re
import types

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from helpers import run_python
from interfering import Once, answering, collide_first

IF = r"Interface (\S+)"
MTU = r"mtu (\d+)"
FOUR_LINES = "Interface eth0\nmtu 1500\nInterface eth1\nmtu 9000"
OS_LIST = ("['ketch', 'pellam', 'larch', 'brume', 'morrow', 'wend', 'dapple', 'quint', 'gorse', "
           "'tessel', 'halvane', 'fernet']")
NOT_FOUND = ("The attribute {} (OS=ketch) was not found.                      "
             "Was it added via the extend API?")
FILL_NONE = "Cannot perform the fill operation unless the first                  value is not None"


@pytest.fixture
def parse(core):
    """Registers regexes and runs one parse of `text` under the key "k"."""
    def run(text, tags, values, fill=False, skip=False, regexes=None, cls=None, os="ketch"):
        core.extend(regexes if regexes is not None else {"IF": IF, "MTU": MTU})
        core.text_to_parse["k"] = text
        return (cls or core._textloom_t)(os, tags, values, fill, "k", skip)
    return run


def outcome(obj):
    return obj._parser_validate()


# --- the object ---------------------------------------------------------------------------------

def test_class_members_and_defaults(core):
    cls = core._textloom_t
    assert [n for n in vars(cls) if not n.startswith("__") or n in ("__init__", "__str__")] == [
        "_dictio", "__init__", "_parser_check_scope", "_parser_current_matching", "_parser_future_matching",
        "_parser_delete_non_matching", "_parser", "_textloom_t__get_regex_def", "_parser_validate", "error",
        "__str__"]
    assert cls.__mro__ == (cls, object) and cls._dictio == {}
    params = inspect.signature(cls.__init__).parameters
    assert [(p.name, p.default) for p in params.values()][4:] == [("fill", False), ("parse_key", ""),
                                                                  ("skip", False)]
    assert not hasattr(cls, "__get_regex_def")


def test_state_after_construction(core, parse):
    tags, values = ("IF", "MTU"), ["eth1", "9000"]
    obj = parse(FOUR_LINES, tags, values)
    assert obj._attributes == ["IF", "MTU"] and type(obj._attributes) is list
    assert obj._values is values and obj._parse_key == "k" and obj._fill is False and obj._skip is False
    assert obj._errors == ["_textloom_t"] and str(obj) == "_textloom_t"
    obj.error("bad value")
    assert str(obj) == "_textloom_t\nbad value"
    assert core._textloom_t._dictio == {} and obj._dictio is not core._textloom_t._dictio


def test_subclass_name_starts_the_errors(core, parse):
    class mine_t(core._textloom_t):
        pass
    assert str(parse(FOUR_LINES, ["IF"], ["eth0"], cls=mine_t)) == "mine_t"


def test_os_is_lower_cased(parse):
    assert parse(FOUR_LINES, ["IF"], ["eth0"], os="KETCH")._routerOs == "ketch"


def test_unsupported_os_fails_after_resetting_the_results(core, parse):
    core.ext_dictio["k"] = {"IF": "old"}
    with pytest.raises(AssertionError) as e:
        parse(FOUR_LINES, ["IF"], ["eth0"], os="Nope")
    assert str(e.value) == "The operating system Nope is not supported, try using one of %s." % OS_LIST
    assert core.ext_dictio["k"] == {}


def test_supported_oses_is_read_at_each_construction(core, parse):
    core.supported_oses = ["ketch"]
    with pytest.raises(AssertionError, match=r"try using one of \['ketch'\]\.$"):
        parse(FOUR_LINES, ["IF"], ["eth0"], os="wend")


@pytest.mark.parametrize("fill, values, message", [
    (True, [], "values list cannot be empty"),
    (1, None, "values list cannot be empty"),
    (True, [None, "9000"], FILL_NONE),
    (1, [None], FILL_NONE),
])
def test_fill_mode_checks_the_values(parse, fill, values, message):
    with pytest.raises(AssertionError) as e:
        parse(FOUR_LINES, ["IF", "MTU"], values, fill=fill)
    assert str(e.value) == message


@pytest.mark.parametrize("fill", [False, 0, None])
def test_check_mode_accepts_a_leading_none(parse, fill):
    assert parse(FOUR_LINES, ["IF", "MTU"], [None, "9000"], fill=fill)._dictio["IF"] is True


@pytest.mark.parametrize("args, error", [
    (("ketch", 5, []), TypeError),        # attributes not iterable
    ((None, ["IF"], []), AttributeError),  # routerOs without lower()
])
def test_argument_errors_before_the_reset_leave_the_results(core, args, error):
    core.ext_dictio["k"] = {"IF": "old"}
    with pytest.raises(error):
        core._textloom_t(*args, parse_key="k")
    assert core.ext_dictio["k"] == {"IF": "old"}


def test_unhashable_key_and_missing_text(core):
    with pytest.raises(TypeError, match="unhashable"):
        core._textloom_t("ketch", ["IF"], ["x"], parse_key=["k"])
    core.ext_dictio["nowhere"] = {"IF": "old"}
    with pytest.raises(KeyError) as e:
        core._textloom_t("ketch", ["IF"], ["x"], parse_key="nowhere")
    assert e.value.args == ("nowhere",) and core.ext_dictio["nowhere"] == {}


def test_binding_errors(core):
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'values'"):
        core._textloom_t("ketch", ["IF"])
    with pytest.raises(TypeError, match="unexpected keyword argument 'key'"):
        core._textloom_t("ketch", ["IF"], [], key="k")


def test_stored_text_is_stripped_of_line_ends_only(core, parse):
    obj = parse("\n\n  Interface eth0\nmtu 1500 \r\n\t", ["IF", "MTU"], [None, "9000"], fill=False)
    assert obj._text_to_parse == "  Interface eth0\nmtu 1500 "
    core.extend({"IF": r"\s*Interface (\S+)"})
    obj = parse("\n\nInterface eth0\nmtu 1500\nmtu 1600\r\n\t", ["IF", "MTU"], ["eth0", "9000"])
    # line indexes count from the first line after the removed line feeds
    assert outcome(obj)[1]["MTU"] == {"value": "1600", "line": 2}


# --- validation triple ----------------------------------------------------------------------------

@pytest.mark.parametrize("text, tags, values, expected", [
    (FOUR_LINES, ["IF", "MTU"], ["eth1", "9000"], (True, {"IF": True, "MTU": True}, "")),
    (FOUR_LINES, ["IF", "MTU"], ["eth0", "9000"], (False, {"IF": True, "MTU": {"value": "1500", "line": 1}}, "")),
    ("Interface eth0\nmtu 1500", ["IF", "IF"], ["eth0", "eth0"],
     (False, {"IF": True}, "# Values != # attributes, # attr: 2, # keys: 1. attributes with the same name given "
                           "in input ?")),
    ("Interface eth0", ["IF", "MTU"], ["eth0", "9000"],
     (False, {"IF": True}, "# Values != # attributes, # attr: 2, # keys: 1. attributes with the same name given "
                           "in input ?")),
])
def test_validation_triple(parse, text, tags, values, expected):
    assert outcome(parse(text, tags, values)) == expected


def test_a_stopped_parse_reports_no_count_message(parse):
    # stopped at line 2 with MTU never found: the counts differ too, the first rule wins
    obj = parse("Interface eth0\nspeed 1\nInterface eth1", ["IF", "MTU"], ["eth0", "9000"])
    assert outcome(obj) == (False, {"IF": True}, "")


def test_triple_holds_the_objects_dictio(parse):
    obj = parse(FOUR_LINES, ["IF", "MTU"], ["eth1", "9000"])
    ok, dictio, _ = obj._parser_validate()
    assert dictio is obj._dictio
    dictio["MTU"] = {"value": "1", "line": 0}
    assert obj._parser_validate()[0] is False


# --- the matching loop ----------------------------------------------------------------------------

LOOP_CASES = {
    # name: (text, tags, values, fill, outcome, dictio, results)
    "first tag waits for its value": (
        FOUR_LINES, ["IF", "MTU"], ["eth1", "9000"], False, True,
        {"IF": True, "MTU": True}, {"IF": "eth1", "MTU": "9000"}),
    "fatal mismatch without wildcard": (
        FOUR_LINES, ["IF", "MTU"], ["eth0", "9000"], False, False,
        {"IF": True, "MTU": {"value": "1500", "line": 1}}, {"IF": "eth0", "MTU": "1500"}),
    "wildcard group undone": (
        FOUR_LINES, ["IF", "MTU"], [None, "9000"], False, True,
        {"IF": True, "MTU": True}, {"IF": "eth1", "MTU": "9000"}),
    "value further down in the section": (
        "Interface eth0\nmtu 1500\nmtu 9000\nInterface eth1", ["IF", "MTU"], ["eth0", "9000"], False, True,
        {"IF": True, "MTU": True}, {"IF": "eth0", "MTU": "9000"}),
    "fill mode never fails on a mismatch": (
        FOUR_LINES, ["IF", "MTU"], ["eth0", "9000"], True, False,
        {"IF": True, "MTU": {"value": "1500", "line": 1}}, {"IF": "eth0", "MTU": "1500"}),
    "fill mode asks for values": (
        FOUR_LINES, ["IF", "MTU"], ["eth0", None], True, True,
        {"IF": True, "MTU": True}, {"IF": "eth0", "MTU": "1500"}),
    "fill None: wildcard groups, no fatal mismatch": (
        "Interface eth0\nmtu 1500\nmtu 9000", ["IF", "MTU"], [None, "9000"], None, True,
        {"IF": True, "MTU": True}, {"IF": "eth0", "MTU": "9000"}),
    "rest of the text is not read once all tags are consumed": (
        FOUR_LINES, ["IF", "MTU"], ["eth0", "1500"], False, True,
        {"IF": True, "MTU": True}, {"IF": "eth0", "MTU": "1500"}),
    "a tag never found holds back the next": (
        FOUR_LINES, ["IF", "X", "MTU"], ["eth0", None, "1500"], False, False,
        {"IF": True, "X": True}, {"IF": "eth0"}),
    "number compared by its text": (
        FOUR_LINES, ["IF", "MTU"], ["eth0", 1500], False, True,
        {"IF": True, "MTU": True}, {"IF": "eth0", "MTU": "1500"}),
    "list of accepted values": (
        FOUR_LINES, ["IF", "MTU"], [("eth9", "eth0"), ["1", "1500"]], False, True,
        {"IF": True, "MTU": True}, {"IF": "eth0", "MTU": "1500"}),
    "carriage returns are not part of the line": (
        "Interface eth0\r\nmtu 1500\r\nInterface eth1\r\n", ["IF", "MTU"], ["eth0", "1500"], False, True,
        {"IF": True, "MTU": True}, {"IF": "eth0", "MTU": "1500"}),
}


@pytest.mark.parametrize("case", LOOP_CASES.values(), ids=list(LOOP_CASES))
def test_loop(core, parse, case):
    text, tags, values, fill, ok, dictio, results = case
    core.extend({"X": r"speed (\d+)", "MTU$": r"mtu (\d+)$"})
    obj = parse(text, tags, values, fill=fill)
    assert obj._validate is ok and obj._dictio == dictio
    assert core.ext_dictio["k"] == results


def test_stop_rule_logs_the_line(parse, caplog):
    caplog.set_level(logging.DEBUG, logger="mirel.textloom.core")
    parse(FOUR_LINES, ["IF", "MTU"], ["eth0", "9000"])
    assert caplog.messages == [
        "Regular expression hierarchy violated at line 'Interface eth1' (hint: overlapping regular expression "
        "in the same predicate and on different line ?"]


@pytest.mark.parametrize("regexes, outcome_, results", [
    ({"A": r"a=(\d+)", "B": r".*b=(\d+)"}, True, {"A": "1", "B": "2"}),   # B taken inside the line's run
    ({"A": r"a=(\d+)", "B": r"b=(\d+)"}, True, {"A": "1", "B": "3"}),     # B must start a line
    ({"A": r"a=(\d+)", "B": r"a=(\d+)"}, False, {"A": "1", "B": "1"}),    # equal regexes: guard, then stop
])
def test_several_values_on_one_line(parse, core, regexes, outcome_, results):
    obj = parse("a=1 b=2\nb=3\na=4", ["A", "B"], ["1", None], fill=True, regexes=regexes)
    assert obj._validate is outcome_ and core.ext_dictio["k"] == results


@pytest.mark.parametrize("line, accepted", [("r1 a", True), ("r1 b", True), ("r2 a", False), ("r2 b", True)])
def test_alternatives_choose_what_a_collection_means(parse, line, accepted):
    obj = parse(line, ["T"], [("a", "b")], regexes={"T": [r"r1 (\w)", r"r2 (\w)"]})
    assert outcome(obj)[0] is accepted


def test_short_regex_is_only_tried_inside_a_run(parse, core):
    regexes = {"A": r"a=(\d+)", "S": "a"}
    obj = parse("a\na=1", ["S"], ["v"], regexes=regexes)   # never tried at the start of a line
    assert obj._dictio == {} and core.ext_dictio["k"] == {}
    with pytest.raises(IndexError, match="no such group"):  # tried inside the run, where it matches
        parse("a=1", ["A", "S"], ["1", "v"], regexes=regexes)


def test_alternatives_inside_a_run_fall_back_to_no_match(parse, core):
    regexes = {"A": r"(?:NO_MATCH_POSSIBLE )?a=(\d+)", "L": [r".*l=(\d+)", r".*m=(\d+)"]}
    obj = parse("a=1 x=2", ["A", "L"], ["1", "2"], regexes=regexes)
    assert obj._dictio == {"A": True} and core.ext_dictio["k"] == {"A": "1"}
    # the fallback pattern matches a line that begins with it, and has no group
    with pytest.raises(IndexError, match="no such group"):
        parse("NO_MATCH_POSSIBLE a=1", ["A", "L"], ["1", "2"], regexes=regexes)


@pytest.mark.parametrize("tags, values, regexes, error, message", [
    ([], [], {}, IndexError, "list index out of range"),
    (["NOPE"], ["x"], {}, AssertionError, NOT_FOUND.format("NOPE")),
    (["L"], ["x"], {"L": [r"z (\d)", None]}, AssertionError, NOT_FOUND.format("L")),
    (["IF"], ["x"], {"IF": r"Interface (\S+"}, re.error, "missing ), unterminated subpattern at position 10"),
    (["G"], ["x"], {"G": r"Interface \S+"}, IndexError, "no such group"),
    (["IF", "MTU"], ["eth0"], None, IndexError, "list index out of range"),
    (["IF"], [()], None, IndexError, "tuple index out of range"),
])
def test_loop_errors(parse, tags, values, regexes, error, message):
    with pytest.raises(error) as e:
        parse(FOUR_LINES, tags, values, regexes=regexes)
    assert str(e.value) == message


def test_values_recorded_before_a_failure_stay(core, parse):
    with pytest.raises(IndexError):
        parse(FOUR_LINES, ["IF", "MTU"], ["eth0"])
    assert core.ext_dictio["k"] == {"IF": "eth0", "MTU": "1500"}


def test_global_flags_inside_a_regex(parse, core):
    regexes = {"IF": IF, "MTU": r"MTU (?i)(\d+)"}
    obj = parse("Interface eth0\nmtu 1500\nmtu 9000", ["IF", "MTU"], ["eth0", "9000"], regexes=regexes)
    assert outcome(obj)[0] is True and core.ext_dictio["k"] == {"IF": "eth0", "MTU": "9000"}


WILD_TWICE = "w=1\na=5\nb=5\nc=9\nw=2\na=5\nb=5\nc=7"


def test_undo_of_a_group_holding_one_tag_twice(parse, core):
    regexes = {"W": r"w=(\d+)", "A": [r"a=(\d+)", r"b=(\d+)"], "C": r"c=(\d+)"}
    obj = parse(WILD_TWICE, ["W", "A", "A", "C"], [None, "5", "5", "7"], regexes=regexes)
    assert outcome(obj) == (False, {"W": True, "A": True, "C": True},
                            "# Values != # attributes, # attr: 4, # keys: 3. attributes with the same name given "
                            "in input ?")
    assert core.ext_dictio["k"] == {"W": "2", "A": "5", "C": "7"}


# --- future-match test ----------------------------------------------------------------------------

@pytest.fixture
def future(parse):
    """_parser_future_matching on an object holding `text`, consumed pattern Interface (\\S+)."""
    obj = parse("x", ["IF"], [None])

    def ask(text, line, regex=MTU, done=(IF,)):
        obj._text_to_parse = text
        return obj._parser_future_matching(regex, [re.compile(d) for d in done], line)
    return ask


@pytest.mark.parametrize("text, line, expected", [
    ("mtu 1500\nmtu 9000\nInterface eth1", "mtu 1500", True),
    ("mtu 1500\nInterface eth1\nmtu 9000", "mtu 1500", False),
    ("mtu 1500\nInterface eth1", "mtu 1500", False),
    ("mtu 1500\n  x mtu 9000", "mtu 1500", True),
    ("mtu 1500\nspeed 1", "mtu 1500", False),
    ("mtu 1500\r\nmtu 9000", "mtu 1500", True),
    ("mtu 15\r00\nmtu 9000", "mtu 1500", False),   # the line as written is not in the text
    ("Interface eth0\n\nmtu 1500", "", False),      # an empty line is found at the start
])
def test_future_match(future, text, line, expected):
    assert future(text, line) is expected


def test_future_match_across_a_line_end_is_undecided(future):
    assert future("mtu 1\nmtu\n9000", "mtu 1", regex=r"mtu\n(\d+)") is None


def test_future_match_searches_from_the_current_line(parse):
    # "speed 10" also stands inside the earlier "speed 1000"; searched from there,
    # the consumed Interface line would come first and fail the parse
    obj = parse("speed 1000\nInterface eth0\nspeed 10\nspeed 100", ["IF", "SP"], ["eth0", "100"],
                regexes={"IF": IF, "SP": r"speed (\d+)"})
    assert outcome(obj) == (True, {"IF": True, "SP": True}, "")


def test_future_match_of_another_line_searches_the_whole_text(core, parse):
    # a hook that asks for a line other than the current one gets the answer of a call outside the parse
    text = "mtu 9000 x\nmtu 9000\nInterface eth0\nmtu 1500\nmtu 9000"
    answers = []

    class Asking(core._textloom_t):
        def _parser_future_matching(self, regex, regex_done, line):
            answers.append(super()._parser_future_matching(regex, regex_done, "mtu 9000 x"))
            return answers[-1]

    obj = parse(text, ["IF", "MTU"], ["eth0", "9000"], cls=Asking)
    outside = obj._parser_future_matching(MTU, [re.compile(IF)], "mtu 9000 x")
    assert outside is True and answers and set(answers) == {outside}


def future_model(text, regex, done, line):
    """The future-match test as plainly written: whole rest, then line by line."""
    at = text.find(line)
    if at == -1:
        return False
    rest = text[at + len(line):]
    flags, body = re.match(r"((?:\(\?[aiLmsux]+\))*)(.*)", regex, re.S).groups()
    pattern = re.compile(flags + "(.*[\n])*.*" + body)
    if not pattern.match(rest):
        return False
    for piece in rest.split("\n"):
        piece = piece.replace("\r", "")
        found = pattern.match(piece)
        if any(d.match(piece) for d in done):
            return False
        if found:
            return True
    return None


LINES = ["Interface eth0", "mtu 1500", "mtu 9000", "  x mtu 10", "speed 1000", "", "mtu 1500\r", "mtu",
         "9000", "aa", "Interface eth1\r", "b"]
REGEXES = [MTU, r"mtu (\d+)$", r"^mtu (\d+)", r"(?m)^mtu (\d+)$", r"\bmtu (\d+)", r"(?<=x )mtu (\d+)",
           r"(\w)\1", r"(?i)MTU (\d+)", r"?mtu", r"+mtu", r"mtu|Interface", r"(a)?(?(2)a|b)", r"\d+\Z",
           r"mtu\n(\d+)", r"", r"(?s).*eth1", r"[^m]tu", r"\Amtu", r"(?!mtu)\S+ 9"]


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(st.sampled_from(LINES), min_size=1, max_size=12), st.sampled_from(REGEXES),
       st.integers(0, 11), st.sampled_from([(IF,), (IF, r"speed (\d+)"), ("b",)]))
def test_future_match_agrees_with_the_plain_evaluation(parse, lines, regex, pick, done):
    text = "\n".join(lines)
    line = lines[pick % len(lines)].replace("\r", "")
    obj = parse("x", ["IF"], [None])
    obj._text_to_parse = text
    patterns = [re.compile(d) for d in done]
    assert obj._parser_future_matching(regex, patterns, line) is future_model(text, regex, patterns, line)


def test_future_match_regex_errors_propagate(future):
    with pytest.raises(re.error, match="multiple repeat"):
        future("mtu 1500\nmtu 9000", "mtu 1500", regex="*mtu")
    assert future("mtu 1500", "absent", regex="*mtu") is False   # the line is looked for first


# --- skip option ----------------------------------------------------------------------------------

SKIP_TEXT = "Interface eth0\nmtu 1500\nspeed 10\nInterface eth1\nduplex full"
SKIP_REGEXES = {"IF": IF, "MTU": MTU, "SP": r"speed (\d+)", "DX": r"duplex (\w+)", "NONE": r"absent (\d+)",
                "ALT": [r"mtu (\d+)", r"absent (\d+)"], "ALT0": [r"absent (\d+)", r"gone (\d+)"],
                "TINY": ["", "x"], "LATE": r"duplex (\w+)"}


@pytest.mark.parametrize("tags, values, kept, kept_values", [
    (["IF", "NONE", "MTU"], [None, "two", "1500"], ["IF", "MTU"], [None, "1500"]),
    (["IF", "ALT0", "MTU"], [None, "x", "1500"], ["IF", "MTU"], [None, "1500"]),
    (["IF", "NONE", "MTU", "NONE"], [None, 1, "1500", 2], ["IF", "MTU"], [None, "1500"]),
    (["TINY", "IF"], [None, "eth0"], ["TINY", "IF"], None),
    (["IF", "MTU", "DX"], ["eth0", "1500", "full"], ["IF", "MTU", "DX"], None),  # found after the section
    (["IF", "ALT"], ["eth0", "1500"], ["IF", "ALT"], None),  # one alternative matching is enough
])
def test_skip_prunes_tags_that_match_no_line(parse, tags, values, kept, kept_values):
    obj = parse(SKIP_TEXT, tags, values, skip=True, regexes=SKIP_REGEXES)
    assert obj._attributes == kept
    assert obj._values == (kept_values or values)
    assert (obj._values is values) is (kept_values is None)


def test_skip_keeps_the_callers_lists_and_counts_what_is_left(parse):
    tags, values = ["IF", "NONE", "MTU"], ["eth0", "x", "1500"]
    obj = parse(SKIP_TEXT, tags, values, fill=True, skip=True, regexes=SKIP_REGEXES)
    assert tags == ["IF", "NONE", "MTU"] and values == ["eth0", "x", "1500"]
    assert outcome(obj) == (True, {"IF": True, "MTU": True}, "")


def test_without_skip_a_missing_line_holds_back_the_rest(parse):
    obj = parse(SKIP_TEXT, ["IF", "NONE", "MTU"], ["eth0", "x", "1500"], regexes=SKIP_REGEXES)
    assert obj._attributes == ["IF", "NONE", "MTU"] and obj._dictio == {"IF": True}


def test_skip_tests_lines_without_carriage_returns(parse):
    obj = parse("Interface eth0\r\nmtu 1500\r\n", ["IF", "MTU"], ["eth0", "1500"], skip=True,
                regexes={"IF": IF, "MTU": r"mtu (\d+)$"})
    assert obj._attributes == ["IF", "MTU"] and outcome(obj)[0] is True


@pytest.mark.parametrize("regexes", [{"IF": IF}, {"IF": IF, "NOPE": [r"absent (\d+)", None]}])
def test_skip_leaves_untestable_tags_to_the_loop(parse, regexes):
    with pytest.raises(AssertionError) as e:
        parse(SKIP_TEXT, ["NOPE", "IF"], ["x", "eth0"], skip=True, regexes=regexes)
    assert str(e.value) == NOT_FOUND.format("NOPE")


def test_skip_removing_every_tag_leaves_an_empty_list(parse):
    with pytest.raises(IndexError, match="list index out of range"):
        parse(SKIP_TEXT, ["NONE"], ["x"], skip=True, regexes=SKIP_REGEXES)


def test_skip_with_a_short_value_list_leaves_it_to_the_loop(parse):
    with pytest.raises(IndexError, match="list index out of range"):
        parse(SKIP_TEXT, ["NONE", "IF", "MTU"], ["x", "eth0"], skip=True, regexes=SKIP_REGEXES)


def test_skip_invalid_regex_propagates(parse):
    with pytest.raises(re.error):
        parse(SKIP_TEXT, ["IF", "BAD"], ["eth0", "x"], skip=True, regexes={"IF": IF, "BAD": ["mtu (", "x("]})


# --- hooks ----------------------------------------------------------------------------------------

HOOKED = {
    "_parser_check_scope": lambda self, regex_done, line: super(type(self), self)._parser_check_scope(
        regex_done, line),
    "_parser_current_matching": lambda self, v, f: super(type(self), self)._parser_current_matching(v, f),
    "_parser_future_matching": lambda self, r, d, line: super(type(self), self)._parser_future_matching(r, d, line),
    "_parser_delete_non_matching": lambda self, lines, tags: super(type(self), self)._parser_delete_non_matching(
        lines, tags),
    "_textloom_t__get_regex_def": lambda self, a, line: super(type(self), self)._textloom_t__get_regex_def(a, line),
    "_parser": lambda self: super(type(self), self)._parser(),
}

SCENARIOS = [
    (text, tags, values, fill, False) for text, tags, values, fill, *_ in LOOP_CASES.values()
] + [
    (WILD_TWICE, ["W", "A", "A", "C"], [None, "5", "5", "7"], False, False),
    ("speed 1000\nInterface eth0\nspeed 10\nspeed 100", ["IF", "SP"], ["eth0", "100"], False, False),
    ("a=1 b=2\nb=3", ["A", "B"], ["1", None], True, False),
    (SKIP_TEXT, ["IF", "NONE", "MTU", "ALT"], [None, "x", "1500", "1500"], False, True),
]


def snapshot(core, obj):
    return (obj._parser_validate(), dict(core.ext_dictio["k"]), obj._attributes, list(obj._values))


@pytest.mark.parametrize("hooks", [[name] for name in HOOKED] + [list(HOOKED)], ids=list(HOOKED) + ["all"])
def test_pass_through_overrides_give_the_base_result(core, parse, hooks):
    regexes = {"IF": IF, "MTU": MTU, "X": r"speed (\d+)", "SP": r"speed (\d+)", "W": r"w=(\d+)",
               "A": [r"a=(\d+)", r"b=(\d+)"], "C": r"c=(\d+)", "B": r".*b=(\d+)", **SKIP_REGEXES}
    sub = type("sub_t", (core._textloom_t,), {name: HOOKED[name] for name in hooks})
    for text, tags, values, fill, skip in SCENARIOS:
        base = snapshot(core, parse(text, tags, values, fill, skip, regexes=regexes))
        assert snapshot(core, parse(text, tags, values, fill, skip, regexes=regexes, cls=sub)) == base


def test_overrides_are_called_through_the_object(core, parse):
    calls = []

    class loose_t(core._textloom_t):
        def _parser_current_matching(self, value_to_match, value_found):
            calls.append((value_to_match, value_found))
            return str(value_to_match).lower() == value_found.lower()

    obj = parse("Interface ETH0\nmtu 1500", ["IF", "MTU"], ["eth0", "1500"], cls=loose_t)
    assert outcome(obj)[0] is True and calls == [("eth0", "ETH0"), ("1500", "1500")]


def test_instance_attribute_overrides_a_hook(core, parse):
    class fussy_t(core._textloom_t):
        def __init__(self, *args):
            self._parser_check_scope = lambda regex_done, line: line != "mtu 1500"
            super().__init__(*args)

    obj = parse(FOUR_LINES, ["IF", "MTU"], ["eth0", None], fill=True, cls=fussy_t)
    assert obj._validate is False and obj._dictio == {"IF": True, "MTU": True}


@pytest.mark.parametrize("own", [True, False], ids=["base method", "override"])
def test_a_hook_served_by_a_property_is_read_once_per_call(core, parse, own):
    reads = []

    class served_t(core._textloom_t):
        @property
        def _parser_check_scope(self):
            reads.append(1)
            method = super()._parser_check_scope
            return method if own else lambda regex_done, line: method(regex_done, line)

    obj = parse(FOUR_LINES, ["IF", "MTU"], ["eth0", "1500"], cls=served_t)
    assert outcome(obj)[0] is True and len(reads) == 2  # the last tag is taken on the second line


def test_mangled_regex_choice_hook(core, parse):
    class pick_t(core._textloom_t):
        def _textloom_t__get_regex_def(self, attribute_n, line):
            return r".*b=(\d+)"

    obj = parse("a=1 b=2", ["A", "B"], ["1", "2"], regexes={"A": r"a=(\d+)", "B": r"b=(\d+)"}, cls=pick_t)
    assert outcome(obj)[0] is True


def test_current_matching_and_check_scope_called_directly(parse):
    obj = parse("x", ["IF"], [None])
    assert obj._parser_current_matching(["1", 1500], "1500") is True
    assert obj._parser_current_matching("150", "1500") is False
    assert obj._parser_current_matching(7, None) is False
    assert obj._parser_check_scope([], "x") is True
    assert obj._parser_check_scope([re.compile("a"), re.compile("x")], "x") is False
    assert obj._textloom_t__get_regex_def("IF", "x") == IF


# --- an error of a tag's regex names the tag --------------------------------------------------------

NOTE = "regex tag {!r}: regex {!r}"


class Refused(Exception):
    pass


def refusing(bad):
    """A compile of the user's that refuses the texts `bad` accepts, raising while it handles a KeyError."""
    def refusing_compile(text, flags=0):
        if bad(text):
            try:
                {}[text]
            except KeyError:
                raise Refused("refused")
        return re.compile(text, flags)
    return refusing_compile


ONE_LINE = "Interface eth0 mtu 1500"
UNTERMINATED = "missing ), unterminated subpattern at position 6"
# the regex of the tag X, the one that fails, the compile in force (None: re's), the error and its text
REGEX_FAULTS = {
    "no group": (r".*mtu \d+", r".*mtu \d+", None, IndexError, "no such group"),
    "refused by re": (r".*mtu (\d+", r".*mtu (\d+", None, re.error, UNTERMINATED),
    "second alternative refused": ([r".*speed (\d+)", r".*mtu (\d+"], r".*mtu (\d+", None, re.error, UNTERMINATED),
    "user's compile": (r".*mtu (\d+)", r".*mtu (\d+)", refusing(lambda text: text == r".*mtu (\d+)"), Refused,
                       "refused"),
}


def parse_through(tl, how, text, tags, values, fill=False, skip=False):
    """One parse of `text` by core's parser itself (or its subclass that overrides every hook by a
    pass-through), or by a device operation."""
    if how == "oper":
        pairs = list(zip(tags, values))
        if fill:
            return tl.oper_fill(device_output=text, attrvalpairs=pairs, device_os="ketch", skip=skip).parse()
        return tl.oper_check(device_output=text, attrvalpairs=pairs, device_os="ketch").parse()
    cls = tl.core._textloom_t
    if how == "pass-through":
        cls = type("sub_t", (cls,), HOOKED)
    tl.core.text_to_parse["k"] = text
    return cls("ketch", tags, values, fill, "k", skip)


@pytest.mark.parametrize("how, fill, skip", [
    ("core", True, False), ("core", False, False), ("core", True, True), ("core", False, True),
    ("pass-through", False, False), ("pass-through", False, True),
    ("oper", True, False), ("oper", True, True), ("oper", False, False),
])
@pytest.mark.parametrize("tags", [["X"], ["IF", "X"]], ids=["at a line's start", "inside a line's run"])
@pytest.mark.parametrize("fault", REGEX_FAULTS)
def test_an_error_of_a_tags_regex_notes_the_tag_and_regex(core, tl, fault, tags, how, fill, skip):
    regex, failing, compile_, error, message = REGEX_FAULTS[fault]
    core.extend({"ketch": {"IF": IF, "X": regex}}, None, {"ketch": ["IF", "X"]})
    if compile_:
        core.compile = compile_
    with pytest.raises(error) as e:
        parse_through(tl, how, ONE_LINE, tags, ["eth0", "1500"][-len(tags):], fill, skip)
    assert type(e.value) is error and str(e.value) == message
    assert e.value.__notes__ == [NOTE.format("X", failing)]
    if compile_:  # raised as the user's compile raised it
        assert type(e.value.__context__) is KeyError and e.traceback[-1].name == "refusing_compile"


@pytest.mark.parametrize("text, tags, values, regexes, tag, regex", [
    (FOUR_LINES, ["IF", "MTU"], ["eth0", "9000"], {"IF": IF, "MTU": MTU}, "MTU", MTU),
    # the test is given the regex through which the line's run began, that of the first tag
    ("a=1 b=2\nb=3", ["A", "B"], ["1", "3"], {"A": r"a=(\d+)", "B": r".*b=(\d+)"}, "A", r"a=(\d+)"),
])
@pytest.mark.parametrize("how", ["core", "pass-through", "oper"])
def test_an_error_of_the_future_match_test_notes_the_tag(core, tl, text, tags, values, regexes, tag, regex, how):
    core.extend({"ketch": regexes}, None, {"ketch": tags})
    core.compile = refusing(lambda text: text.startswith("(.*[\n])*.*"))
    with pytest.raises(Refused) as e:
        parse_through(tl, how, text, tags, values)
    assert e.value.__notes__ == [NOTE.format(tag, regex)]


def test_the_future_match_test_called_alone_names_no_tag(parse):
    obj = parse("x", ["IF"], [None])
    obj._text_to_parse = FOUR_LINES
    with pytest.raises(re.error) as e:
        obj._parser_future_matching("*mtu", [re.compile(IF)], "mtu 1500")
    assert not hasattr(e.value, "__notes__")


@pytest.mark.parametrize("error, notes", [(Refused("refused"), [NOTE.format("IF", IF)]),
                                          (KeyboardInterrupt(), None)])
def test_a_note_is_added_once_and_only_to_an_exception(core, parse, error, notes):
    def compile(text, flags=0):
        raise error
    core.compile = compile
    for _ in range(2):
        with pytest.raises(type(error)):
            parse(FOUR_LINES, ["IF", "MTU"], ["eth0", "1500"])
    assert getattr(error, "__notes__", None) == notes


# --- core's caches of compiled patterns ------------------------------------------------------------

def compiled_by_re(monkeypatch):
    """The texts re's compiler is asked for from now on (re's own cache emptied)."""
    seen = []
    compile_ = re._compiler.compile

    def recording(p, flags=0):
        seen.append(p)
        return compile_(p, flags)
    monkeypatch.setattr(re._compiler, "compile", recording)
    re.purge()
    return seen


def one_line_per_tag(core, name, count, width):
    """`count` tags with regex texts of about `width` characters, and a record with a line for each."""
    pad = "x" * max(0, width - 20)
    texts = [r"\s+%s%d_%s (\S+)" % (name, i, pad) for i in range(count)]
    tags = ["%s%d" % (name, i) for i in range(count)]
    core.extend(dict(zip(tags, texts)))
    core.text_to_parse[name] = "".join("  %s%d_%s %d\n" % (name, i, pad, i) for i in range(count))
    return tags, texts


def fill(core, name, tags):
    obj = core._textloom_t("ketch", tags, ["0"] + [None] * (len(tags) - 1), True, name)
    assert obj._validate and len(core.ext_dictio[name]) == len(tags)


def test_an_ordinary_record_keeps_every_pattern_it_uses(core, monkeypatch):
    """600 tags of short regexes, more than re's own cache keeps: parsed again,
    none is compiled again."""
    tags, texts = one_line_per_tag(core, "ordinary", 600, 30)
    fill(core, "ordinary", tags)
    seen = compiled_by_re(monkeypatch)
    fill(core, "ordinary", tags)
    assert not set(texts) & set(seen)


def test_patterns_weighing_more_than_the_cache_lets_go_the_least_recently_used(core, monkeypatch):
    """600 tags of 2,000-character regexes weigh more than core keeps of
    compiled patterns (8 MiB): the first ones are let go of, the last ones kept."""
    tags, texts = one_line_per_tag(core, "heavy", 600, 2000)
    fill(core, "heavy", tags)
    seen = compiled_by_re(monkeypatch)
    fill(core, "heavy", tags[-1:])
    assert texts[-1] not in seen
    fill(core, "heavy", tags[:1])
    assert texts[0] in seen


def test_future_match_patterns_weighing_more_than_their_cache_let_go_the_least_recently_used(core, monkeypatch):
    """150 regexes of 2,000 characters, each asked the future-match test once:
    their patterns weigh more than core keeps of them (2 MiB): asked again, the
    first one's are made again, the last one's are kept."""
    pad = "x" * 2000
    regexes = [r"\s+f%d%s (\d+)" % (i, pad) for i in range(150)]
    core.extend({"F%d" % i: regex for i, regex in enumerate(regexes)})

    def mismatch_then_match(i):
        core.text_to_parse["future"] = "Interface eth0\n  f%d%s 1\n  f%d%s 2" % (i, pad, i, pad)
        obj = core._textloom_t("ketch", ["IF", "F%d" % i], ["eth0", "2"], False, "future")
        assert obj._validate

    core.extend({"IF": IF})
    for i in range(150):
        mismatch_then_match(i)
    seen = compiled_by_re(monkeypatch)
    mismatch_then_match(149)
    mismatch_then_match(0)
    made_again = {i for i in (0, 149) for text in seen if text != regexes[i] and text.endswith(regexes[i])}
    assert made_again == {0}


# --- module names looked up at each use -----------------------------------------------------------

def test_compile_is_cores_binding_called_at_every_use(core, parse):
    seen = []

    def spy(text, *args):
        seen.append(text)
        return re.compile(text, *args)

    core.compile = spy
    assert outcome(parse(FOUR_LINES, ["IF", "MTU"], [None, "9000"]))[0] is True
    # line 0: IF at the line's start, then MTU in its run; line 1: MTU, whose
    # mismatch asks the future-match test; line 2: IF again after the undo,
    # MTU in its run; line 3: MTU
    assert seen == [IF, MTU, MTU, "(.*[\n])*.*" + MTU, IF, MTU, MTU]


def test_get_regex_rebinding_takes_effect(core, parse):
    core._get_regex = lambda routerOs, attribute: {"IF": IF, "MTU": r"mtu (\d)"}[attribute]
    parse(FOUR_LINES, ["IF", "MTU"], ["eth0", None], fill=True)
    assert core.ext_dictio["k"] == {"IF": "eth0", "MTU": "1"}


def test_collections_is_looked_up_at_each_use(core, parse):
    values = ["eth0", ["1", "1500"]]
    assert outcome(parse(FOUR_LINES, ["IF", "MTU"], values))[0] is True
    core.collections = types.SimpleNamespace(Iterable=tuple)   # a list is then one value
    assert outcome(parse(FOUR_LINES, ["IF", "MTU"], values))[0] is False


# a list of expected values is alternatives only while it is an instance of what answers
@pytest.mark.parametrize("answers, results", [
    ([tuple], [False]),                         # the module's answer is used
    ([AttributeError], [True]),                 # none: collections.abc.Iterable stands in
    ([LookupError], [LookupError]),             # its other errors leave the parse
    ([tuple, AttributeError], [False, True]),   # asked again at each parse
    ([AttributeError, tuple], [True, False]),
])
def test_a_module_getattr_answers_for_iterable(core, parse, answers, results):
    answer = [None]
    core.collections = answering(answer)
    for answer[0], result in zip(answers, results):
        if result is LookupError:
            with pytest.raises(LookupError, match="Iterable"):
                parse(FOUR_LINES, ["IF", "MTU"], ["eth0", ["1", "1500"]])
        else:
            assert outcome(parse(FOUR_LINES, ["IF", "MTU"], ["eth0", ["1", "1500"]]))[0] is result


def test_results_go_to_the_table_bound_now(core, parse):
    results = {}
    core.ext_dictio = results
    parse(FOUR_LINES, ["IF"], ["eth0"])
    assert results == {"k": {"IF": "eth0"}}


def module_with(**names):
    module = types.ModuleType("stand_in")
    vars(module).update(names)
    return module


class Compared:
    """A value that records what it is compared with."""
    def __init__(self):
        self.seen = []

    def __eq__(self, other):
        self.seen.append(other)
        return NotImplemented


def keep_routing(core, wrap):
    routed = core._get_regex
    core._get_regex = lambda routerOs, attribute: wrap(attribute, routed(routerOs, attribute))


def fresh_abc():
    """An ABC that nothing is registered with, standing in for Iterable."""
    return abc.ABCMeta("Fresh", (), {})


# User code run by the work whose answer a parse keeps, making the change
# once armed (at the start of the walk).  Each takes core, the change (an
# Once) and the class of the parser, and gives the class to parse with.
def in_lookup(core, act, cls):
    """A key of the regex table that core's own _get_regex compares with MTU."""
    collide_first(core._glb_regex, "MTU", act)
    return cls


def in_globals(name):
    """A key of core's namespace compared with `name` when it is looked up."""
    def install(core, act, cls):
        collide_first(vars(core), name, act)
        return cls
    return install


def in_module(path):
    """A key of the module core.<path> compared with "Iterable" when it is looked up."""
    def install(core, act, cls):
        module = core
        for part in path.split("."):
            module = getattr(module, part)
        collide_first(vars(module), "Iterable", act)
        return cls
    return install


def in_compile(core, act, cls):
    """core's compile itself."""
    def compile(pattern, *flags):
        act()
        return re.compile(pattern, *flags)
    core.compile = compile
    return cls


def in_isinstance(core, act, cls):
    """A subclass hook of core.collections.Iterable, run by isinstance."""
    class Sneaky(core.collections.Iterable):
        @classmethod
        def __subclasshook__(cls, other):
            act()
            return NotImplemented
    in_isinstance.kept = Sneaky  # alive for the test
    fresh_abc().register(type("unrelated", (), {}))  # the ABCs' kept answers are due to be asked again
    return cls


def in_read(name):
    """The object's attribute served by a property of its class that, at its
    first read in the walk, leaves the attribute to the object and makes the
    change before it answers as before."""
    def install(core, act, cls):
        def get(self):
            value = self.__dict__.get(name) if name in self.__dict__ else getattr(core._textloom_t, name).__get__(self)
            if act.armed and not act.done:
                delattr(reading_t, name)
                self.__dict__[name] = value
                act()
            return value

        def put(self, value):
            self.__dict__[name] = value
        reading_t = type("reading_t", (cls,), {name: property(get, put)})
        return reading_t
    return install


# What a parse reads is read again once it may have changed: between two
# parses, in the middle of one (on the second line, before its tag is looked
# up), or by the very work whose answer is kept (user code that the lookup,
# the compile, the attribute read or the isinstance test runs).  Each case:
# (setup, change, values, fill, the effect seen, the user code of that work).
NEW_MTU = r"mtu (\d)\d+"
CHANGES = {
    "per-OS table added": (None, lambda core, obj: core._glb_regex.update(ketch={"MTU": NEW_MTU}),
                           ["eth0", None], True, lambda core, obj: core.ext_dictio["k"]["MTU"] == "1", in_lookup),
    "per-OS regex added": (lambda core: core.extend({"ketch": {"IF": IF}}),
                           lambda core, obj: core._glb_regex["ketch"].update(MTU=NEW_MTU),
                           ["eth0", None], True, lambda core, obj: core.ext_dictio["k"]["MTU"] == "1", in_lookup),
    "generic regex replaced": (None, lambda core, obj: core._glb_regex.update(MTU=NEW_MTU),
                               ["eth0", None], True, lambda core, obj: core.ext_dictio["k"]["MTU"] == "1", in_lookup),
    "regex table rebound": (None, lambda core, obj: setattr(core, "_glb_regex", dict(core._glb_regex, MTU=NEW_MTU)),
                            ["eth0", None], True, lambda core, obj: core.ext_dictio["k"]["MTU"] == "1", in_lookup),
    "_get_regex rebound": (None, lambda core, obj: keep_routing(core, lambda tag, r: NEW_MTU if tag == "MTU" else r),
                           ["eth0", None], True, lambda core, obj: core.ext_dictio["k"]["MTU"] == "1", in_lookup),
    "_routerOs set": (lambda core: core.extend({"pellam": {"MTU": NEW_MTU}}),
                      lambda core, obj: setattr(obj, "_routerOs", "pellam"),
                      ["eth0", None], True, lambda core, obj: core.ext_dictio["k"]["MTU"] == "1",
                      in_read("_routerOs")),
    "compile rebound": (None, lambda core, obj: setattr(core, "compile", lambda p: re.compile(NEW_MTU if p == MTU else p)),
                        ["eth0", None], True, lambda core, obj: core.ext_dictio["k"]["MTU"] == "1", in_compile),
    "ext_dictio rebound": (None, lambda core, obj: setattr(core, "ext_dictio", {"k": {}, "new": True}),
                           ["eth0", None], True,
                           lambda core, obj: "new" in core.ext_dictio and core.ext_dictio["k"]["MTU"] == "1500",
                           in_globals("ext_dictio")),
    "_values set": (None, lambda core, obj: setattr(obj, "_values", ["eth0", "7"]),
                    ["eth0", None], True, lambda core, obj: obj._dictio["MTU"] == {"value": "1500", "line": 1},
                    in_read("_values")),
    "_fill set": (None, lambda core, obj: setattr(obj, "_fill", Compared()),
                  ["eth0", None], False, lambda core, obj: getattr(obj._fill, "seen", None) == [True],
                  in_read("_fill")),
    "hook set": (None, lambda core, obj: setattr(obj, "_parser_current_matching", lambda value, found: True),
                 ["eth0", "7"], False, lambda core, obj: obj._dictio["MTU"] is True,
                 in_read("_parser_current_matching")),
    "collections rebound": (None, lambda core, obj: setattr(core, "collections", module_with(Iterable=tuple)),
                            ["eth0", ["1", "1500"]], False, lambda core, obj: obj._validate is False,
                            in_globals("collections")),
    "collections' Iterable replaced": (
        lambda core: setattr(core, "collections", module_with(Iterable=list)),
        lambda core, obj: setattr(core.collections, "Iterable", tuple),
        ["eth0", ["1", "1500"]], False, lambda core, obj: obj._validate is False, in_module("collections")),
    "collections' class changed": (
        lambda core: setattr(core, "collections", module_with(Iterable=list)),
        lambda core, obj: setattr(core.collections, "__class__",
                                  type("custom_module", (types.ModuleType,), {"Iterable": property(lambda m: tuple)})),
        ["eth0", ["1", "1500"]], False, lambda core, obj: obj._validate is False, in_module("collections")),
    "collections' __getattr__ answering anew": (
        lambda core: setattr(core, "collections", answering([list])),
        lambda core, obj: core.collections.__getattr__.answer.__setitem__(0, tuple),
        ["eth0", ["1", "1500"]], False, lambda core, obj: obj._validate is False, in_module("collections")),
    "collections.abc's Iterable replaced": (
        lambda core: setattr(core, "collections", module_with(abc=module_with(Iterable=list))),
        lambda core, obj: setattr(core.collections.abc, "Iterable", tuple),
        ["eth0", ["1", "1500"]], False, lambda core, obj: obj._validate is False, in_module("collections.abc")),
    "a type registered with Iterable": (
        lambda core: setattr(core, "collections", module_with(Iterable=fresh_abc())),
        lambda core, obj: core.collections.Iterable.register(list),
        [["eth0x", "eth1"], None], False, lambda core, obj: obj._dictio["IF"] is True, in_isinstance),
}
OF_THE_OBJECT = {"_routerOs set", "_values set", "_fill set", "hook set"}  # a new object starts afresh
# kept for one parse: the change made by the work is seen later in the same parse
OF_THE_PARSE = OF_THE_OBJECT | {"a type registered with Iterable"}
WHEN = ("between parses", "mid-parse", "by the work")


@pytest.mark.parametrize("name, when", [(name, when) for name in CHANGES for when in WHEN
                                        if when != "between parses" or name not in OF_THE_OBJECT])
def test_a_change_between_two_uses_is_seen(core, parse, name, when):
    setup, change, values, fill, seen, inside = CHANGES[name]
    if setup:
        setup(core)
    lines, running = [], []

    class midway_t(core._textloom_t):
        def _parser_check_scope(self, regex_done, line):
            lines.append(line)
            if len(lines) == 2:
                change(core, self)
            return super()._parser_check_scope(regex_done, line)

    class running_t(core._textloom_t):
        def _parser(self):
            running.append(self)
            act.armed = True
            return super()._parser()

    def run(cls=None):
        return parse(FOUR_LINES, ["IF", "MTU"], values, fill, cls=cls)

    act = Once(lambda: change(core, running[-1]))
    for _ in range(2):  # the caches hold what the first parse read
        assert not seen(core, run())
    if when == "between parses":
        change(core, None)
        assert seen(core, run())
    elif when == "mid-parse":
        assert seen(core, run(midway_t))
    else:
        obj = run(inside(core, act, running_t))
        assert act.done
        assert seen(core, obj if name in OF_THE_PARSE else run())


# --- assertions disabled --------------------------------------------------------------------------

def test_with_assertions_disabled():
    code = """
import mirel.textloom.core as core
core.extend({"IF": r"Interface (\\S+)"})
core.text_to_parse["k"] = "Interface eth0"
print(core._textloom_t("Nope", ["IF"], ["eth0"], False, "k")._routerOs)
for values in ([], [None]):
    try:
        core._textloom_t("ketch", ["IF"], values, True, "k")
    except Exception as e:
        print(type(e).__name__, e)
    else:
        print("ok")
try:
    core._textloom_t("ketch", ["NOPE"], ["x"], False, "k")
except TypeError as e:
    print(e)
"""
    result = run_python(code, optimize=True)
    assert result.stdout.splitlines() == ["nope", "IndexError list index out of range", "ok",
                                          "'NoneType' object is not iterable"], result.stderr
