// What the registry of classes holds, read for quorvel-regsvr: the classes
// with their servers and the type libraries.
#pragma once

#include <string>
#include <vector>

namespace qv::regsvr {

struct RegisteredClass {
    std::string clsid, progid, module, threading_model;
};

struct RegisteredTypeLibrary {
    std::string libid, version, name, file;
};

std::vector<RegisteredClass> registered_classes();
std::vector<RegisteredTypeLibrary> registered_type_libraries();

}  // namespace qv::regsvr
