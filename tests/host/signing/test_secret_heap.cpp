// The password of a certificate leaves no copy in memory the program gives back: every block
// freed while an identity is opened (through operator delete and libcrypto's allocator) is
// searched for it before it goes. A program of its own, since it replaces the allocator's
// release for everything in it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <openssl/crypto.h>

#include "lib/signing_commands.hpp"
#include "test_identities.hpp"

namespace {

constexpr char marker[] = "Marker-Password-7f3a9c2e";
std::atomic<bool> scanning{false};
std::atomic<int> found{0};

void scan(void* block)
{
    if (block == nullptr || !scanning.load())
        return;
    std::size_t size = ::malloc_usable_size(block);
    const std::size_t length = sizeof marker - 1;
    if (size >= length && ::memmem(block, size, marker, length) != nullptr)
        found.fetch_add(1);
}

void scanning_free(void* block, const char*, int)
{
    scan(block);
    std::free(block);
}

void* plain_malloc(std::size_t size, const char*, int) { return std::malloc(size); }
void* plain_realloc(void* block, std::size_t size, const char*, int)
{
    // A block that moves leaves its old place behind: searched as a free would be.
    if (block != nullptr && scanning.load()) {
        void* moved = std::malloc(size);
        if (moved == nullptr)
            return nullptr;
        std::size_t old = ::malloc_usable_size(block);
        std::memcpy(moved, block, old < size ? old : size);
        scanning_free(block, nullptr, 0);
        return moved;
    }
    return std::realloc(block, size);
}

// Set before anything in libcrypto allocates.
const bool installed = CRYPTO_set_mem_functions(plain_malloc, plain_realloc, scanning_free) == 1;

}  // namespace

void operator delete(void* block) noexcept
{
    scan(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    scan(block);
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    scan(block);
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    scan(block);
    std::free(block);
}

namespace quiverly {
namespace {

using namespace quiverly::signing::test_support;

TEST(SecretHeap, TheScannerSeesAPasswordLeftInFreedMemory)
{
    ASSERT_TRUE(installed);
    found = 0;
    scanning = true;
    {
        // What a general JSON parser leaves: the scanner must see it, or the next test proves nothing.
        auto parsed = shell::Json::parse(std::string(R"({"password": ")") + marker + R"(", "padding": "0123456789"})");
        parsed.clear();
    }
    scanning = false;
    EXPECT_GT(found.load(), 0);
}

TEST(SecretHeap, OpeningAnIdentityFromTheShellsBodyLeavesNoCopyOfThePassword)
{
    ASSERT_TRUE(installed);
    TempDir dir;
    std::filesystem::path p12 = dir.path / "id.p12";
    write_bytes(p12, make_identity({}, marker));
    std::string text = std::string(R"({"path": )") + shell::Json(p12.string()).dump() + R"(, "password": ")" + marker + R"("})";
    auto body = std::make_shared<shell::SecretBytes>(text.begin(), text.end());
    signing::wipe(text);
    SigningCommands commands;
    found = 0;
    scanning = true;
    {
        shell::Request request{"open_identity", std::shared_ptr<const shell::SecretBytes>(std::move(body)), {}};
        auto reply = commands.run(request);
        EXPECT_TRUE(std::holds_alternative<shell::JsonReply>(reply));
    }
    commands.page_unloaded();
    scanning = false;
    EXPECT_EQ(found.load(), 0);
}

}  // namespace
}  // namespace quiverly
