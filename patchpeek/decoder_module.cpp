/*
 * Finds the running program's directory, opens the decoder module at its path from there and looks
 * up the entry by name, reporting a failure of either step once.
 */
#include "decoder_module.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

block_decoder load_decoders(std::FILE *out)
{
    // DECODER_MODULE is relative to this program's directory; without its own path
    // (no /proc), from the root.
    char path[PATH_MAX + sizeof DECODER_MODULE + 1];
    const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    std::size_t directory_length = 0;
    if (length > 0) {
        // readlink adds no NUL, so the search is bounded by length; for /usr/bin/patchpeek the
        // slash is at 8, and the name is written from there.
        const void *slash = memrchr(path, '/', static_cast<std::size_t>(length));
        directory_length =
            slash ? static_cast<std::size_t>(static_cast<const char *>(slash) - path) : 0;
    }
    std::snprintf(path + directory_length, sizeof path - directory_length, "/%s", DECODER_MODULE);
    // RTLD_NOW makes an unresolved function fail here, not in the middle of a check.
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    const auto entry =
        module ? reinterpret_cast<block_decoder>(dlsym(module, PATCHPEEK_DECODER_ENTRY)) : nullptr;
    if (!entry) {
        const char *why = dlerror();
        std::fprintf(out, "patchpeek: cannot load the decoders: %s\n", why ? why : path);
    }
    // The module is left open, since the entry points into it.
    return entry;
}
