#include "updater/install_linux.hpp"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "updater/install.hpp"

namespace quiverly::updater {

namespace linux_install {

namespace {

std::string os_error(std::string_view what, int code) { return fmt::format("{}: {} (os error {})", what, std::strerror(code), code); }

}  // namespace

std::expected<std::string, std::string> running_executable()
{
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n < 0)
        return std::unexpected(os_error("/proc/self/exe", errno));
    std::string path(buffer, static_cast<std::size_t>(n));
    // An executable already replaced once in this run reads back with this mark.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted))
        path.resize(path.size() - deleted.size());
    return path;
}

std::expected<void, std::string> replace_executable(const std::string& path, std::span<const std::uint8_t> bytes)
{
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string temp = dir + ".quiverly-update-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(os_error(dir, errno));
    auto fail = [&](int code) {
        close(fd);
        unlink(temp.c_str());
        return std::unexpected(os_error(path, code));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        done += static_cast<std::size_t>(n);
    }
    // The new program gets the old one's permissions: a 0700 or 0750 install stays so.
    struct stat existing {};
    mode_t mode = stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0755;
    if (fchmod(fd, mode) != 0 || fsync(fd) != 0)
        return fail(errno);
    if (close(fd) != 0) {
        int code = errno;
        unlink(temp.c_str());
        return std::unexpected(os_error(path, code));
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        int code = errno;
        unlink(temp.c_str());
        return std::unexpected(os_error(path, code));
    }
    return {};
}

std::expected<int, std::string> relaunch_after_exit(const std::string& path, const std::vector<std::string>& args)
{
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<std::string> owned;
    owned.push_back(path);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : owned)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(os_error("pipe", errno));
    pid_t pid = fork();
    if (pid < 0) {
        int code = errno;
        close(fds[0]);
        close(fds[1]);
        return std::unexpected(os_error("fork", code));
    }
    if (pid == 0) {
        // Keep only the standard streams and the reading end: a copy of any other
        // descriptor (the session bus, above all) would keep the old program's name alive.
        int rd = fds[0] == 3 ? 3 : dup2(fds[0], 3);
        if (rd != 3)
            _exit(127);
        syscall(SYS_close_range, 4U, ~0U, 0U);
        setsid();
        char byte;
        for (;;) {
            ssize_t r = read(3, &byte, 1);
            if (r == 0 || (r < 0 && errno != EINTR))
                break;
        }
        close(3);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[0]);
    return fds[1];
}

}  // namespace linux_install

std::expected<void, std::string> install_package(const AvailableUpdate& update, std::span<const std::uint8_t> bytes, const std::vector<std::string>& program_args)
{
    if (sniff_package(bytes) != PackageKind::Elf)
        return std::unexpected(std::string(invalid_binary_format));
    auto exe = linux_install::running_executable();
    if (!exe)
        return std::unexpected(exe.error());
    if (auto replaced = linux_install::replace_executable(*exe, bytes); !replaced)
        return replaced;
    if (update.relaunch) {
        // The writing end stays open until this process ends.
        if (auto waiter = linux_install::relaunch_after_exit(*exe, program_args); !waiter)
            return std::unexpected(waiter.error());
    }
    return {};
}

std::expected<void, std::string> linux_install::check_installable_at(const std::string& executable)
{
    std::size_t slash = executable.rfind('/');
    std::string folder = slash == std::string::npos || slash == 0 ? std::string(slash == 0 ? "/" : ".") : executable.substr(0, slash);
    auto refused = [&] { return std::unexpected(unwritable_folder_text(folder)); };
    struct stat folder_info {};
    struct stat exe_info {};
    if (::stat(folder.c_str(), &folder_info) != 0 || ::lstat(executable.c_str(), &exe_info) != 0)
        return refused();
    // In a sticky folder (/tmp, shared folders) only the owner of a file, or of the folder,
    // may rename over it.
    const uid_t me = ::geteuid();
    if ((folder_info.st_mode & S_ISVTX) != 0 && me != 0 && exe_info.st_uid != me && folder_info.st_uid != me)
        return refused();
    // The folder must take a new file from us, as the install's own will be: tried for real.
    std::string probe = folder + "/.quiverly-probe-XXXXXX";
    int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        return refused();
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

std::expected<void, std::string> check_installable()
{
    auto exe = linux_install::running_executable();
    if (!exe)
        return std::unexpected(exe.error());
    return linux_install::check_installable_at(*exe);
}

}  // namespace quiverly::updater
