/*
 * Turns the JSON text of the updater entry into an UpdaterConfig, starting from the struct's
 * defaults and overwriting only the fields the text has. Endpoints, pubkey and the windows block
 * are read directly from the root. The five boolean flags go through a table of member pointers,
 * and either and read_flag look each one up under both spellings. The first problem found ends
 * parsing, and its message is returned.
 */
#include "updater/config.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quiverly::updater {

namespace {

using Json = nlohmann::json;

// The value under either spelling of a key; both present is an error.
std::expected<const Json*, std::string> either(const Json& object, std::string_view camel, std::string_view dashed)
{
    // Both spellings are looked up before deciding, so a flag given twice is caught whichever
    // spelling comes first; the error names the camelCase spelling.
    auto a = object.find(camel);
    auto b = object.find(dashed);
    if (a != object.end() && b != object.end())
        return std::unexpected(fmt::format("duplicate field `{}`", camel));
    if (a != object.end())
        return &*a;
    if (b != object.end())
        return &*b;
    // Absent under both names is not an error: nullptr tells read_flag to keep the field as it is.
    return nullptr;
}

std::expected<void, std::string> read_flag(const Json& object, std::string_view camel, std::string_view dashed, bool& out)
{
    auto value = either(object, camel, dashed);
    if (!value)
        return std::unexpected(value.error());
    // An absent flag leaves `out` untouched, so the UpdaterConfig default, false for every flag,
    // stands.
    if (*value == nullptr)
        return {};
    if (!(*value)->is_boolean())
        return std::unexpected(fmt::format("invalid type for `{}`, expected a boolean", camel));
    out = (*value)->get<bool>();
    return {};
}

std::expected<std::vector<std::string>, std::string> read_strings(const Json& value, std::string_view name)
{
    if (!value.is_array())
        return std::unexpected(fmt::format("invalid type for `{}`, expected a list of strings", name));
    std::vector<std::string> out;
    // One non-string item rejects the whole list, and the config gets none of it.
    for (const auto& item : value) {
        if (!item.is_string())
            return std::unexpected(fmt::format("invalid type for `{}`, expected a list of strings", name));
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

std::expected<UpdaterConfig, std::string> parse_config(std::string_view json_text)
{
    // Parsing without exceptions: malformed text yields a discarded value, reported with the same
    // message as a root that is an array or a number.
    Json root = Json::parse(json_text, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return std::unexpected("the updater configuration is not a JSON object");
    UpdaterConfig config;
    // Endpoints may be missing here; an empty list is refused later by Client::create.
    if (auto it = root.find("endpoints"); it != root.end()) {
        auto list = read_strings(*it, "endpoints");
        if (!list)
            return std::unexpected(list.error());
        config.endpoints = std::move(*list);
    }
    // A pubkey that is present but not a string is reported as missing, the same as an absent one.
    if (auto it = root.find("pubkey"); it != root.end() && it->is_string())
        config.pubkey = it->get<std::string>();
    else
        return std::unexpected("missing field `pubkey`");
    if (auto it = root.find("windows"); it != root.end()) {
        if (!it->is_object())
            return std::unexpected("invalid type for `windows`, expected an object");
        if (auto mode = it->find("installMode"); mode != it->end()) {
            // A non-string installMode becomes an empty string and so falls to the unknown-variant
            // error below.
            std::string m = mode->is_string() ? mode->get<std::string>() : "";
            if (m == "basicUi")
                config.install_mode = InstallMode::BasicUi;
            else if (m == "quiet")
                config.install_mode = InstallMode::Quiet;
            else if (m == "passive")
                config.install_mode = InstallMode::Passive;
            else
                return std::unexpected("unknown variant for `installMode`, expected one of `basicUi`, `quiet`, `passive`");
        }
        if (auto args = it->find("installerArgs"); args != it->end()) {
            auto list = read_strings(*args, "installerArgs");
            if (!list)
                return std::unexpected(list.error());
            config.installer_args = std::move(*list);
        }
    }
    struct Flag {
        std::string_view camel, dashed;
        bool UpdaterConfig::* field;
    };
    // Member pointers let one loop read every flag; flags are read in this order, so with several
    // faulty flags the first one listed here is reported.
    static constexpr Flag flags[] = {
        {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol", &UpdaterConfig::dangerous_insecure_transport_protocol},
        {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs", &UpdaterConfig::dangerous_accept_invalid_certs},
        {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames", &UpdaterConfig::dangerous_accept_invalid_hostnames},
        {"requireSignedVersion", "require-signed-version", &UpdaterConfig::require_signed_version},
        {"allowDowngrades", "allow-downgrades", &UpdaterConfig::allow_downgrades},
    };
    for (const auto& flag : flags) {
        if (auto read = read_flag(root, flag.camel, flag.dashed, config.*flag.field); !read)
            return std::unexpected(read.error());
    }
    return config;
}

}  // namespace quiverly::updater
