"""Store and Recall through compound files on disk."""

import olefile
import pytest

import quorvel

ACCESS = quorvel.STGM_READWRITE | quorvel.STGM_SHARE_EXCLUSIVE


def make_collection():
    collection = quorvel.Dispatch("Quorvel.BoundDataVariables")
    number = quorvel.Dispatch("Quorvel.BoundNumericVariable")
    text = quorvel.Dispatch("Quorvel.BoundStringVariable")
    number.Value, number.VariableStatus = 125.5, 1
    text.Value = "Crude feed"
    collection.Add(number)
    collection.Add(text)
    return collection, number, text


def test_store_then_recall_and_olefile_reads_the_stream(tmp_path):
    path = tmp_path / "doc.cfb"
    collection, number, text = make_collection()
    with quorvel.storage.create(path) as doc:
        collection.Store(ACCESS, doc, "Values")  # the BSTR* parameter takes a str
        doc.commit()
        assert doc.list() == [("Values", 48)]
        stored = doc.read("Values")
    assert stored[:6] == b"\x02\x00\x02\x00\x00\x00"
    assert olefile.OleFileIO(str(path)).openstream("Values").read() == stored

    number.Value, text.Value = 0.0, "changed"
    with quorvel.storage.open(path, write=False) as doc:
        collection.Recall(quorvel.STGM_READ | quorvel.STGM_SHARE_EXCLUSIVE, doc, "Values")
    assert (number.Value, number.VariableStatus, text.Value) == (125.5, 1, "Crude feed")


def test_a_stream_that_is_not_there_and_a_closed_storage(tmp_path):
    collection, _, _ = make_collection()
    with quorvel.storage.create(tmp_path / "empty.cfb") as doc:
        with pytest.raises(quorvel.COMError) as raised:
            collection.Recall(ACCESS, doc, "Missing")
        assert raised.value.name == "STG_E_FILENOTFOUND"
    with pytest.raises(ValueError, match="closed"):
        collection.Store(ACCESS, doc, "Values")
    with pytest.raises(quorvel.COMError):
        quorvel.storage.open(tmp_path / "none.cfb")
