/*
 * Helps tests sign packages: sign writes the bytes into a fresh temporary folder, runs the
 * minisign command with a fixture key, and returns the Base64 of the .minisig text after removing
 * the files and folder. public_key Base64-encodes a fixture .pub file. run spawns a program found
 * on PATH, with stdin and stdout on /dev/null, and waits for its exit code.
 */
#include "signing.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "updater/base64.hpp"

extern char** environ;

namespace quiverly::test {

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string make_temp_dir()
{
    // TMPDIR is used when set, otherwise /tmp; mkdtemp rewrites the XXXXXX in place, which is why
    // the string's own buffer is passed.
    std::string dir = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) + "/quiverly-updates-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        throw std::runtime_error("no temporary folder");
    return dir;
}

int run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdin and stdout go to /dev/null while stderr is inherited, so tool errors still show in the
    // test output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A spawn failure and a child ended by a signal both give -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sign(std::string_view bytes, std::string_view trusted_comment, std::string_view key, SigForm form)
{
    std::string dir = make_temp_dir();
    std::string file = dir + "/package";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<std::string> argv = {"minisign", "-S", "-s", std::string(QUIVERLY_FIXTURES "/updates/") + std::string(key) + ".key", "-m", file,
        "-x", file + ".minisig", "-t", std::string(trusted_comment)};
    // Inserting at position 2 puts -l right after "-S", giving "minisign -S -l -s …".
    if (form == SigForm::Legacy)
        argv.insert(argv.begin() + 2, "-l");
    if (run(argv) != 0)
        throw std::runtime_error("minisign could not sign the test package (is minisign installed?)");
    std::string sig = read_text(file + ".minisig");
    std::remove((file + ".minisig").c_str());
    std::remove(file.c_str());
    rmdir(dir.c_str());
    return updater::base64_encode(sig);
}

std::string public_key(std::string_view key)
{
    return updater::base64_encode(read_text(std::string(QUIVERLY_FIXTURES "/updates/") + std::string(key) + ".pub"));
}

}  // namespace quiverly::test
