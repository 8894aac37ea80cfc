// Windows: the installer is written to a new temporary folder and started by the shell.
#include "updater/install.hpp"
#include "updater/zip.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <windows.h>
#include <shellapi.h>

#include <fmt/format.h>

namespace quiverly::updater {

namespace {

// Converts UTF-8 to UTF-16 in two passes: the first call, given no buffer, returns the needed
// length in wide characters, and the second fills a string of exactly that size. Empty input
// returns early, since a zero length makes the conversion call fail.
std::wstring widen(std::string_view text)
{
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Turns a Windows error code into the system's text followed by "(os error N)". The system
// allocates the buffer and LocalFree releases it; trailing CR, LF and spaces are cut so the code
// follows the sentence directly.
std::string system_message(DWORD code)
{
    char* buffer = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = n ? std::string(buffer, n) : std::string("unknown error");
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return fmt::format("{} (os error {})", text, code);
}

// Reads SYSTEMROOT as UTF-16 and converts it to UTF-8; an unset variable, or one that fails strict
// conversion, yields nullopt. With length -1 the count includes the terminator, so the string gets
// n - 1 characters and the second call writes the terminator into the string's own end slot.
std::optional<std::string> system_root()
{
    const wchar_t* value = _wgetenv(L"SYSTEMROOT");
    if (value == nullptr)
        return std::nullopt;
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value, -1, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

// A zip package is first searched for the installer, whose bytes replace the span and are sniffed
// again; only NSIS or MSI content goes on. The installer is written into a fresh folder under the
// temporary directory and started through the shell. On success the process exits with code 0 and
// never returns.
std::expected<void, std::string> install_package(const AvailableUpdate& update, std::span<const std::uint8_t> bytes, const std::vector<std::string>& program_args)
{
    PackageKind kind = sniff_package(bytes);
    std::vector<std::uint8_t> extracted;
    if (kind == PackageKind::Zip) {
        auto entry = find_installer(bytes);
        if (!entry)
            return std::unexpected(entry.error());
        if (!*entry)
            return std::unexpected("binary for the current target not found in the archive");
        extracted = std::move((*entry)->data);
        // The span now points into extracted, which lives until the function ends.
        bytes = extracted;
        kind = sniff_package(bytes);
    }
    if (kind != PackageKind::Nsis && kind != PackageKind::Msi)
        return std::unexpected(std::string(invalid_binary_format));

    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec)
        return std::unexpected("Failed to determine updater package extract path.");
    std::filesystem::path dir;
    std::random_device random;
    // Up to 16 random 8-hex-digit names are tried. create_directory returns false for a name that
    // already exists, so only a folder made here is used.
    for (int attempt = 0; attempt < 16 && dir.empty(); ++attempt) {
        std::filesystem::path candidate = base / fmt::format("quiverly-update-{:08x}", random());
        if (std::filesystem::create_directory(candidate, ec))
            dir = candidate;
    }
    if (dir.empty())
        return std::unexpected("failed to create temporary directory");

    std::filesystem::path file = dir / installer_file_name(update.version, kind);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return std::unexpected(fmt::format("{}: could not write the installer", file.string()));
    }

    // system_root may be empty, and msi_command receives it as given.
    CommandLine cmd = kind == PackageKind::Msi ? msi_command(file.string(), update, program_args, system_root())
                                               : nsis_command(file.string(), update, program_args);
    std::wstring program = widen(cmd.program);
    std::wstring parameters = widen(join_arguments(cmd.args));
    // ShellExecuteW returns a value above 32 on success. A value of 32 or less is an error code;
    // it is passed on together with the system text of GetLastError when that is set.
    auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", program.c_str(), parameters.c_str(), nullptr, SW_SHOW));
    if (result <= 32) {
        // GetLastError is often 0 here, whose text would read as success.
        DWORD last = GetLastError();
        return std::unexpected(shell_execute_failure(static_cast<long>(result), last != 0 ? std::optional(system_message(last)) : std::nullopt));
    }
    std::exit(0);
}

std::expected<void, std::string> check_installable()
{
    // The installer asks for the rights it needs itself.
    return {};
}

}  // namespace quiverly::updater
