/*
 * Unit tests for the command-line handling: which argument counts as the PDF to open, the settings
 * built from the arguments, and the hand-over when a later launch passes its arguments to the
 * running one. The hand-over tests use a recording fake shell, so each test checks only which
 * events, window raises and error messages the call asked for. Path joining is tested two ways.
 * One way uses explicit rules, so it runs on any host. The other uses the host's own rules through
 * the hand-over.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/arguments.hpp"

namespace {

using quiverly::pdf_argument;

// One table row. The name becomes the test's name, and the args are a full argument list with the
// program path first. A want of nullopt means no argument should be picked.
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> want;
};

// Lets a failing case print its name rather than a raw dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PdfArgument : public testing::TestWithParam<Case> {};

TEST_P(PdfArgument, PicksTheFirstPdfAsGiven)
{
    EXPECT_EQ(pdf_argument(GetParam().args), GetParam().want);
}

// The rows pin the rules. Index 0 is never considered, even when it ends in ".pdf". The ending is
// matched without regard to case, so "Form.PDF" matches. Only a real ending counts, so
// "scan.pdf.txt" does not. A bare ".pdf" matches, but "pdf" and ".pd" do not. The chosen argument
// comes back byte for byte, and whether the file exists is not checked. Names must be unique
// identifiers, because the last lambda turns them into test names.
INSTANTIATE_TEST_SUITE_P(Table, PdfArgument,
    testing::Values(Case{"no_arguments", {"quiverly"}, std::nullopt},
        Case{"program_path_is_skipped", {"/opt/a.pdf"}, std::nullopt},
        Case{"capitals_match_and_keep_their_case", {"quiverly", "/home/ann/Form.PDF"}, "/home/ann/Form.PDF"},
        Case{"first_of_two", {"quiverly", "a.pdf", "b.pdf"}, "a.pdf"},
        Case{"non_pdf_arguments_skipped", {"quiverly", "--flag", "notes.txt", "x.pdf"}, "x.pdf"},
        Case{"pdf_txt_does_not_match", {"quiverly", "scan.pdf.txt"}, std::nullopt},
        Case{"only_the_extension", {"quiverly", ".pdf"}, ".pdf"},
        Case{"shorter_than_four_bytes", {"quiverly", "pdf", ".pd"}, std::nullopt},
        Case{"relative_path_unchanged", {"quiverly", "../docs/Ä.pdf"}, "../docs/Ä.pdf"},
        // Full Unicode lower-casing: the whole text is lowered, not ASCII only.
        Case{"non_ascii_before_extension", {"quiverly", "ÉTÉ.PDF"}, "ÉTÉ.PDF"},
        // Not text, but named as a PDF: it stays first, to be refused with a message later.
        Case{"invalid_utf8_counts_by_its_ending", {"quiverly", std::string("bad\xff.PDF"), "good.pdf"}, std::string("bad\xff.PDF")},
        Case{"invalid_utf8_other_ending", {"quiverly", std::string("bad\xff.txt"), "good.pdf"}, "good.pdf"},
        Case{"missing_file_still_returned", {"quiverly", "/nowhere/x.pdf"}, "/nowhere/x.pdf"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Only the two switches come from the arguments. The window settings and the version are the same
// whatever is passed.
TEST(AppConfig, ReadsTheTestSwitchesAndKeepsTheFixedSettings)
{
    std::vector<std::string> args{"quiverly", "--automation", "--instance=abc", "x.pdf"};
    auto config = quiverly::app_config(args);
    EXPECT_TRUE(config.automation);
    EXPECT_EQ(config.instance, "abc");
    EXPECT_EQ(config.window.title, "Quiverly");
    EXPECT_EQ(config.window.width, 1320);
    EXPECT_EQ(config.window.height, 880);
    EXPECT_EQ(config.window.min_width, 900);
    EXPECT_EQ(config.window.min_height, 600);
    EXPECT_EQ(config.version, "0.2.0");

    // Without the switches, automation is off and the instance name is empty.
    std::vector<std::string> plain{"quiverly", "x.pdf"};
    EXPECT_FALSE(quiverly::app_config(plain).automation);
    EXPECT_EQ(quiverly::app_config(plain).instance, "");
}

// Records what the hand-over asks of the shell.
class FakeShell final : public quiverly::shell::Shell {
public:
    // Each emitted event name with its payload, in call order.
    std::vector<std::pair<std::string, quiverly::shell::Json>> emitted;
    std::vector<std::string> presented;
    std::vector<std::string> errors;

    // The registration hooks are ignored, because the tests call the hand-over functions directly.
    void on_second_instance(quiverly::shell::SecondInstanceFn) override {}
    void on_run_event(quiverly::shell::RunEventFn) override {}
    void set_command_handler(quiverly::shell::CommandHandler) override {}
    void set_body_rules(quiverly::shell::BodyRulesFn) override {}
    void set_setup_hook(quiverly::shell::SetupFn) override {}
    // Always reports success, so the code under test never takes a failed-emit path here.
    bool emit(std::string_view event, const quiverly::shell::Json& payload) override
    {
        emitted.emplace_back(std::string(event), payload);
        return true;
    }
    bool present_window(std::string_view label) override
    {
        presented.emplace_back(label);
        return true;
    }
    void show_error(std::string_view message) override { errors.emplace_back(message); }
    // Returns at once; no event loop is ever started.
    int run(std::vector<std::string>) override { return 0; }
};

TEST(SecondInstance, EmitsTheFirstPdfOnceAndBringsTheWindowForward)
{
    FakeShell shell;
    std::vector<std::string> args{"quiverly", "notes.txt", "/docs/one.pdf", "two.pdf"};
    // The third argument is the later launch's working folder. An absolute path is emitted as it
    // is, and only the first PDF, "/docs/one.pdf", is sent, never "two.pdf".
    quiverly::on_second_instance(shell, args, "/somewhere");
    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].first, "open-file");
    EXPECT_EQ(shell.emitted[0].second, "/docs/one.pdf");
    EXPECT_EQ(shell.presented, std::vector<std::string>{"main"});
}

TEST(SecondInstance, ARelativePathIsTakenFromTheLaterLaunchsFolder)
{
    // POSIX folders; Windows ones are in LaterLaunchPathsFollowTheirPlatformsRules.
    if (quiverly::native_path_rules != quiverly::PathRules::Posix)
        GTEST_SKIP() << "POSIX paths";
    // A trailing slash is not doubled, and ".." is kept rather than collapsed. "/" plus "x.pdf"
    // gives "/x.pdf", and an absolute argument ignores the folder.
    struct Case {
        std::string cwd, arg, want;
    } cases[] = {
        {"/home/ann/Documents", "form.pdf", "/home/ann/Documents/form.pdf"},
        {"/home/ann/", "../bob/x.pdf", "/home/ann/../bob/x.pdf"},
        {"/", "x.pdf", "/x.pdf"},
        {"/elsewhere", "/abs/x.pdf", "/abs/x.pdf"},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        std::vector<std::string> args{"quiverly", c.arg};
        quiverly::on_second_instance(shell, args, c.cwd);
        ASSERT_EQ(shell.emitted.size(), 1u) << c.arg;
        EXPECT_EQ(shell.emitted[0].second, c.want);
    }
}

TEST(SecondInstance, LaterLaunchPathsFollowTheirPlatformsRules)
{
    using quiverly::PathRules;
    // The rules are passed in explicitly, so both sets run on every host. With an empty folder, a
    // relative path is left as it is. A drive path with either separator, a UNC path and a "\\?\"
    // path are all absolute. A path that starts with one backslash takes only the drive from the
    // folder: "D:\work" plus "\Docs\a.pdf" gives "D:\Docs\a.pdf".
    struct Case {
        PathRules rules;
        std::string cwd, arg, want;
    } cases[] = {
        {PathRules::Posix, "/home/ann", "a.pdf", "/home/ann/a.pdf"},
        {PathRules::Posix, "/home/ann", "/srv/a.pdf", "/srv/a.pdf"},
        {PathRules::Posix, "", "a.pdf", "a.pdf"},
        {PathRules::Windows, "C:\\Users\\ann", "a.pdf", "C:\\Users\\ann\\a.pdf"},
        {PathRules::Windows, "C:\\Users\\ann\\", "sub\\a.pdf", "C:\\Users\\ann\\sub\\a.pdf"},
        {PathRules::Windows, "C:\\Users\\ann", "C:\\Docs\\a.pdf", "C:\\Docs\\a.pdf"},
        {PathRules::Windows, "C:\\Users\\ann", "D:/Docs/a.pdf", "D:/Docs/a.pdf"},
        {PathRules::Windows, "C:\\Users\\ann", "\\\\server\\share\\a.pdf", "\\\\server\\share\\a.pdf"},
        {PathRules::Windows, "C:\\Users\\ann", "\\\\?\\C:\\a.pdf", "\\\\?\\C:\\a.pdf"},
        {PathRules::Windows, "D:\\work", "\\Docs\\a.pdf", "D:\\Docs\\a.pdf"},
    };
    // On failure, the streamed folder and argument show which row broke.
    for (const auto& c : cases)
        EXPECT_EQ(quiverly::later_launch_path(c.cwd, c.arg, c.rules), c.want) << c.cwd << " + " << c.arg;
#ifdef _WIN32
    // The hand-over itself uses the platform's own rules.
    FakeShell shell;
    std::vector<std::string> args{"quiverly.exe", "C:\\Docs\\a.pdf"};
    quiverly::on_second_instance(shell, args, "C:\\Users\\ann");
    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].second, "C:\\Docs\\a.pdf");
#endif
}

// A PDF name that isn't valid UTF-8 stops the hand-over. Nothing is emitted, not even the valid
// "other.pdf" after it. The message shows the joined path with the bad byte as U+FFFD, and the
// window is still brought forward.
TEST(SecondInstance, ANameThatIsNotUtf8IsRefusedWithAMessageNotMangled)
{
    FakeShell shell;
    std::vector<std::string> args{"quiverly", std::string("caf\xe9.pdf"), "other.pdf"};
    quiverly::on_second_instance(shell, args, "/home/ann");
    EXPECT_TRUE(shell.emitted.empty());
    EXPECT_EQ(shell.errors,
        std::vector<std::string>{quiverly::later_launch_path("/home/ann", "caf\uFFFD.pdf") + ": the file name isn't valid UTF-8, which Quiverly can't use; rename the file and try again"});
    EXPECT_EQ(shell.presented, std::vector<std::string>{"main"});

    // The first-launch check reports the same bad name once. The same fake is reused, so a count
    // still at one shows a valid name adds no error.
    FakeShell first;
    quiverly::report_unusable_startup_file(first, args);
    EXPECT_EQ(first.errors.size(), 1u);
    quiverly::report_unusable_startup_file(first, std::vector<std::string>{"quiverly", "fine.pdf"});
    EXPECT_EQ(first.errors.size(), 1u);
}

// No PDF and an empty folder: no event, but the window is still raised.
TEST(SecondInstance, WithoutAPdfEmitsNothingButStillPresents)
{
    FakeShell shell;
    std::vector<std::string> args{"quiverly", "readme.txt"};
    quiverly::on_second_instance(shell, args, "");
    EXPECT_TRUE(shell.emitted.empty());
    EXPECT_EQ(shell.presented, std::vector<std::string>{"main"});
}

}  // namespace
