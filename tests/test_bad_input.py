"""Inputs an ordinary script gets wrong: output held as bytes is refused at
once, and errors that name nothing the caller wrote keep their type and
message and carry one note saying what was expected."""
import pytest

from ryn import testbed

OUT = "eth0 is up\n  MTU 1500 bytes\n"
TABLE = "Port  Status\neth0  up\n"
NAME, MTU = "i.name", "i.mtu"
DECODE = "%s must be str, not %s: decode it first, e.g. with .decode()"
PAIRS = "attrvalpairs must be a non-empty list of (tag, value) tuples"
NO_OS = "the OS is None: pass device_os with device_output"
SHOW = "a show command is (command tag, positional list, keyword dict): put the dict third, as (tag, [], {...})"
HEADER = "header_fields is None: pass header_fields, or override get_init_info"
STORED = "core.text_to_parse holds no text under this parse key"
NEITHER = "Neither 'device' nor 'device_output' has been passed when calling '%s'"
NEITHER_TABULAR = "Neither 'device' nor 'device_output' (device output might be empty) has been passed when calling '%s'"


@pytest.fixture
def registry(core):
    core.extend({"brume": {NAME: r"^(\S+) is up", MTU: r"^\s+MTU (\d+) bytes"}},
                {"brume": {"SHOW_X": "show x {vrf}"}},
                {"brume": [NAME, MTU]})


@pytest.fixture
def device():
    dev = testbed.Device("R1", os="brume", handle=False,
                         outputs={"show x red": OUT, "show table": TABLE.encode(), "show bytes": OUT.encode()})
    dev.connect()
    return dev


def raised(thunk):
    with pytest.raises(Exception) as info:
        thunk()
    return info.value


def built(cls, **arguments):
    """A new object of cls and the call of its __init__: messages name its identity."""
    obj = cls.__new__(cls)
    return obj, lambda: obj.__init__(**arguments)


# --- output held as bytes ------------------------------------------------------

@pytest.mark.parametrize("operation, arguments", [
    ("oper_check", {"attrvalpairs": [(NAME, "eth0")], "device_os": "brume"}),
    ("oper_fill", {"attrvalpairs": [(NAME, "eth0")], "device_os": "brume"}),
    ("oper_fill_tabular", {"header_fields": ["Port", "Status"]}),
])
@pytest.mark.parametrize("output", [OUT.encode(), bytearray(OUT.encode()), b""])
@pytest.mark.parametrize("with_device", [False, True])
def test_bytes_output_refused_at_construction(tl, core, registry, device, operation, arguments, output, with_device):
    obj, init = built(getattr(tl, operation), device=device if with_device else None, device_output=output,
                      **arguments)
    error = raised(init)
    assert type(error) is TypeError
    assert error.args == (DECODE % ("device_output", type(output).__name__),)
    assert not hasattr(error, "__notes__")
    assert vars(obj) == {} and core.text_to_parse == {} and tl.showCmdCache.cache == {}


def test_missing_pairs_still_come_first(tl):
    error = raised(lambda: tl.oper_check(device_output=b"x"))
    assert type(error) is TypeError and "missing 1 required positional argument: 'attrvalpairs'" in str(error)


@pytest.mark.parametrize("parse", [
    lambda core: core.column_table_result_core_t(["Port", "Status"], parse_key="k"),
    lambda core: core._textloom_t("brume", [NAME], ["eth0"], False, "k"),
])
def test_bytes_stored_for_the_parsers(core, registry, parse):
    core.text_to_parse["k"] = OUT.encode()
    error = raised(lambda: parse(core))
    assert type(error) is TypeError and error.args == (DECODE % ("core.text_to_parse['k']", "bytes"),)


@pytest.mark.parametrize("operate", [
    lambda tl, dev: tl.oper_fill_tabular(dev, "show table", header_fields=["Port", "Status"]),
    lambda tl, dev: tl.oper_check(dev, "show bytes", [(NAME, "eth0")], refresh_cache=True).parse(),
])
def test_bytes_from_the_device(tl, registry, device, operate):
    error = raised(lambda: operate(tl, device))
    assert type(error) is TypeError and error.args == (DECODE % ("core.text_to_parse['R1']", "bytes"),)


