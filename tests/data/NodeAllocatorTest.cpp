#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "data/NodeAllocator.h"
#include "data/NodePool.h"
#include "data/Var.h"

namespace nodepool = data::nodepool;
using data::Var;

namespace {

struct Block {
    void* at;
    size_t bytes;
};

// Blocks of every size class, each filled with a byte of its own.
std::vector<Block> allocateMany(size_t count) {
    std::vector<Block> blocks;
    blocks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        size_t bytes = 1 + i * 37 % data::kPooledNodeBytes;
        void* at = nodepool::allocate(bytes);
        std::memset(at, static_cast<int>(i & 0xff), bytes);
        blocks.push_back({at, bytes});
    }
    return blocks;
}

// Whether every block still holds its byte (no two blocks overlap) and is
// aligned as operator new aligns.
bool intact(const std::vector<Block>& blocks) {
    for (size_t i = 0; i < blocks.size(); ++i) {
        auto* bytes = static_cast<const unsigned char*>(blocks[i].at);
        if (reinterpret_cast<uintptr_t>(bytes) % alignof(std::max_align_t) != 0)
            return false;
        for (size_t k = 0; k < blocks[i].bytes; ++k)
            if (bytes[k] != (i & 0xff))
                return false;
    }
    return true;
}

void releaseAll(const std::vector<Block>& blocks) {
    for (const Block& b : blocks)
        nodepool::release(b.at, b.bytes);
}

} // namespace

// Many blocks of every class stay apart. Once freed, their pages are kept
// empty (up to a bound) and later blocks use them first.
TEST(NodePoolTest, FreedPagesAreKeptBoundedAndReused) {
    constexpr size_t kCount = 200000;
    size_t before = nodepool::statisticsForTesting().pageBytes;
    std::vector<Block> blocks = allocateMany(kCount);
    EXPECT_TRUE(intact(blocks));
    size_t peak = nodepool::statisticsForTesting().pageBytes;
    EXPECT_GT(peak, before + kCount * 100);
    releaseAll(blocks);
    size_t kept = nodepool::statisticsForTesting().pageBytes;
    EXPECT_LE(kept, peak);
    EXPECT_GT(nodepool::statisticsForTesting().sharedEmptyPages, 0u);
    std::vector<Block> few = allocateMany(20000);
    EXPECT_TRUE(intact(few));
    EXPECT_EQ(nodepool::statisticsForTesting().pageBytes, kept);
    releaseAll(few);
}

// The pages of a thread that ended stay with the pool; blocks freed there by
// another thread are taken over, with the pages, by a later thread.
TEST(NodePoolTest, AThreadsFreeBlocksGoBackWhenItEnds) {
    constexpr size_t kCount = 50000;
    std::vector<Block> blocks;
    std::thread producer([&] { blocks = allocateMany(kCount); });
    producer.join();
    EXPECT_TRUE(intact(blocks));
    std::thread consumer([&] { releaseAll(blocks); });
    consumer.join();
    nodepool::Statistics after = nodepool::statisticsForTesting();
    EXPECT_GT(after.endedThreadPages, 0u);

    // A new thread takes the ended thread's pages over instead of new ones.
    std::thread again([&] {
        std::vector<Block> reused = allocateMany(kCount);
        EXPECT_TRUE(intact(reused));
        EXPECT_LE(nodepool::statisticsForTesting().pageBytes, after.pageBytes);
        releaseAll(reused);
    });
    again.join();
}

// Several threads allocating and freeing each other's blocks at once.
TEST(NodePoolTest, ThreadsFreeEachOthersBlocksConcurrently) {
    constexpr int kThreads = 4;
    constexpr size_t kCount = 20000;
    std::vector<std::vector<Block>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] { made[t] = allocateMany(kCount); });
    for (std::thread& t : threads)
        t.join();
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(intact(made[t]));
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            releaseAll(made[(t + 1) % kThreads]);
            std::vector<Block> own = allocateMany(kCount);
            EXPECT_TRUE(intact(own));
            releaseAll(own);
        });
    }
    for (std::thread& t : threads)
        t.join();
}

// Containers of the allocator move between trees and threads as with
// std::allocator: a tree built on one thread is spliced into another and freed
// on a third.
TEST(NodeAllocatorTest, TreesMoveAcrossThreads) {
    Var built;
    std::thread builder([&] {
        for (int i = 0; i < 1000; ++i) {
            Var& entry =
                built.member("entry" + std::to_string(i % 10)).append(Var(std::to_string(i)));
            entry.setAttribute("index", std::to_string(i));
        }
    });
    builder.join();
    Var list(Var::Array);
    list.array().splice(list.array().end(), built.member("entry3").array());
    EXPECT_EQ(list.arraySize(), 100u);
    EXPECT_EQ(list.array().back().string(), "993");
    std::thread freer([moved = std::move(built)]() mutable { moved = Var(); });
    freer.join();
    EXPECT_EQ(list.array().front().string(), "3");
}

TEST(NodeAllocatorTest, AllocatorsAreInterchangeable) {
    data::NodeAllocator<Var> a;
    data::NodeAllocator<std::pair<const std::string, Var>> b;
    EXPECT_TRUE(a == b);
    static_assert(std::allocator_traits<data::NodeAllocator<Var>>::is_always_equal::value);
    // Arrays go to std::allocator and come back the same way.
    Var* many = a.allocate(3);
    a.deallocate(many, 3);
}
