// Runs part of a test as an ordinary user ("nobody") in a child process, so that a test run as
// root can make files and folders of another owner, or meet the refusals an ordinary user meets.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quiverly::test_support {

// Runs `body` as "nobody" in a child process; gives back what it returned.
inline std::string as_nobody(const std::function<std::string()>& body)
{
    int out[2];
    if (::pipe(out) != 0)
        return "(no pipe)";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string result = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? body() : "(could not become nobody)";
        ssize_t written = ::write(out[1], result.data(), result.size());
        ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

// As `as_nobody` when the tests run as root; otherwise `body` runs here, as the user already is one.
inline std::string as_ordinary_user(const std::function<std::string()>& body)
{
    return ::geteuid() == 0 ? as_nobody(body) : body();
}

}  // namespace quiverly::test_support
