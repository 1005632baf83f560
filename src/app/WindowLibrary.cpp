/*
 * Loads the window's shared library at run time, looks up its entry by name and calls it with the
 * program's arguments. Loading reports through a Status, and only the run function prints its
 * reason; otherwise the entry's own result is handed back.
 */
#include "app/WindowLibrary.h"

#include <dlfcn.h>
#include <iostream>
#include <string>

#include "core/PrivateProgram.h"
#include "core/TerminalText.h"

namespace {

constexpr std::size_t longestLoaderText = 400;

std::string loaderError() {
    // dlerror() clears its text when read, so it is called once per failure. It may return null,
    // which must not reach a std::string.
    const char* text = ::dlerror();
    return text == nullptr ? std::string("unknown error") : terminalLine(text, longestLoaderText);
}

Status cannotOpen(const std::string& why) {
    return Status::failed(Failure::programFailed,
                          "cannot open the window: " + why +
                              "; reinstall nuvex-updater, or check in the terminal with "
                              "nuvex-updater --check");
}

} // namespace

Status loadWindowEntry(const std::filesystem::path& library, WindowEntry& entry) {
    if (library.empty())
        return cannotOpen("the program cannot tell its own folder (is /proc mounted?)");
    // Never closed: the window runs until the program ends. RTLD_LOCAL keeps
    // its symbols to itself.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves the functions at load time, so a missing one fails here with a reason
    // instead of ending a running window.
    if (handle == nullptr)
        return cannotOpen("its library did not load: " + loaderError());
    void* found = ::dlsym(handle, NUVEX_WINDOW_ENTRY);
    if (found == nullptr)
        return cannotOpen(terminalLine(library.string(), longestLoaderText) +
                          " is not the window's library: " + loaderError());
    // `entry` is written only on success and keeps the caller's value on failure.
    entry = reinterpret_cast<WindowEntry>(found);
    return Status::ok();
}

int runWindowFromLibrary(int argc, char** argv) {
    WindowEntry entry = nullptr;
    const Status loaded = loadWindowEntry(privateProgramPath(NUVEX_WINDOW_LIBRARY), entry);
    if (!loaded || entry == nullptr) { // the second for the analyzer, which cannot see it set
        std::cerr << "nuvex-updater: " << loaded.reason() << '\n';
        return 1;
    }
    return entry(argc, argv);
}