# --- errors that name nothing the caller wrote: one note each --------------------

def oper(tl, operation, **arguments):
    return getattr(tl, operation)(**arguments)


def pairs_as_lists(tl, core, operation):
    obj = oper(tl, operation, attrvalpairs=[[NAME, "eth0"]], device_output=OUT, device_os="brume")
    return (obj.parse, "'%s' object has no attribute '_attributes'" % operation)


def empty_output(tl, core, operation):
    obj, init = built(getattr(tl, operation), device_output="", attrvalpairs=[(NAME, "eth0")], device_os="brume")
    return init, NEITHER % object.__repr__(obj)


def empty_table_output(tl, core):
    obj, init = built(tl.oper_fill_tabular, device_output="", header_fields=["Port"])
    return init, NEITHER_TABULAR % object.__repr__(obj)


def no_os_generic_regex(tl, core):
    core._glb_regex_tags.clear()
    core.extend({"i.gen": r"^(\S+) is up"})
    check = tl.oper_check(attrvalpairs=[("i.gen", "eth0")], device_output=OUT)
    return check.parse, "'NoneType' object has no attribute 'lower'"


def table_core_without_header(tl, core):
    core.text_to_parse[""] = TABLE
    return core.column_table_result_core_t, "get_init_info must be overridden by concrete sub-class"


NOTED = {
    "pairs as a dict": (
        lambda tl, core: (lambda: tl.oper_check(attrvalpairs={NAME: "eth0"}, device_output=OUT, device_os="brume"), 0),
        KeyError, "attrvalpairs must be a list of (tag, value) tuples, not a dict"),
    "pairs as lists, check": (lambda tl, core: pairs_as_lists(tl, core, "oper_check"), AttributeError, PAIRS),
    "pairs as lists, fill": (lambda tl, core: pairs_as_lists(tl, core, "oper_fill"), AttributeError, PAIRS),
    "pairs as lists, text form": (
        lambda tl, core: (lambda: str(tl.oper_check(attrvalpairs=[[NAME, "eth0"]], device_output=OUT,
                                                    device_os="brume")),
                          "'oper_check' object has no attribute '_attributes'"),
        AttributeError, PAIRS),
    "pairs empty": (
        lambda tl, core: (tl.oper_fill(attrvalpairs=[], device_output=OUT, device_os="brume").test,
                          "'oper_fill' object has no attribute '_attributes'"),
        AttributeError, PAIRS),
    "one pair alone": (
        lambda tl, core: (tl.oper_check(attrvalpairs=(NAME, "eth0"), device_output=OUT, device_os="brume").parse,
                          "'oper_check' object has no attribute '_attributes'"),
        AttributeError, PAIRS),
    "tabular without header_fields": (
        lambda tl, core: (lambda: tl.oper_fill_tabular(device_output=TABLE),
                          "get_init_info must be overridden by concrete sub-class"),
        AssertionError, HEADER),
    "core table without header_fields": (table_core_without_header, AssertionError, HEADER),
    "empty output, check": (lambda tl, core: empty_output(tl, core, "oper_check"), AttributeError,
                            "device_output is empty"),
    "empty output, fill": (lambda tl, core: empty_output(tl, core, "oper_fill"), AttributeError,
                           "device_output is empty"),
    "empty output, tabular": (empty_table_output, AttributeError, "device_output is empty"),
    "show command keywords second": (
        lambda tl, core: (lambda: core._get_show_command("brume", ("SHOW_X", {"vrf": "red"})), "vrf"),
        KeyError, SHOW),
    "show command keywords second, positional field": (
        lambda tl, core: (lambda: core._get_show_command("brume", ("show {}", {"vrf": "red"})), 0),
        KeyError, SHOW),
    "no device_os, tag lists registered": (
        lambda tl, core: (lambda: tl.oper_check(attrvalpairs=[(NAME, "eth0")], device_output=OUT), None),
        KeyError, NO_OS),
    "no device_os, fill pattern": (
        lambda tl, core: (lambda: tl.oper_fill(attrvalpairs=[(NAME, "eth0")], regex_tag_fill_pattern="i",
                                               device_output=OUT), None),
        KeyError, NO_OS),
    "no device_os, no tag lists": (no_os_generic_regex, AttributeError, NO_OS),
    "OS without a tag list": (
        lambda tl, core: (lambda: tl.oper_check(attrvalpairs=[(NAME, "eth0")], device_output=OUT,
                                                device_os="BRUME"), "BRUME"),
        KeyError, "no tag list is registered for OS 'BRUME' (regex_tags of extend)"),
    "nothing stored, table": (
        lambda tl, core: (lambda: core.column_table_result_core_t(["Port"], parse_key="k"), "k"), KeyError, STORED),
    "nothing stored, record": (
        lambda tl, core: (lambda: core._textloom_t("brume", [NAME], ["eth0"], False, "k"), "k"), KeyError, STORED),
}


