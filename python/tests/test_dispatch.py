"""Components late bound from Python: creation, properties, methods, indexed
properties, iteration, and references given back."""

import os

import pytest

import quorvel
from conftest import module_can_unload


def test_the_module_comes_with_the_package_and_registers():
    assert os.path.isfile(quorvel.module_path())
    quorvel.unregister()
    with pytest.raises(quorvel.COMError) as raised:
        quorvel.Dispatch("Quorvel.BoundNumericVariable")
    assert raised.value.name == "CO_E_CLASSSTRING", "an unknown ProgID"
    with pytest.raises(quorvel.COMError) as raised:
        quorvel.Dispatch("{C42E2D39-2066-4C52-8375-5D376BBFCE5F}")
    assert raised.value.name == "REGDB_E_CLASSNOTREG"
    quorvel.register()
    with pytest.raises(OSError, match="could not be loaded"):
        quorvel.register("/nonexistent/none.so")


def test_properties_and_methods_by_progid_and_by_clsid():
    v = quorvel.Dispatch("Quorvel.BoundNumericVariable")
    assert v.Value == -32767.0
    v.Value = 1.5
    v.TaggedName = "FIC-101"
    v.VariableStatus = 1
    assert (v.Value, v.TaggedName, v.VariableStatus, v.UnitType) == (1.5, "FIC-101", 1, -1)
    assert v.value == 1.5 and v.taggedname == "FIC-101", "names are case-insensitive"
    assert repr(v) == "<quorvel.Dispatch IBoundNumericVariable>"

    s = quorvel.Dispatch("{40C2D6BB-93E9-4568-8021-E6382734E40E}")
    assert repr(s) == "<quorvel.Dispatch IBoundStringVariable>"
    s.Value = "Crude feed \u00e9"
    assert s.Value == "Crude feed \u00e9"
    with pytest.raises(AttributeError, match="no member NoSuchMember"):
        s.NoSuchMember


def test_indexed_and_optional_arguments():
    vector = quorvel.Dispatch("Quorvel.BoundNumericVectorVariable")
    vector.Value[3] = 2.5
    vector.Value[-1] = 4
    assert vector.Value[3] == 2.5 and vector.Value(3) == 2.5 and vector.Value[-1] == 4.0
    assert vector.VectorLength() == 2
    vector.VectorVariableStatus[3] = 1
    assert vector.VectorVariableStatus[3] == 1

    choice = quorvel.Dispatch("Quorvel.BoundEnumVariable")
    choice.Initialize(0, "Off")
    choice.Initialize(1, "On")
    choice.CreateOnRequest(1)
    choice.Value = 1  # the optional offset left out: offset 0
    assert choice.Value == 1 and choice.EnumStringAt(1) == "On" and choice.Length() == 2
    quorvel.setproperty(choice, "Value", 4, 0)
    assert quorvel.getproperty(choice, "Value", 4) == 0
    assert choice.VectorLength() == 2


def test_a_collection_hands_out_wrapped_variables_and_iterates():
    collection = quorvel.Dispatch("Quorvel.BoundDataVariables")
    names = ["A", "B", "C"]
    for name in names:
        v = quorvel.Dispatch("Quorvel.BoundNumericVariable")
        v.TaggedName = name
        collection.Add(v)
    assert collection.Count() == 3
    assert collection.Item(1).TaggedName == "B"
    assert repr(collection.Item(0)) == "<quorvel.Dispatch IBoundNumericVariable>"
    assert [v.TaggedName for v in collection] == names
    assert collection.FindVariable("C").TaggedName == "C"
    assert collection.FindVariable("missing") is None
    snapshot = collection.GetSnapShot()
    assert [v.TaggedName for v in snapshot] == names


def test_every_reference_is_given_back():
    collection = quorvel.Dispatch("Quorvel.BoundDataVariables")
    collection.Add(quorvel.Dispatch("Quorvel.BoundStringVariable"))
    list(collection)
    assert module_can_unload() == 1, "S_FALSE while an object lives"
    del collection
    assert module_can_unload() == 0
