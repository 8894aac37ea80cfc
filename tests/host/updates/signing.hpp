// Signs test packages with the real minisign command and the tests' keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quiverly::test {

enum class SigForm { Prehashed, Legacy };

// The Base64 text of a .minisig file for `bytes`, made by `minisign -S` with the named
// test key ("test-minisign" or "test-other-minisign").
std::string sign(std::string_view bytes, std::string_view trusted_comment, std::string_view key = "test-minisign",
    SigForm form = SigForm::Prehashed);

// The Base64 text of a test public-key file.
std::string public_key(std::string_view key = "test-minisign");

std::string read_text(const std::string& path);

// A new folder under the system's temporary folder.
std::string make_temp_dir();

// Runs a program (looked up on PATH) and answers its exit code.
int run(const std::vector<std::string>& argv);

}  // namespace quiverly::test
