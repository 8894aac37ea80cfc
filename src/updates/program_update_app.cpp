// Kept apart from the manager: it needs the compiled-in settings, which each executable
// chooses (the program's own, or those of a build made to test updates).
#include "updater/builtin.hpp"
#include "updater/install.hpp"
#include "updates/update_commands.hpp"

namespace quiverly::updates {

UpdateApp program_update_app(std::string version, std::function<void(const UpdateStatus&)> publish, std::vector<std::string> program_args)
{
    UpdateApp app;
    app.version = version;
    app.make_client = [version]() -> std::expected<updater::Client, std::string> {
        auto config = updater::parse_config(updater::builtin_config_json());
        if (!config)
            return std::unexpected(config.error());
        auto target = updater::current_target();
        if (!target)
            return std::unexpected(target.error());
        return updater::Client::create(std::move(*config), version, std::move(*target), updater::builtin_client_options());
    };
    app.publish = std::move(publish);
    app.can_install = [] { return updater::check_installable(); };
    app.install = [args = std::move(program_args)](const updater::AvailableUpdate& update, std::span<const std::uint8_t> bytes) {
        return updater::install_package(update, bytes, args);
    };
    return app;
}

}  // namespace quiverly::updates
