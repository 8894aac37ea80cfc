// The shell of the real app with nothing but a run-event recorder: prints "run-event exit"
// when the Exit event fires. Run as a later launch (--instance=NAME of a running app) it
// must hand over and exit 0 without firing Exit; run alone it becomes the first instance
// and fires Exit once its window is closed.
#include <cstdio>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    auto shell = quiverly::shell::create_shell(quiverly::app_config(args));
    shell->on_run_event([](quiverly::shell::RunEvent event) {
        if (event == quiverly::shell::RunEvent::Exit) {
            std::printf("run-event exit\n");
            std::fflush(stdout);
        }
    });
    return shell->run(std::move(args));
}
