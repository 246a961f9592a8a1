// The store of a run's texts: what it keeps stays where it was kept as blocks are
// added, a text being written moves whole, and a block that keeps nothing is let go.
#include "text_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr std::size_t block = text_block_size;

// Writes text at the free space, `held` bytes of it at a time (the pieces of a
// pipe), and keeps it.
std::string_view write_text(text_store &store, const std::string &text, std::size_t piece)
{
    std::size_t held = 0;
    while (held < text.size()) {
        const std::size_t size = std::min(piece, text.size() - held);
        std::memcpy(text_room(store, held, size) + held, text.data() + held, size);
        held += size;
    }
    return keep_text(store, held);
}

TEST(TextStore, KeepsTextsAcrossBlocks)
{
    text_store store;
    const std::string_view first = store_text(store, "import gi\n");
    const std::string big(block, 'x');
    // Past the first block's end: the held part moves to a new block.
    const std::string_view second = write_text(store, big + "end", 65536);
    const std::string_view third = store_text(store, "last");
    EXPECT_EQ(first, "import gi\n");
    // Where the moved text first differs from what was written, not 8 MB of it.
    EXPECT_EQ(second.find_first_not_of('x'), block);
    EXPECT_EQ(second.substr(block), "end");
    EXPECT_EQ(third, "last");
    EXPECT_EQ(store.blocks.size(), 2u);
}

// A text being written moves whole to a new block, from its first byte on.
TEST(TextStore, MovesEveryHeldByte)
{
    for (const std::size_t held : {std::size_t{1}, std::size_t{2}, std::size_t{4097}}) {
        SCOPED_TRACE(held);
        text_store store;
        std::memset(text_room(store, 0, held), 'a', held);
        const char *moved = text_room(store, held, block * 2);
        EXPECT_EQ(std::string_view(moved, held), std::string(held, 'a'));
    }
}

TEST(TextStore, ReleasesABlockThatKeepsNothing)
{
    text_store store;
    // A file that is no program is read and never kept; a larger one after it
    // takes a block of its own, and the first block is let go.
    text_room(store, 0, block / 2);
    text_room(store, 0, block * 2);
    EXPECT_EQ(store.blocks.size(), 1u);
    store_text(store, "kept");
    text_room(store, 0, block * 8);
    EXPECT_EQ(store.blocks.size(), 2u);
}

TEST(TextStore, EmptyText)
{
    text_store store;
    EXPECT_EQ(store_text(store, ""), "");
    EXPECT_EQ(store_text(store, "a"), "a");
}

} // namespace
