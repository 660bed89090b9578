/*
 * Reads the registry of classes under HKEY_CLASSES_ROOT to report what quorvel-regsvr has
 * registered. It yields each class under CLSID that has an InprocServer32 module, and each
 * type-library version under TypeLib together with one file. Key is a scoped, read-only handle: it
 * opens in its constructor, closes in its destructor, and reads subkey names and string values. A
 * key that failed to open tests false. Every call reads the registry afresh.
 */
#include "registered_classes.h"

#include "quorvel/platform.h"

namespace qv::regsvr {

namespace {

// A registry key opened for reading, closed with its scope.
class Key {
  public:
    Key(HKEY parent, const std::u16string& path) {
        // On failure key_ stays null, so the destructor skips closing and `operator bool` reports
        // false.
        if (RegOpenKeyEx(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    explicit operator bool() const { return key_ != nullptr; }

    std::vector<std::u16string> subkeys() const {
        std::vector<std::u16string> names;
        char16_t name[512];
        // Enumerates by index until the first non-success result. That result may be the end of
        // the list, or a name longer than 512 units, which ends the list there.
        for (DWORD index = 0;; ++index) {
            // Reset each turn because the call overwrites `length` with the length of the name it
            // returned.
            DWORD length = 512;
            if (RegEnumKeyEx(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                return names;
            // The returned length excludes the terminator, so the name is built from exactly that
            // many units.
            names.emplace_back(name, length);
        }
    }

    // A text value; empty when there is none. Null `name`: the key's default value.
    std::string text(const std::u16string& subkey, const char16_t* name = nullptr) const {
        // Opens `subkey` relative to this key. A missing subkey gives an empty text rather than a
        // failure.
        Key at(key_, subkey);
        if (!at) return {};
        DWORD type = REG_NONE, size = 0;
        // The first query asks only for the size. A non-string value, or one smaller than a single
        // char16_t, counts as no text.
        if (RegQueryValueEx(at.key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            type != REG_SZ || size < sizeof(char16_t))
            return {};
        // The size is in bytes: 10 bytes become 5 UTF-16 units.
        std::u16string value(size / sizeof(char16_t), u'\0');
        if (RegQueryValueEx(at.key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                            &size) != ERROR_SUCCESS)
            return {};
        // Cuts at the first null, since the stored bytes may include a terminator. For example, 8
        // bytes holding "abc\0" become "abc".
        value.resize(value.find(u'\0') == std::u16string::npos ? value.size() : value.find(u'\0'));
        return to_utf8(value);
    }

  private:
    HKEY key_ = nullptr;
};

}  // namespace

std::vector<RegisteredClass> registered_classes() {
    std::vector<RegisteredClass> classes;
    const Key all(HKEY_CLASSES_ROOT, u"CLSID");
    if (!all) return classes;
    for (const std::u16string& clsid : all.subkeys()) {
        // Field order is clsid, progid, module, threading_model. The module is the default value
        // of InprocServer32, and ThreadingModel is a named value under that same key.
        RegisteredClass row{to_utf8(clsid), all.text(clsid + u"\\ProgID"),
                            all.text(clsid + u"\\InprocServer32"),
                            all.text(clsid + u"\\InprocServer32", u"ThreadingModel")};
        // Classes with no InprocServer32 default text are left out of the list.
        if (!row.module.empty()) classes.push_back(std::move(row));
    }
    return classes;
}

std::vector<RegisteredTypeLibrary> registered_type_libraries() {
    std::vector<RegisteredTypeLibrary> libraries;
    const Key all(HKEY_CLASSES_ROOT, u"TypeLib");
    if (!all) return libraries;
    for (const std::u16string& libid : all.subkeys()) {
        const Key library(HKEY_CLASSES_ROOT, u"TypeLib\\" + libid);
        // One row is produced per library id and version pair, even when no file is found.
        for (const std::u16string& version : library.subkeys()) {
            const Key at(HKEY_CLASSES_ROOT, u"TypeLib\\" + libid + u"\\" + version);
            std::string file;
            // The file is kept per locale and per platform: any of them names it.
            for (const std::u16string& locale : at.subkeys()) {
                const Key platforms(HKEY_CLASSES_ROOT,
                                    u"TypeLib\\" + libid + u"\\" + version + u"\\" + locale);
                for (const std::u16string& platform : platforms.subkeys())
                    if (file.empty()) file = platforms.text(platform);
            }
            // The library's name is the default value of its version key.
            libraries.push_back({to_utf8(libid), to_utf8(version), library.text(version), file});
        }
    }
    return libraries;
}

}  // namespace qv::regsvr
