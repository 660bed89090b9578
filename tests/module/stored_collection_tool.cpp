// Stores a collection of every variable kind into a compound file, or recalls
// one from it and prints what came back: run as two processes to see a
// document outlive the process that wrote it.
//
//   stored_collection_tool store FILE
//   stored_collection_tool recall FILE
#include <cstdio>
#include <cstring>
#include <string>

#include "quorvel/platform.h"
#include "quorvel/quorvel.h"
#include "quorvel_module.h"

// Exit codes: 2 for a wrong argument count, 4 if the compound file cannot be created or opened, 5
// if Store or Recall fails, 6 if the commit fails, and 0 otherwise. Any first argument other than
// "store" means recall.
int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const bool storing = std::strcmp(argv[1], "store") == 0;
    const std::string file = argv[2];
    {
        auto list = qvtest::make_object<IBoundDataVariables>(CLSID_BoundDataVariables);
        auto number = qvtest::make_object<IBoundNumericVariable>(CLSID_BoundNumericVariable);
        auto text = qvtest::make_object<IBoundStringVariable>(CLSID_BoundStringVariable);
        auto vector =
            qvtest::make_object<IBoundNumericVectorVariable>(CLSID_BoundNumericVectorVariable);
        auto choice = qvtest::make_object<IBoundEnumVariable>(CLSID_BoundEnumVariable);
        // Both modes build the same four variables, including the enum's CreateOnRequest(1), and
        // add them in the same order. Only storing sets values, so a recall prints what the file
        // brought back, or the presets where it brought nothing.
        choice->CreateOnRequest(1);
        if (storing) {
            qv::unique_bstr word(u"stored text");
            number->put_Value(0.1), number->put_VariableStatus(eCalculated),
                text->put_Value(word.get());
            vector->put_Value(0, 1e300), vector->put_Value(1, -0.5),
                vector->put_VectorVariableStatus(1, eCalculated);
            choice->put_Value(0, 3), choice->put_Value(1, -9);
        }
        list->Add(number.get()), list->Add(text.get()), list->Add(vector.get()),
            list->Add(choice.get());

        // Each byte of the path is widened on its own to one UTF-16 unit; this keeps ASCII paths
        // as they are.
        const std::u16string name(file.begin(), file.end());
        qv::com_ptr<IStorage> doc;
        const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
        // Storing adds STGM_CREATE to make or replace the file. Recall opens an existing one with
        // the same exclusive read-write mode.
        HRESULT hr = storing ? StgCreateDocfile(name.c_str(), mode | STGM_CREATE, 0, doc.put())
                             : StgOpenStorage(name.c_str(), nullptr, mode, nullptr, 0, doc.put());
        if (FAILED(hr)) return 4;
        // Store and Recall take the stream name through a BSTR pointer; it is freed whatever they
        // return.
        BSTR stream = SysAllocString(u"Values");
        hr = storing ? list->Store(mode, doc.get(), &stream)
                     : list->Recall(mode, doc.get(), &stream);
        SysFreeString(stream);
        if (FAILED(hr)) return 5;
        // Only storing commits the root storage; a recall leaves the file as it found it.
        if (storing) return SUCCEEDED(doc->Commit(STGC_DEFAULT)) ? 0 : 6;

        double value = 0, first = 0, second = 0;
        tagVariableStatus status{}, element_status{};
        qv::unique_bstr word;
        LONG a = 0, b = 0;
        number->get_Value(&value), number->get_VariableStatus(&status), text->get_Value(word.put());
        vector->get_Value(0, &first), vector->get_Value(1, &second),
            vector->get_VectorVariableStatus(1, &element_status);
        choice->get_Value(0, &a), choice->get_Value(1, &b);
        // %.17g prints every double with 17 significant digits, so 0.1 comes out as
        // 0.10000000000000001; the status values are printed as plain integers with %d.
        std::printf("%.17g %d %s %.17g %.17g %d %d %d\n", value, status,
                    std::string(word.view().begin(), word.view().end()).c_str(), first, second,
                    element_status, a, b);
    }
    return 0;
}
