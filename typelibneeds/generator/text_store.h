// The texts of a run's files, held until the run is answered.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

// Texts laid end to end in large blocks of address space. A block's pages are
// touched only as texts fill them, and the kernel may back them with huge pages:
// a run over thousands of files takes a few page faults, not one per 4 KiB.
// The size of a block, where no text needs more: a few huge pages; a block's
// pages that no text fills cost address space only.
inline constexpr std::size_t text_block_size = std::size_t{8} << 20;

struct text_store {
    std::vector<std::unique_ptr<char[]>> blocks;
    char *free_space = nullptr; // in the last block
    std::size_t free_size = 0;
    std::size_t kept_in_last = 0; // texts kept in the last block
};

// Room for `more` bytes after the `held` bytes of the text being written at the
// free space's start: a new block, with the held bytes moved to its start, when
// the free space is too small. A last block that keeps no text is then released:
// a run over large files that are no programs holds one at a time. Returns the
// text's start.
char *text_room(text_store &store, std::size_t held, std::size_t more);

// Keeps the text of `size` bytes at the free space's start; the next text goes
// after it.
std::string_view keep_text(text_store &store, std::size_t size);

// A copy of text kept in the store.
std::string_view store_text(text_store &store, std::string_view text);
