// What the document-file writers share: owned descriptors, temporary files beside a target,
// and the small steps every write takes. Internal to this module.
#pragma once

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "documents/files.hpp"

namespace quiverly::files::detail {

// An owned file descriptor.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    // Closes now, reporting the error a deferred write may only show here.
    int close()
    {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd);
    }

private:
    int m_fd;
};

std::string path_error(std::string_view path, int code);

// The system takes a path up to its first NUL: "a.pdf\0x" would name a.pdf.
std::optional<std::string> refuse_nul(std::string_view path);

std::string folder_of(const std::string& path);

// The umask this process started with.
extern const mode_t process_umask;

bool same_file(const struct stat& a, const struct stat& b);

// Writes all of `bytes` from the descriptor's current offset, retrying interrupted writes.
// Returns 0 or the error.
int write_all(int fd, std::span<const std::uint8_t> bytes, const WriteOps& ops);

// Writes everything the source gives; the failure's text, if any.
std::optional<std::string> write_source(const std::string& path, int fd, const ByteSource& source, const WriteOps& ops);

// Every piece the source gives, gathered.
std::expected<Bytes, std::string> collect(const ByteSource& source);

// A new file (mode 0600) in `folder`, named `pattern` with its last six X's made unique; by
// default a short name of its own, since a name built from the target's could pass the
// 255-byte limit. It is removed again unless kept.
class TempFile {
public:
    static std::expected<TempFile, int> make(const std::string& folder, std::string_view pattern = ".quiverly-XXXXXX")
    {
        TempFile temp;
        temp.m_path = fmt::format("{}/{}", folder == "/" ? std::string() : folder, pattern);
        temp.m_fd = Fd(::mkostemp(temp.m_path.data(), O_CLOEXEC));
        if (!temp.m_fd.valid())
            return std::unexpected(errno);
        temp.m_owned = true;
        return temp;
    }
    TempFile(TempFile&& other) noexcept
        : m_fd(std::move(other.m_fd)), m_path(std::move(other.m_path)), m_owned(std::exchange(other.m_owned, false))
    {
    }
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile()
    {
        if (m_owned)
            ::unlink(m_path.c_str());
    }

    [[nodiscard]] int fd() const { return m_fd.get(); }
    [[nodiscard]] const std::string& path() const { return m_path; }
    int close() { return m_fd.close(); }
    // It has its final name now.
    void keep() { m_owned = false; }

private:
    TempFile() = default;
    Fd m_fd{-1};
    std::string m_path;
    bool m_owned = false;
};

// Writes the temporary file whole, with the mode the result should have, and makes it
// durable. The failure's text, if any.
std::optional<std::string> fill_temp(const std::string& path, TempFile& temp, const ByteSource& source, mode_t mode, const WriteOps& ops);

// Makes a rename in `folder` durable.
void sync_folder(const std::string& folder);

// Copies everything readable from `from` (from its start) to `to`. Returns 0 or the error.
int copy_all(int from, int to, const WriteOps& ops);

enum class OldContent { Keep, None };

// Writes into the file the kernel opened: used where replacing the file would change what it
// is. A write in place can fail half-way (a full disk, an I/O error, the program killed), so
// the old content is first copied beside it; after a failure the file gets it back, and where
// even that fails the copy stays and the error names it. The copy goes once the new content
// is on the disk.
std::expected<void, std::string> write_in_place(const std::string& path, const std::string& name, int fd, const ByteSource& source, const WriteOps& ops,
    OldContent old = OldContent::Keep);

}  // namespace quiverly::files::detail
