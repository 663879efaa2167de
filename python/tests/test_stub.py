"""The type stub python/quorvane.pyi describes the module as it is: the same
public names, classes with the same members, methods and functions with the
same parameters; and help() shows real types, no bare object or handle."""

import ast
import re
from pathlib import Path

import pytest
from conftest import ROOT, quorvane

STUB = ast.parse((ROOT / "python" / "quorvane.pyi").read_text())


def stub_members(cls):
    """name -> the stub's node, for a class body."""
    members = {}
    for node in cls.body:
        if isinstance(node, ast.FunctionDef):
            members[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            members[node.target.id] = node
        elif isinstance(node, ast.Assign):
            for target in node.targets:
                members[target.id] = node
    return members


def is_property(node):
    return isinstance(node, ast.AnnAssign) or any(
        isinstance(d, ast.Name) and d.id == "property" for d in getattr(node, "decorator_list", ())
    )


def split_top_level(text):
    """Splits at the commas outside brackets."""
    parts, depth, current = [], 0, ""
    for ch in text:
        depth += ch in "[(" and 1 or ch in "])" and -1 or 0
        if ch == "," and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += ch
    return [p.strip() for p in parts + [current] if p.strip()]


def pybind_signature(function, name):
    """The first line of a pybind11 docstring: name(params) -> result."""
    line = (function.__doc__ or "").split("\n", 1)[0]
    match = re.fullmatch(rf"{re.escape(name)}\((.*)\) -> (.*)", line)
    assert match, f"{name}: no signature in {line!r}"
    return match[1], match[2]


def module_parameters(function, name):
    """[(name, has a default)] from pybind11's signature."""
    params, _ = pybind_signature(function, name)
    result = []
    for p in split_top_level(params):
        result.append((re.split(r"[:=]", p, 1)[0].strip(), "=" in p))
    return result


def stub_parameters(node):
    a = node.args
    positional = a.posonlyargs + a.args
    defaults = [False] * (len(positional) - len(a.defaults)) + [True] * len(a.defaults)
    result = [(arg.arg, d) for arg, d in zip(positional, defaults)]
    if a.vararg:
        result.append(("*" + a.vararg.arg, False))
    return result


def pybind_functions(cls):
    """Functions pybind11 made for the class, by name (its own dunders too)."""
    found = {}
    for name, value in vars(cls).items():
        target = value.fget if isinstance(value, property) else value
        if callable(target) and (getattr(target, "__doc__", None) or "").startswith(name + "("):
            found[name] = value
        elif isinstance(value, property):
            found[name] = value
    return found


STUB_CLASSES = {n.name: n for n in STUB.body if isinstance(n, ast.ClassDef)}
STUB_FUNCTIONS = {n.name: n for n in STUB.body if isinstance(n, ast.FunctionDef)}


def test_the_stub_names_every_public_name_of_the_module_and_no_other():
    public = {n for n in dir(quorvane) if not n.startswith("_")}
    assert set(STUB_CLASSES) | set(STUB_FUNCTIONS) == public


@pytest.mark.parametrize("name", sorted(STUB_FUNCTIONS))
def test_functions_take_the_stubs_parameters(name):
    assert module_parameters(getattr(quorvane, name), name) == stub_parameters(STUB_FUNCTIONS[name])


@pytest.mark.parametrize("name", sorted(STUB_CLASSES))
def test_classes_have_the_stubs_members(name):
    cls, stub = getattr(quorvane, name), stub_members(STUB_CLASSES[name])
    if hasattr(cls, "_fields"):  # the named tuples
        assert list(cls._fields) == list(stub)
    elif issubclass(cls, int):  # ErrorCode
        assert {m.name: m.value for m in cls} == {k: ast.literal_eval(v.value) for k, v in stub.items()}
    elif issubclass(cls, BaseException):
        own = {k for k in vars(cls) if not k.startswith("_")}
        assert own == set(stub)
    else:
        made = pybind_functions(cls)
        assert set(made) == set(stub)
        for member, node in stub.items():
            value = made[member]
            assert isinstance(value, property) == is_property(node), member
            if not isinstance(value, property):
                assert module_parameters(value, member) == stub_parameters(node), member


def signatures():
    """Every signature help() shows: functions, methods, property accessors."""
    for name in dir(quorvane):
        value = getattr(quorvane, name)
        if callable(value) and (value.__doc__ or "").startswith(name + "("):
            yield name, value.__doc__.split("\n", 1)[0]
        if isinstance(value, type):
            for member, v in pybind_functions(value).items():
                for accessor in (v.fget, v.fset) if isinstance(v, property) else (v,):
                    doc = getattr(accessor, "__doc__", None) or ""
                    if re.match(r"\w*\(", doc):
                        yield f"{name}.{member}", doc.split("\n", 1)[0]


def test_help_shows_real_types():
    shown = dict(signatures())
    assert "Tracker.read" in shown and "Tracker.calibration" in shown
    vague = {k: s for k, s in shown.items() if re.search(r"\b(object|handle)\b", s)}
    assert vague == {}
