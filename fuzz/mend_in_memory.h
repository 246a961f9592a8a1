// Runs the filter's routine over bytes in memory, for the fuzz targets.
#pragma once

#include "itxt_mend.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string mend_in_memory(const std::uint8_t *data, std::size_t size)
{
    // fmemopen cannot open an empty buffer for reading.
    static const std::uint8_t nothing = 0;
    std::FILE *in = fmemopen(const_cast<std::uint8_t *>(size != 0 ? data : &nothing),
                             size != 0 ? size : 1, "rb");
    char *out_data = nullptr;
    std::size_t out_size = 0;
    std::FILE *out = open_memstream(&out_data, &out_size);
    if (in == nullptr || out == nullptr) {
        std::fputs("memory streams failed\n", stderr);
        std::abort();
    }
    if (size == 0)
        std::fgetc(in); // now at end of input
    mend_settings settings;
    settings.out = out;
    if (mend_stream(in, settings).outcome != mend_outcome::success) {
        std::fputs("the filter failed on memory streams\n", stderr);
        std::abort();
    }
    std::fclose(in);
    std::fclose(out);
    std::string result(out_data, out_size);
    std::free(out_data);
    return result;
}
