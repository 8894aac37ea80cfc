/*
 * Works out the operating system and architecture from compiler macros and the installer kind from
 * a build-time definition. From that Target it derives the platform keys tried against the release
 * document and the request URL filled in from an endpoint template.
 */
#include "updater/platform.hpp"

#include <fmt/format.h>

namespace quiverly::updater {

#ifndef QUIVERLY_INSTALLER_KIND
// Without a build-time value the installer kind is empty, so only the plain os-arch key is tried
// and the URL gets "unknown".
#define QUIVERLY_INSTALLER_KIND ""
#endif

std::expected<Target, std::string> current_target()
{
    Target target;
#if defined(_WIN32)
    target.os = "windows";
#elif defined(__APPLE__)
    target.os = "darwin";
#elif defined(__linux__)
    target.os = "linux";
#else
    return std::unexpected("Unsupported OS, expected one of `linux`, `darwin` or `windows`.");
#endif
#if defined(__x86_64__) || defined(_M_X64)
    target.arch = "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
    target.arch = "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
    target.arch = "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
    target.arch = "arm";
#else
    return std::unexpected("Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.");
#endif
    target.installer_kind = QUIVERLY_INSTALLER_KIND;
    return target;
}

std::vector<std::string> candidate_keys(const Target& target)
{
    std::string base = fmt::format("{}-{}", target.os, target.arch);
    if (target.installer_kind.empty())
        return {base};
    // The more specific key comes first: windows, x86_64 and msi give "windows-x86_64-msi", then
    // "windows-x86_64".
    return {fmt::format("{}-{}", base, target.installer_kind), base};
}

std::string format_key_list(const std::vector<std::string>& keys)
{
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i)
        out += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", keys[i]);
    return out + "]";
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes after the inserted text, so a value that itself contains the placeholder
    // is not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string request_url(std::string_view endpoint, std::string_view current_version, const Target& target)
{
    std::string url(endpoint);
    std::string_view kind = target.installer_kind.empty() ? std::string_view("unknown") : std::string_view(target.installer_kind);
    const std::pair<std::string_view, std::string_view> names[] = {
        {"current_version", current_version}, {"target", target.os}, {"arch", target.arch}, {"bundle_type", kind}};
    for (const auto& [name, value] : names)
        replace_all(url, fmt::format("%7B%7B{}%7D%7D", name), value);
    // The format string "{{{{{}}}}}" produces literal double braces around the name, e.g.
    // "{{arch}}".
    for (const auto& [name, value] : names)
        replace_all(url, fmt::format("{{{{{}}}}}", name), value);
    return url;
}

}  // namespace quiverly::updater