@pytest.mark.parametrize("case", NOTED)
def test_error_keeps_type_and_message_and_gains_a_note(tl, core, registry, case):
    setup, error_type, note = NOTED[case]
    thunk, argument = setup(tl, core)
    error = raised(thunk)
    assert type(error) is error_type
    assert error.args == (argument,)
    assert error.__notes__ == [note]


def test_show_command_of_an_operation(tl, registry, device):
    check = tl.oper_check(device, ("SHOW_X", {"vrf": "red"}), [(NAME, "eth0")], refresh_cache=True)
    error = raised(check.parse)
    assert (type(error), error.args, error.__notes__) == (KeyError, ("vrf",), [SHOW])
    assert tl.oper_check(device, ("SHOW_X", [], {"vrf": "red"}), [(NAME, "eth0")], refresh_cache=True).parse()


@pytest.mark.parametrize("operate", [
    lambda tl, dev: tl.oper_check(dev, attrvalpairs=[(NAME, "eth0")], refresh_cache=True).parse(),
    lambda tl, dev: tl.oper_fill_tabular(dev, header_fields=["Port", "Status"]),
    lambda tl, dev: tl.core._get_show_command("brume", None),
])
def test_device_without_show_command(tl, registry, device, operate):
    error = raised(lambda: operate(tl, device))
    assert (type(error), error.args) == (TypeError, ("expected str, got NoneType",))
    assert error.__notes__ == ["the show command is None: pass show_command"]


def test_one_note_through_an_override(core):
    class Table(core.column_table_result_core_t):
        def get_init_info(self, *settings):
            return super().get_init_info(*settings)
    core.text_to_parse[""] = TABLE
    assert raised(Table).__notes__ == [HEADER]


@pytest.mark.parametrize("thunk, error_type", [
    # the caller named what is missing
    (lambda tl, core: tl.oper_check(attrvalpairs=[(NAME, "eth0")], device_os="brume"), AttributeError),
    (lambda tl, core: tl.oper_fill_tabular(header_fields=["Port"]), AttributeError),
    (lambda tl, core: core._get_show_command("brume", ("SHOW_X", [], {})), KeyError),
    (lambda tl, core: core._get_show_command("brume", ("SHOW_X", ["red"])), KeyError),
    (lambda tl, core: core._get_show_command("brume", {0: "show {vrf}", 1: [], 2: {}}), KeyError),
    (lambda tl, core: core.column_table_result_core_t(["Port"], index=(0,), parse_key="k"), ValueError),
])
def test_no_note_where_the_error_names_the_mistake(tl, core, registry, thunk, error_type):
    error = raised(lambda: thunk(tl, core))
    assert type(error) is error_type and not hasattr(error, "__notes__")


def test_a_hook_error_is_not_noted(tl, registry):
    class Pairs(list):
        def __getitem__(self, index):
            raise KeyError(index)
    error = raised(lambda: tl.oper_check(attrvalpairs=Pairs([["unregistered", "x"]]), device_output=OUT,
                                         device_os="brume"))
    assert type(error) is KeyError and not hasattr(error, "__notes__")
