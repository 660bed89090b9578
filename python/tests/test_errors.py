"""Failed calls as quorvel.COMError."""

import pytest

import quorvel


def test_a_failure_carries_its_code_name_and_record_text():
    choice = quorvel.Dispatch("Quorvel.BoundEnumVariable")
    with pytest.raises(quorvel.COMError) as raised:
        quorvel.getproperty(choice, "Value", 7)
    error = raised.value
    assert (error.hresult, error.name, error.description) == (0x80070057, "E_INVALIDARG", "Invalid Index")
    assert str(error) == "0x80070057 E_INVALIDARG: Invalid Index"

    choice.Initialize(0, "Off")
    with pytest.raises(quorvel.COMError, match="Invalid or Duplicate Key") as raised:
        choice.Initialize(0, "Again")
    assert raised.value.hresult == 0x80004005


def test_a_failure_without_a_record_says_the_codes_sentence():
    collection = quorvel.Dispatch("Quorvel.BoundDataVariables")
    with pytest.raises(quorvel.COMError) as raised:
        collection.Item(5)
    error = raised.value
    assert (error.hresult, error.name, error.description) == (0x80004005, "E_FAIL", None)
    assert str(error).startswith("0x80004005 E_FAIL: ")
    with pytest.raises(quorvel.COMError) as raised:
        collection.Add("not an interface")
    assert raised.value.name == "DISP_E_TYPEMISMATCH"
