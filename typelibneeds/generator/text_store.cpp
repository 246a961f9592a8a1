#include "text_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <utility>

namespace {

constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;

void add_block(text_store &store, std::size_t size)
{
    // Not filled: a page is touched only when a text is written to it. The texts
    // start at a huge page's boundary, so that every page of the block may be one.
    store.blocks.push_back(std::make_unique_for_overwrite<char[]>(size + huge_page));
    const auto start = reinterpret_cast<std::uintptr_t>(store.blocks.back().get());
    const std::uintptr_t aligned = (start + huge_page - 1) & ~(huge_page - 1);
    store.free_space = store.blocks.back().get() + (aligned - start);
    store.free_size = size;
    store.kept_in_last = 0;
    // A hint: where the kernel offers no huge pages, small ones serve.
    madvise(store.free_space, size & ~(huge_page - 1), MADV_HUGEPAGE);
}

} // namespace

char *text_room(text_store &store, std::size_t held, std::size_t more)
{
    if (store.free_space && held + more <= store.free_size)
        return store.free_space;
    std::unique_ptr<char[]> unused;
    if (!store.blocks.empty() && store.kept_in_last == 0) {
        unused = std::move(store.blocks.back());
        store.blocks.pop_back();
    }
    const char *old = store.free_space;
    add_block(store, std::max(text_block_size, 2 * (held + more)));
    if (held > 0)
        std::memcpy(store.free_space, old, held);
    return store.free_space;
}

std::string_view keep_text(text_store &store, std::size_t size)
{
    const std::string_view text(store.free_space, size);
    store.free_space += size;
    store.free_size -= size;
    ++store.kept_in_last;
    return text;
}

std::string_view store_text(text_store &store, std::string_view text)
{
    char *start = text_room(store, 0, text.size());
    if (!text.empty())
        std::memcpy(start, text.data(), text.size());
    return keep_text(store, text.size());
}
