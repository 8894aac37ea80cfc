/*
 * Pure helpers for installing a package. They recognise the package kind from its leading bytes,
 * build the NSIS or msiexec command line from an AvailableUpdate and the program's own arguments,
 * name the installer file, and turn failures into text for the user. quote_windows_argument feeds
 * both command builders, and join_arguments flattens the program arguments into msiexec's relaunch
 * property. Nothing here touches the file system or starts a process.
 */
#include "updater/install.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace quiverly::updater {

PackageKind sniff_package(std::span<const std::uint8_t> b)
{
    // Each test checks the length first, so a buffer shorter than a signature, including an empty
    // one, matches nothing and ends as Unknown.
    auto starts = [b](std::initializer_list<std::uint8_t> prefix) { return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin()); };
    if (starts({'P', 'K', 3, 4}) || starts({'P', 'K', 5, 6}) || starts({'P', 'K', 7, 8}) || starts({'P', 'K', '0', '0', 'P', 'K', 3, 4}))
        return PackageKind::Zip;
    if (starts({'M', 'Z'}))
        return PackageKind::Nsis;
    if (starts({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}))
        return PackageKind::Msi;
    if (starts({0x7f, 'E', 'L', 'F'}))
        return PackageKind::Elf;
    return PackageKind::Unknown;
}

std::string quote_windows_argument(std::string_view arg)
{
    // The argument is returned unchanged only when it is non-empty and free of space, tab, slash
    // and quote, so an empty argument becomes a pair of quotes.
    if (!arg.empty() && arg.find_first_of(" \t/\"") == std::string_view::npos)
        return std::string(arg);
    // Backslashes are literal except before a quote (and before the closing quote), where
    // each one must be doubled; a quote itself is escaped with a backslash.
    std::string out = "\"";
    // Backslashes are counted and held back until the next character shows whether they stand
    // before a quote. Example: a\"b becomes "a\\\"b", where the one held backslash before the
    // quote is written as three.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string join_arguments(const std::vector<std::string>& args)
{
    std::string out;
    // Arguments are joined as given, without added quoting; an empty list gives an empty string.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            out.push_back(' ');
        out += args[i];
    }
    return out;
}

CommandLine nsis_command(std::string_view installer, const AvailableUpdate& update, const std::vector<std::string>& program_args)
{
    CommandLine cmd{std::string(installer), {}};
    // BasicUi adds no mode switch here.
    if (update.install_mode == InstallMode::Quiet)
        cmd.args.emplace_back("/S");
    else if (update.install_mode == InstallMode::Passive)
        cmd.args.emplace_back("/P");
    cmd.args.emplace_back("/UPDATE");
    // /R is left out for BasicUi. The program's arguments follow /ARGS, each quoted on its own,
    // and the configured installer_args come after all of them.
    if (update.relaunch) {
        if (update.install_mode != InstallMode::BasicUi)
            cmd.args.emplace_back("/R");
        cmd.args.emplace_back("/ARGS");
        for (const auto& arg : program_args)
            cmd.args.push_back(quote_windows_argument(arg));
    }
    cmd.args.insert(cmd.args.end(), update.installer_args.begin(), update.installer_args.end());
    return cmd;
}

CommandLine msi_command(std::string_view installer, const AvailableUpdate& update, const std::vector<std::string>& program_args,
    const std::optional<std::string>& system_root)
{
    CommandLine cmd;
    // Without SYSTEMROOT the bare msiexec.exe name is used.
    cmd.program = system_root ? fmt::format("{}\\System32\\msiexec.exe", *system_root) : "msiexec.exe";
    // The temporary folder may lie under a user name with spaces.
    cmd.args = {"/i", quote_windows_argument(installer)};
    switch (update.install_mode) {
    case InstallMode::BasicUi:
        cmd.args.emplace_back("/qb+");
        break;
    case InstallMode::Quiet:
        cmd.args.emplace_back("/quiet");
        break;
    case InstallMode::Passive:
        cmd.args.emplace_back("/passive");
        break;
    }
    cmd.args.emplace_back("/promptrestart");
    cmd.args.insert(cmd.args.end(), update.installer_args.begin(), update.installer_args.end());
    // The relaunch properties go after installer_args. The program's arguments are joined unquoted
    // inside a single pair of quotes.
    if (update.relaunch) {
        cmd.args.emplace_back("AUTOLAUNCHAPP=True");
        cmd.args.push_back(fmt::format("LAUNCHAPPARGS=\"{}\"", join_arguments(program_args)));
    }
    return cmd;
}

std::string installer_file_name(std::string_view version, PackageKind kind)
{
    // Any kind other than Msi gets .exe.
    return fmt::format("quiverly-{}-installer{}", version, kind == PackageKind::Msi ? ".msi" : ".exe");
}

std::string unwritable_folder_text(std::string_view folder)
{
    return fmt::format("Quiverly can't update itself: {} isn't writable. Update it the way it was installed.", folder);
}

std::string shell_execute_failure(long code, std::optional<std::string> system_text)
{
    // A non-empty system text wins over the code. Otherwise the listed codes map to fixed
    // sentences, and any other code is shown by its number.
    if (system_text && !system_text->empty())
        return *system_text;
    switch (code) {
    case 0:
    case 8:
        return "The installer could not be started: out of memory.";
    case 2:
        return "The installer could not be started: the file was not found.";
    case 3:
        return "The installer could not be started: the path was not found.";
    case 5:
        return "The installer could not be started: access was denied.";
    case 11:
        return "The installer could not be started: it is not a valid program.";
    case 26:
        return "The installer could not be started: a sharing violation occurred.";
    case 27:
    case 31:
        return "The installer could not be started: no program is associated with it.";
    case 28:
    case 29:
    case 30:
        return "The installer could not be started: the system did not answer the request.";
    case 32:
        return "The installer could not be started: a library it needs was not found.";
    default:
        return fmt::format("The installer could not be started (error {}).", code);
    }
}

}  // namespace quiverly::updater
